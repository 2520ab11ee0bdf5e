// SPDX-License-Identifier: MIT
// Writing trace lines to standard output, and noticing when that fails.
#ifndef PELLMAR_DRIVER_TRACE_OUTPUT_H
#define PELLMAR_DRIVER_TRACE_OUTPUT_H

#include "common/trace_format.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pellmar::driver {

// The error number of the first failed write of the run, or 0. Workers write
// concurrently and errno is per thread, so the reason is kept here for main.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
inline std::atomic<int> first_trace_error{0};

inline void note_trace_error(int error)
{
    int none = 0;
    first_trace_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// Hands one formatted line to `stream` in one fwrite: the stream's lock is
// held for the copy only, and lines of different threads never mix.
inline void write_formatted_line(std::FILE *stream, const char *line, std::size_t size)
{
    if (std::fwrite(line, 1, size, stream) != size) {
        note_trace_error(errno);
    }
}

// Formats one trace line completely, then writes it to stdout in one fwrite.
// The buffering of stdout is left as it is.
inline void write_trace_line(common::EventKind kind, int64_t time, int32_t id, int32_t count = 0)
{
    char line[common::trace_line_capacity];
    write_formatted_line(stdout, line, common::format_trace_line(line, kind, time, id, count));
}

// Writes out what stdout still buffers. Returns 0 if every line of the run
// reached the output, else the error number of the first failure.
inline int finish_trace_output()
{
    if (std::fflush(stdout) != 0) {
        note_trace_error(errno);
    }
    if (std::ferror(stdout) != 0) {
        note_trace_error(EIO);
    }
    return first_trace_error.load();
}

}  // namespace pellmar::driver

#endif
