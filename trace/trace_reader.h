// SPDX-License-Identifier: MIT
// Reading a trace from a file descriptor, line by line, in bounded memory.
#ifndef PELLMAR_TRACE_TRACE_READER_H
#define PELLMAR_TRACE_TRACE_READER_H

#include "trace/line_splitter.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace pellmar::trace {

// Reads `fd` to its end and hands every line to on_line(const Line&), which
// returns false to stop; each chunk read goes first to on_chunk(string_view),
// which returns an error number, or 0 to go on. Returns 0, or the error
// number of a failed read or of on_chunk.
template <typename OnLine, typename OnChunk>
int read_lines(int fd, std::size_t max_line_length, OnLine &&on_line, OnChunk &&on_chunk)
{
    LineSplitter splitter(max_line_length);
    // On the heap: the verbs run with whatever stack the user's limit leaves.
    std::vector<char> chunk(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            splitter.finish(on_line);
            return 0;
        }
        const std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
        if (const int error = on_chunk(piece); error != 0) {
            return error;
        }
        if (!splitter.push(piece, on_line)) {
            return 0;
        }
    }
}

template <typename OnLine>
int read_lines(int fd, std::size_t max_line_length, OnLine &&on_line)
{
    return read_lines(fd, max_line_length, on_line, [](std::string_view) { return 0; });
}

}  // namespace pellmar::trace

#endif
