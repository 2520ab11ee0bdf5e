// SPDX-License-Identifier: MIT
// A part of a run, for the verbs that can show a moment of a long one.
#ifndef PELLMAR_TRACE_TIME_WINDOW_H
#define PELLMAR_TRACE_TIME_WINDOW_H

#include <cstdint>
#include <optional>
#include <string>

namespace pellmar::trace {

// The part of the run to show, in ms; an absent edge is open.
struct TimeWindow {
    std::optional<int64_t> from_ms;
    std::optional<int64_t> to_ms;
};

// One rule for every verb that shows a window: a window with no time in
// common with the run, which runs from 0 to its last line's time, holds
// nothing of it. The verb still shows the window, empty, and says so.
inline bool window_misses_run(const TimeWindow &window, int64_t last_ms)
{
    return (window.from_ms && *window.from_ms > last_ms) || (window.to_ms && *window.to_ms < 0);
}

// "5-900", "5-", "-900" or "-": the window as its messages name it.
inline std::string window_text(const TimeWindow &window)
{
    return (window.from_ms ? std::to_string(*window.from_ms) : std::string()) + "-" +
           (window.to_ms ? std::to_string(*window.to_ms) : std::string());
}

// Cuts [start_ms, end_ms) at the window's edges; false when nothing of it,
// or nothing but a moment, is left.
inline bool clip_to_window(const TimeWindow &window, int64_t &start_ms, int64_t &end_ms)
{
    if (window.from_ms && *window.from_ms > start_ms) {
        start_ms = *window.from_ms;
    }
    if (window.to_ms && *window.to_ms < end_ms) {
        end_ms = *window.to_ms;
    }
    return start_ms < end_ms;
}

}  // namespace pellmar::trace

#endif
