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
// with everyone's, so the exporter keeps them until the end: in a spool
// file (trace/slice_spool.h), so that its memory grows with the workers,
// not with the stretches.
#ifndef PELLMAR_TRACE_SPEEDSCOPE_EXPORT_H
#define PELLMAR_TRACE_SPEEDSCOPE_EXPORT_H

#include "trace/failure.h"
#include "trace/slice_spool.h"
#include "trace/time_window.h"
#include "trace/trace_line.h"
#include "trace/worker_timeline.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace pellmar::trace {

// Slices to a block of the spool: about a kilobyte held per worker.
constexpr std::size_t speedscope_block_slices = 64;

class SpeedscopeExporter {
public:
    // Writes to `out`, which the caller owns and checks for write errors;
    // spools to `spool_fd`, an empty file open for reading and writing
    // that the caller owns, named `spool_name` in messages.
    SpeedscopeExporter(std::FILE *out, std::optional<RunConfig> config, TimeWindow window, int spool_fd,
                       std::string spool_name, std::size_t block_slices = speedscope_block_slices);

    // Takes the events of a valid trace, for the run's length, and the
    // workers' stretches (WorkerTimeline).
    void add(const TraceEvent &event);
    void add(const Stretch &stretch);

    // Writes the document; the name of a run cut short says so. Fails,
    // having written nothing, if the spool could not be written; fails part
    // way if it cannot be read back.
    MaybeFailure finish(bool cut_short = false);

    // As TraceExporter's.
    int64_t last_time_ms() const { return last_time_ms_; }

private:
    // Producers first, then consumers, each by id.
    using WorkerKey = std::pair<bool, int32_t>;  // {is a consumer, id}
    struct Worker {
        std::size_t chain;  // its slices in the spool
        int64_t workers;    // the ids it stands for (Stretch.workers)
        int64_t last_end_ms;
    };

    MaybeFailure write_profile(const WorkerKey &key, const Worker &worker, std::string &text);
    void flush(std::string &text) const;

    std::FILE *out_;
    std::optional<RunConfig> config_;
    TimeWindow window_;
    SliceSpool spool_;
    std::map<WorkerKey, Worker> workers_;
    int64_t last_time_ms_ = 0;
    int64_t first_time_ms_ = 0;  // 0, or the earliest line's time when below it
};

}  // namespace pellmar::trace

#endif
