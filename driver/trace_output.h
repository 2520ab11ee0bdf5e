// Writing trace lines to standard output, and noticing when that fails.
#ifndef PELLMAR_DRIVER_TRACE_OUTPUT_H
#define PELLMAR_DRIVER_TRACE_OUTPUT_H

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

// The error number of the first failed write of the run, or 0. Workers write
// concurrently and errno is per thread, so the reason is kept here for main.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
inline std::atomic<int> first_trace_error{0};

inline void note_trace_error(int error)
{
    int none = 0;
    first_trace_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// Formats one line completely, then hands it to the stream in one fwrite: the
// stream's lock is held for the copy only, and lines of different threads
// never mix. The buffering of stdout is left as it is.
__attribute__((format(printf, 1, 2))) inline void write_trace_line(const char *format, ...)
{
    char line[160];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        note_trace_error(errno);
        return;
    }
    const size_t size =
        static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    if (std::fwrite(line, 1, size, stdout) != size) {
        note_trace_error(errno);
    }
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

#endif
