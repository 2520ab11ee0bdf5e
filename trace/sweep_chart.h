// SPDX-License-Identifier: MIT
// The chart of a sweep, as SVG: the varied number across (logarithmic when
// its values span more than ten times), items per second measured (median,
// with min-max marks) beside the ideal's above, and the mean waits of both
// roles below. Tick labels thin out so that 2 to 30 values stay readable.
#ifndef PELLMAR_TRACE_SWEEP_CHART_H
#define PELLMAR_TRACE_SWEEP_CHART_H

#include "trace/sweep_options.h"
#include "trace/sweep_table.h"

#include <string>
#include <vector>

namespace pellmar::trace {

std::string draw_sweep_chart(const SweepOptions &options, const std::vector<SweepRow> &rows);

}  // namespace pellmar::trace

#endif
