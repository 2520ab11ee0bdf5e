// SPDX-License-Identifier: MIT
// A run held against its ideal (trace/ideal_run.h) and against what each
// role could handle: the most items a second that a role's workers could
// make or use from their delays' means alone, P / mean producer delay and
// C / mean consumer delay, the mean of 1..D ms being (D + 1) / 2 ms. The
// smaller of the two bounds the run.
#ifndef PELLMAR_TRACE_IDEAL_FIGURES_H
#define PELLMAR_TRACE_IDEAL_FIGURES_H

#include "trace/trace_line.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pellmar::trace {

struct IdealFigures {
    int64_t ideal_duration_ms = 0;
    std::optional<double> ratio_to_ideal;  // the run's duration / the ideal's
    double producers_items_per_second = 0;
    double consumers_items_per_second = 0;
    std::optional<double> run_items_per_second;
};

// The items a second that `workers` with delays of 1..bound_ms could handle.
double role_bound_items_per_second(int32_t workers, int32_t bound_ms);

// Simulates the ideal run of `config` (time O(items log workers)).
IdealFigures ideal_figures(const RunConfig &config, int64_t run_duration_ms,
                           std::optional<double> run_items_per_second);

// "producers", "consumers", or "neither" when the two bounds are equal.
const char *bottleneck(const IdealFigures &figures);

// The summary's lines, each under 80 columns:
// "ideal       2001 ms; this run 1.03 x ideal"
// "bound       consumers bound it at 78 items/s; producers could do 286;"
// "            this run 74" (on the line before when it fits)
std::string format_ideal_text(const IdealFigures &figures);

// The JSON members, each preceded by ", ": "ideal_duration_ms",
// "ratio_to_ideal" and "bound" {"producers_items_per_second",
// "consumers_items_per_second", "bottleneck"}.
std::string format_ideal_json(const IdealFigures &figures);

}  // namespace pellmar::trace

#endif
