// SPDX-License-Identifier: MIT
// A summary of a run from its trace: duration, throughput, how full the
// buffer was over time, and how long each worker waited.
//
// Collecting streams: memory grows with the workers seen and the highest
// count the buffer reached, not with the length of the trace.
#ifndef PELLMAR_TRACE_TRACE_STATS_H
#define PELLMAR_TRACE_TRACE_STATS_H

#include "trace/ideal_figures.h"
#include "trace/overtakes.h"
#include "trace/trace_line.h"
#include "trace/worker_timeline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pellmar::trace {

struct WorkerSummary {
    int32_t id;
    uint64_t items;
    uint64_t waits;  // stretches "waiting for room" or "waiting for an item"
    double wait_mean_ms;
    int64_t wait_max_ms;
};

struct RoleSummary {
    uint64_t workers = 0;  // from the numbers when given, else those seen
    uint64_t items_min = 0;
    uint64_t items_max = 0;
    uint64_t wait_count = 0;  // the role's waits: one per item
    double wait_mean_ms = 0;  // over every wait of the role
    int64_t wait_max_ms = 0;
    std::vector<WorkerSummary> seen;  // by id, the workers the trace shows
    std::optional<OvertakeTally> overtakes;  // none for the consumers without the numbers
};

struct StatsReport {
    std::optional<RunConfig> config;
    bool cut_short = false;  // the trace stops before the run's end
    uint64_t items = 0;
    // From the run's start, or from its first line when that comes earlier
    // (a clock set back), to its last line.
    int64_t duration_ms = 0;
    std::optional<double> items_per_second;
    int32_t capacity = 0;  // from the numbers when given, else the highest count seen
    int32_t highest_count = 0;
    double mean_count = 0;             // weighted by time
    std::vector<int64_t> ms_at_count;  // index: count, 0..highest_count
    int64_t ms_full = 0;
    int64_t ms_empty = 0;
    RoleSummary producers;
    RoleSummary consumers;
    // With the numbers, of a whole run: its ideal and the roles' bounds.
    std::optional<IdealFigures> ideal;
};

class StatsCollector {
public:
    explicit StatsCollector(std::optional<RunConfig> config = std::nullopt);

    // Takes the events of a valid trace, in trace order, for the buffer and
    // the run's length, and the workers' stretches (WorkerTimeline), for
    // the items and the waits.
    void add(const TraceEvent &event);
    void add(const Stretch &stretch);

    StatsReport finish(bool cut_short = false) const;

private:
    struct Worker {
        uint64_t items = 0;
        uint64_t waits = 0;
        double wait_total = 0;  // a double: a sum of 64-bit waits may pass INT64_MAX
        int64_t wait_max = 0;
    };

    void add_buffer_time(const TraceEvent &event);
    static void add_wait(Worker &worker, const Stretch &stretch);

    std::optional<RunConfig> config_;
    // The run's start (0, or an earlier line's time: a clock set back) and
    // its last time: the duration runs between them.
    int64_t start_time_ = 0;
    std::optional<int64_t> last_time_;
    std::optional<int64_t> first_buffer_time_;
    std::optional<int64_t> last_buffer_time_;
    int32_t count_ = 0;
    std::vector<int64_t> ms_at_count_{0};
    std::unordered_map<int32_t, Worker> producers_;
    std::unordered_map<int32_t, Worker> consumers_;
    // The waits of the workers the trace never shows, summed up: they are
    // counted in their role's figures, and listed nowhere.
    Worker unseen_consumers_;
    uint64_t items_ = 0;
    OvertakeCounter overtakes_;

    static RoleSummary summarise(const std::unordered_map<int32_t, Worker> &workers, const Worker &unseen,
                                 std::optional<uint64_t> configured);
};

std::string format_stats_text(const StatsReport &report);
std::string format_stats_json(const StatsReport &report);

}  // namespace pellmar::trace

#endif
