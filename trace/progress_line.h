// SPDX-License-Identifier: MIT
// The line that `pellmar-trace run` keeps redrawing on a terminal while the
// simulation runs.
#ifndef PELLMAR_TRACE_PROGRESS_LINE_H
#define PELLMAR_TRACE_PROGRESS_LINE_H

#include "trace/trace_line.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellmar::trace {

struct Progress {
    uint64_t consumed = 0;  // "consumed item" lines read so far
    uint64_t items = 0;     // of the run
    double elapsed_s = 0;
    int32_t count = 0;  // the buffer's count after the last buffer line
    int32_t capacity = 0;
    // How test-pellmar's lines come ("live", "block-buffered"); shown
    // first when set, where a line cut to the terminal keeps it.
    std::string_view buffering;

    // Of a run of `config` (its items and capacity), when they are known.
    static Progress of_run(const std::optional<RunConfig> &config);
    // Takes the next event of the run's trace.
    void add(const TraceEvent &event);
};

// "consumed 1234/20000 items  6.2%  elapsed 2.4 s  514 items/s  buffer 3/5",
// after "live  " or "block-buffered  " when so set, cut to `width` columns
// (no cut when 0) between two fields, or else between two words.
std::string format_progress(const Progress &progress, std::size_t width);

// "2.4 s" under a minute, else "1:02" or "1:02:03".
std::string format_elapsed(double seconds);

}  // namespace pellmar::trace

#endif
