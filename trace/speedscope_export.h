// SPDX-License-Identifier: MIT
// Writing a run in speedscope's own file format (its published JSON
// schema, the "evented" profiles): one profile per worker, one shared
// frame per state ("making item", "waiting for room", "start delay",
// "waiting for an item", "using item"), so that speedscope, which colours
// by frame, gives each state one colour; and each stretch its own open and
// close event, so that back-to-back items stay apart. speedscope refuses
// events whose times run backwards, which a clock set back can give: each
// is clamped to the one before it in its profile.
//
// A profile is written whole, and a worker's stretches come interleaved
// with everyone's, so the exporter keeps them until the end: memory grows
// with the stretches (about 24 bytes each, two an item), unlike the
// streaming Trace Event export.
#ifndef PELLMAR_TRACE_SPEEDSCOPE_EXPORT_H
#define PELLMAR_TRACE_SPEEDSCOPE_EXPORT_H

#include "trace/time_window.h"
#include "trace/trace_line.h"
#include "trace/worker_timeline.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellmar_trace {

class SpeedscopeExporter {
public:
    // Writes to `out`, which the caller owns and checks for write errors.
    SpeedscopeExporter(std::FILE *out, std::optional<RunConfig> config, TimeWindow window = {});

    // Takes the events of a valid trace, for the run's length, and the
    // workers' stretches (WorkerTimeline).
    void add(const TraceEvent &event);
    void add(const Stretch &stretch);

    // Writes the document; the name of a run cut short says so.
    void finish(bool cut_short = false);

    // As TraceExporter's.
    bool window_held_anything() const { return slices_kept_ > 0; }
    int64_t last_time_ms() const { return last_time_ms_; }

private:
    struct Slice {
        int64_t start_ms;
        int64_t end_ms;
        StretchKind kind;
    };
    // Producers first, then consumers, each by id.
    using WorkerKey = std::pair<bool, int32_t>;  // {is a consumer, id}

    std::string profile(const WorkerKey &worker, const std::vector<Slice> &slices) const;

    std::FILE *out_;
    std::optional<RunConfig> config_;
    TimeWindow window_;
    std::map<WorkerKey, std::vector<Slice>> workers_;
    uint64_t slices_kept_ = 0;
    int64_t last_time_ms_ = 0;
};

}  // namespace pellmar_trace

#endif
