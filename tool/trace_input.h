// SPDX-License-Identifier: MIT
// The trace that a verb reads, from a file or standard input, checked as
// it is read.
#ifndef PELLMAR_TOOL_TRACE_INPUT_H
#define PELLMAR_TOOL_TRACE_INPUT_H

#include "tool/command_line.h"
#include "tool/diagnostics.h"
#include "trace/failure.h"
#include "tool/file_descriptor.h"
#include "trace/trace_check.h"
#include "trace/trace_reader.h"

#include <string>
#include <string_view>

namespace pellmar_trace {

// Opens the input ("-": standard input, borrowed) into `fd`.
MaybeFailure open_input(const std::string &path, FileDescriptor &fd);

// Reads and checks the whole trace from `fd`, feeding `sink` (see
// feed_line) and handing each chunk read, first, to on_chunk (see
// read_lines), which keeps the picture's copy; sets `verdict`.
template <typename Sink, typename OnChunk>
MaybeFailure check_stream(int fd, const std::string &name, const Invocation &invocation, Verdict &verdict,
                          Sink &sink, OnChunk &&on_chunk)
{
    TraceChecker checker(invocation.config, invocation.partial);
    int kept_error = 0;  // on_chunk's, which is not a failure to read
    const int error = read_lines(
        fd, max_trace_line_length, [&](const Line &line) { return feed_line(checker, line, sink); },
        [&](std::string_view chunk) { return kept_error = on_chunk(chunk); });
    if (kept_error != 0) {
        return failure("cannot write the spool file for the picture", kept_error);
    }
    if (error != 0) {
        return failure("cannot read " + name, error);
    }
    verdict = finish_lines(checker, sink);
    note_dropped_line(verdict);
    return std::nullopt;
}

// Opens the input, reads and checks the whole trace, feeding `sink`.
template <typename Sink>
MaybeFailure scan(const Invocation &invocation, Verdict &verdict, Sink &sink)
{
    FileDescriptor input;
    if (auto failed = open_input(invocation.input_path, input)) {
        return failed;
    }
    return check_stream(input.get(), invocation.input_path, invocation, verdict, sink,
                        [](std::string_view) { return 0; });
}

}  // namespace pellmar_trace

#endif
