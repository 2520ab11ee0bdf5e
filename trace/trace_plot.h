// Drawing a run as a self-contained SVG picture: the buffer's count over
// time, and one lane per worker (or per group of workers) showing when it
// was busy and when it waited.
#ifndef PELLMAR_TRACE_TRACE_PLOT_H
#define PELLMAR_TRACE_TRACE_PLOT_H

#include "trace/trace_line.h"

#include <optional>
#include <string>
#include <vector>

namespace pellmar_trace {

// `events` are those of a valid trace, in trace order. The picture's size
// does not grow with the number of events: the count line and the lanes are
// reduced to what the pixels can show.
std::string render_svg(const std::vector<TraceEvent> &events, const std::optional<RunConfig> &config);

}  // namespace pellmar_trace

#endif
