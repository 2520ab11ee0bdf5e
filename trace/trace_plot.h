// SPDX-License-Identifier: MIT
// Drawing a run as a self-contained SVG picture: the buffer's count over
// time, and one lane per worker (or per group of workers) showing when it
// was busy and when it waited.
#ifndef PELLMAR_TRACE_TRACE_PLOT_H
#define PELLMAR_TRACE_TRACE_PLOT_H

#include "trace/failure.h"
#include "trace/time_window.h"
#include "trace/trace_line.h"
#include "trace/worker_timeline.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellmar::trace {

// The picture is drawn in two passes over the events of a valid trace, in
// trace order, and holds neither: the first finds the run's length and
// size, which set the scales; the second draws. Memory and the picture's
// size grow with the workers and the pixels, not with the events: the count
// line and the lanes are reduced to what the pixels can show.

// The first pass.
struct PlotSurvey {
    int64_t last_time = 1;  // at least 1, so that a scale exists
    int64_t run_end_ms = 0;  // the run's last time, where it ends for every verb
    int32_t highest = 1;    // the highest count, at least 1
    long items = 0;
    int64_t producers_seen = 0;  // highest id + 1, for drawing without the numbers
    int64_t consumers_seen = 0;
    bool cut_short = false;  // the trace stops before the run's end (the first pass's verdict)

    void add(const TraceEvent &event);
    void add(const Stretch &) {}
};

// The second pass.
class PlotRenderer {
public:
    // Draws `window` of the run, the whole run by default.
    PlotRenderer(const PlotSurvey &survey, const std::optional<RunConfig> &config, TimeWindow window = {});
    PlotRenderer(const PlotRenderer &) = delete;
    PlotRenderer &operator=(const PlotRenderer &) = delete;
    ~PlotRenderer();

    // The events (for the count) and the workers' stretches (for the
    // lanes) of a valid trace.
    void add(const TraceEvent &event);
    void add(const Stretch &stretch);

    // The whole SVG document.
    std::string finish();

private:
    struct Drawing;

    std::string count_section() const;
    std::string lanes_section(int lane_height, const std::string &item_ends) const;

    PlotSurvey survey_;
    std::optional<RunConfig> config_;
    TimeWindow window_;
    std::unique_ptr<Drawing> drawing_;
};

// What a picture shows of a trace, and how the trace is read.
struct PictureScope {
    std::optional<RunConfig> config;
    bool may_stop_early = false;  // the trace may be the beginning of a run
    TimeWindow window;
};

// The second pass over a trace that `fd` holds: read again from its start,
// over the first `lines` lines, which the first pass (`survey`) found
// valid; sets `svg`. `name` says what `fd` is, for a failure.
MaybeFailure draw_second_pass(int fd, const std::string &name, const PlotSurvey &survey, uint64_t lines,
                              const PictureScope &scope, std::string &svg);

// Both passes over a valid trace held in memory.
std::string render_svg(std::string_view trace, const std::optional<RunConfig> &config,
                       bool may_stop_early = false, TimeWindow window = {});

}  // namespace pellmar::trace

#endif
