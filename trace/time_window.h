// SPDX-License-Identifier: MIT
// A part of a run, for the verbs that can show a moment of a long one.
#ifndef PELLMAR_TRACE_TIME_WINDOW_H
#define PELLMAR_TRACE_TIME_WINDOW_H

#include <cstdint>
#include <optional>

namespace pellmar_trace {

// The part of the run to show, in ms; an absent edge is open.
struct TimeWindow {
    std::optional<int64_t> from_ms;
    std::optional<int64_t> to_ms;
};

}  // namespace pellmar_trace

#endif
