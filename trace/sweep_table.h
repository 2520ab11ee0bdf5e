// SPDX-License-Identifier: MIT
// The figures of a sweep: each run's, and for each value their medians and
// ranges, as a table of 80 columns at most and as JSON.
#ifndef PELLMAR_TRACE_SWEEP_TABLE_H
#define PELLMAR_TRACE_SWEEP_TABLE_H

#include "trace/sweep_options.h"
#include "trace/trace_stats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pellmar::trace {

struct RunFigures {
    int32_t repeat = 0;  // from 1
    int64_t duration_ms = 0;
    double items_per_second = 0;
    double wait_for_room_ms = 0;  // mean over the run's waits
    double wait_for_item_ms = 0;
    double share_full = 0;  // of the run's duration, 0..1
    double share_empty = 0;
    double ratio_to_ideal = 0;
    std::string trace_path;  // where it is kept, or empty
};

// A run's figures from its summary (which has its ideal: the numbers given).
RunFigures run_figures(const StatsReport &report, int32_t repeat, std::string trace_path);

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread spread_of(std::vector<double> values);

struct SweepRow {
    int32_t value = 0;
    int64_t ideal_duration_ms = 0;
    double ideal_items_per_second = 0;
    std::vector<RunFigures> runs;

    Spread duration_ms() const;
    Spread items_per_second() const;
    Spread wait_for_room_ms() const;
    Spread wait_for_item_ms() const;
    Spread share_full() const;
    Spread share_empty() const;
    Spread ratio_to_ideal() const;
};

// "1.23", "45.6", "789", "12.3k", "4.56M": at most 5 columns.
std::string compact(double value);

// The numbers as typed, the varied one as its list: "10 1,2,4 4 2000 2 2".
std::string sweep_numbers_text(const SweepOptions &options);

// A heading line and a row per value, no line over 80 columns.
std::string format_sweep_table(const SweepOptions &options, const std::vector<SweepRow> &rows);

// The same with every run's figures; `complete` false when stopped early.
std::string format_sweep_json(const SweepOptions &options, const std::vector<SweepRow> &rows, bool complete);

}  // namespace pellmar::trace

#endif
