// SPDX-License-Identifier: MIT
// A run drawn line by line: what the monitor did inside a millisecond.
// Across, the trace's lines in their order, one column each (the time of
// each column labelled where it changes); the buffer's count as steps; and
// a lane per worker in its state between its own lines, each line a tick
// where its worker's state changes. Every overtake (trace/overtakes.h) is
// marked: the request served late, and those that passed it.
//
// The picture draws every line whose time falls in the window; without
// --to, the first default_step_lines of them from --from (or from the
// start). More than most_step_lines would not be readable, and are refused
// with a window that would fit. Memory grows with the workers and the
// lines drawn, not with the trace.
#ifndef PELLMAR_TRACE_STEP_PLOT_H
#define PELLMAR_TRACE_STEP_PLOT_H

#include "trace/overtakes.h"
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

inline constexpr std::size_t default_step_lines = 60;
inline constexpr std::size_t most_step_lines = 300;

struct StepPlotRefusal {
    std::string message;  // what the window holds and how to narrow it
};

class StepPlot {
public:
    StepPlot(std::optional<RunConfig> config, TimeWindow window);

    // The events of a valid trace, in trace order; the stretches are not
    // needed, the lines say when each state begins.
    void add(const TraceEvent &event);
    void add(const Stretch &) {}

    // The SVG document, or why there is none. A window without a line is
    // drawn, empty.
    std::variant<std::string, StepPlotRefusal> finish() const;

    // The time of the trace's last line, so far.
    int64_t run_end_ms() const { return last_time_; }
    // What to say of a window that has some of the run's time but not one
    // of its lines; nothing when it holds a line.
    std::optional<std::string> no_line_note() const;

private:
    // {is a consumer, id}: producers first, then consumers, by id.
    using WorkerKey = std::pair<bool, int32_t>;
    struct WorkerState {
        StretchKind kind;
        uint64_t item;  // the worker's current item, from 1
    };
    struct Column {
        uint64_t line;  // from 1
        TraceEvent event;
        int32_t count;      // after the line
        bool removed;       // a "removing item" line has come, this one included
        WorkerState state;  // its worker's, after the line
        std::vector<std::pair<WorkerKey, uint64_t>> passers;  // overtakes it ended: who, at which line
        uint64_t overtakes;
    };

    bool in_window(const TraceEvent &event) const;
    WorkerState state_before_lines(const WorkerKey &worker, int64_t time, bool removed_before) const;
    std::vector<WorkerKey> lane_workers() const;
    std::optional<StepPlotRefusal> refusal() const;
    std::string lanes_section(const std::vector<WorkerKey> &lanes) const;
    std::string count_section() const;
    std::string time_labels() const;
    std::string overtake_marks(const std::vector<WorkerKey> &lanes) const;

    std::optional<RunConfig> config_;
    TimeWindow window_;
    OvertakeCounter overtakes_;
    uint64_t line_ = 0;
    int32_t count_ = 0;
    int32_t highest_ = 1;
    bool removed_ = false;                     // a "removing item" line has come
    std::map<WorkerKey, WorkerState> states_;  // every worker that has written a line
    // When the window's first line came: every state then, the count, and
    // whether an item had been removed.
    std::map<WorkerKey, WorkerState> opening_states_;
    int32_t opening_count_ = 0;
    bool opening_removed_ = false;
    std::vector<Column> columns_;
    uint64_t lines_in_window_ = 0;
    int64_t last_time_ = 0;
};

}  // namespace pellmar::trace

#endif
