// SPDX-License-Identifier: MIT
// Writing a run in the Trace Event format (the JSON object form), which
// Perfetto, chrome://tracing and speedscope open: one process for the run,
// one thread per worker whose time is tiled by complete events ("making
// item", "waiting for room", "start delay", "waiting for an item", "using
// item"), and a counter track "buffer" with the count after every buffer
// line. A worker's thread is named when its first stretch comes, so only
// workers with a stretch have one; the consumers of the numbers that the
// trace never shows share one thread for each run of consecutive ids.
//
// The exporter streams: it keeps neither the events nor the workers.
#ifndef PELLMAR_TRACE_TRACE_EXPORT_H
#define PELLMAR_TRACE_TRACE_EXPORT_H

#include "trace/time_window.h"
#include "trace/trace_line.h"
#include "trace/worker_timeline.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace pellmar::trace {

// The formats `export` writes: the Trace Event format, for Perfetto and
// chrome://tracing, or speedscope's own (trace/speedscope_export.h).
enum class ExportFormat { trace_event, speedscope };

class TraceExporter {
public:
    // Writes to `out`, which the caller owns and checks for write errors.
    TraceExporter(std::FILE *out, std::optional<RunConfig> config, TimeWindow window = {});
    TraceExporter(const TraceExporter &) = delete;
    TraceExporter &operator=(const TraceExporter &) = delete;

    // Takes the events of a valid trace, in trace order (for the counter),
    // and the workers' stretches (WorkerTimeline).
    void add(const TraceEvent &event);
    void add(const Stretch &stretch);

    // Writes what only the end can tell and closes the document; a trace
    // that stops before the run's end says so in "otherData".
    void finish(bool cut_short = false);

    // The run's last time, for saying that a window missed the run.
    int64_t last_time_ms() const { return last_time_ms_; }

private:
    void begin();
    void add_counter(const TraceEvent &event);
    void write_counter(int64_t time_ms, int32_t count);
    void write_stretch(uint64_t tid, const Stretch &stretch, int64_t start_ms, int64_t end_ms);
    void write_thread_names(bool producer, const Stretch &first, uint64_t sort_index);
    uint64_t producer_tid(int32_t id) const;
    uint64_t consumer_tid(int32_t id) const;
    void open_event(char phase, std::optional<uint64_t> tid, const char *name);
    void start_event();
    void flush_if_full();
    void flush();

    std::FILE *out_;
    std::optional<RunConfig> config_;
    TimeWindow window_;
    std::string pending_;  // formatted text not yet handed to `out_`
    bool first_event_ = true;
    bool counter_started_ = false;  // the window's first count is written
    int32_t count_ = 0;             // after the last buffer line read
    int64_t last_time_ms_ = 0;
};

// The process's name: "test-pellmar B P C N PD CD", or "test-pellmar run".
std::string run_name(const std::optional<RunConfig> &config);

}  // namespace pellmar::trace

#endif
