// SPDX-License-Identifier: MIT
// A trace's lines as the replay's steps (trace/replay_steps.h): one step a
// line, in trace order, for every line whose time falls in the window.
//
// At each step a worker is in the stretch its last line began
// (trace/worker_timeline.h), except the worker of an "adding item" or
// "removing item" line, which wrote it holding the monitor and is shown
// "holding the monitor" at that step. A worker before its first line is
// making its first item (a producer) or in its start delay (a consumer),
// which is over once a line at or after the consumers' delay bound has
// come (without the numbers: once an item was removed), as the step
// picture has it. Items so far are a producer's "adding item" lines and a
// consumer's "consumed item" lines.
//
// Rows: every worker of the numbers, while there are at most
// most_rows_of_the_numbers of them, and every worker with a line up to the
// window's end. A window opens as the whole trace's replay stands at the
// line before it. A window of more than most_replay_steps lines is refused
// with the window from its start that would fit. Memory grows with the
// workers and the steps kept, not with the trace.
#ifndef PELLMAR_TRACE_TRACE_REPLAY_H
#define PELLMAR_TRACE_TRACE_REPLAY_H

#include "trace/replay_page.h"
#include "trace/replay_steps.h"
#include "trace/time_window.h"
#include "trace/trace_line.h"
#include "trace/worker_timeline.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pellmar::trace {

inline constexpr std::size_t most_rows_of_the_numbers = 64;

struct ReplayRefusal {
    std::string message;  // what the window holds and how to narrow it
};

class TraceReplay {
public:
    // `most_steps` is most_replay_steps but in the tests.
    TraceReplay(std::optional<RunConfig> config, TimeWindow window,
                std::size_t most_steps = most_replay_steps);

    // The events of a valid trace, in trace order.
    void add(const TraceEvent &event);
    void add(const Stretch &) {}

    // The steps, titled `title`, or why there are none. A window without a
    // line gives a script without steps.
    std::variant<ReplayScript, ReplayRefusal> finish(std::string title) const;

    // The time of the trace's last line, so far.
    int64_t run_end_ms() const { return last_time_; }
    // What to say of a window that has some of the run's time but not one
    // of its lines; nothing when it holds a line.
    std::optional<std::string> no_line_note() const;

private:
    // {is a consumer, id}: producers first, then consumers, by id.
    using WorkerKey = std::pair<bool, int32_t>;
    struct Column {
        uint64_t line;
        TraceEvent event;
    };
    // The workers and the start delay where the window's first line came.
    struct Opening {
        std::map<WorkerKey, ReplayWorker> workers;  // those with a line before it, after their last
        int32_t count = 0;
        bool delay_over = false;
        std::optional<WorkerKey> holding;  // the worker of the line before it, if a buffer line
    };

    bool in_window(const TraceEvent &event) const;
    bool ends_delay(const TraceEvent &event) const;
    std::vector<WorkerKey> rows() const;
    std::optional<ReplayRefusal> refusal() const;

    std::optional<RunConfig> config_;
    TimeWindow window_;
    std::size_t most_steps_;
    uint64_t line_ = 0;
    int32_t count_ = 0;
    bool delay_over_ = false;
    std::optional<WorkerKey> holding_;           // the worker of the last line, if a buffer line
    std::map<WorkerKey, ReplayWorker> workers_;  // every worker with a line so far, after its last
    Opening opening_;
    std::vector<Column> columns_;
    uint64_t lines_in_window_ = 0;
    // The window's lines by time, up to the time that most_steps + 1 of
    // them reach: what tells the window that fits.
    std::map<int64_t, uint64_t> lines_by_time_;
    std::optional<int64_t> beyond_fit_ms_;
    std::optional<int64_t> first_time_;
    int64_t last_time_ = 0;
};

}  // namespace pellmar::trace

#endif
