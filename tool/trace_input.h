// SPDX-License-Identifier: MIT
// The trace that a verb reads, from a file or standard input, checked as
// it is read.
#ifndef PELLMAR_TOOL_TRACE_INPUT_H
#define PELLMAR_TOOL_TRACE_INPUT_H

#include "tool/command_line.h"
#include "tool/system_layer.h"
#include "tool/tool_error.h"
#include "trace/trace_check.h"
#include "trace/trace_reader.h"

#include <string>
#include <string_view>

namespace pellmar::tool {

// Opens the input ("-": standard input, borrowed) into `fd`.
MaybeError open_input(const std::string &path, FileDescriptor &fd);

// An on_chunk for check_stream that keeps no copy.
inline MaybeError keep_nothing(std::string_view)
{
    return std::nullopt;
}

// Reads and checks the whole trace from `fd` (`name` in messages) with
// `checker`, feeding `sink` (see feed_line) and handing each chunk read,
// first, to on_chunk, which keeps the picture's copy and returns what
// failed when that did; sets `verdict`, which the verb says (a dropped last
// line too, note_dropped_line).
template <typename Sink, typename OnChunk>
MaybeError check_stream(int fd, const std::string &name, trace::TraceChecker &checker,
                        trace::Verdict &verdict, Sink &sink, OnChunk &&on_chunk)
{
    MaybeError not_kept;  // on_chunk's, which is not a failure to read
    const int error = trace::read_lines(
        fd, trace::max_trace_line_length,
        [&](const trace::Line &line) { return trace::feed_line(checker, line, sink); },
        [&](std::string_view chunk) {
            not_kept = on_chunk(chunk);
            // Any error number stops the reading; not_kept says what failed.
            return not_kept ? EIO : 0;
        });
    if (not_kept) {
        return not_kept;
    }
    if (error != 0) {
        return system_error("cannot read " + name, error);
    }
    verdict = trace::finish_lines(checker, sink);
    return std::nullopt;
}

// The same, for the trace that `invocation` names, with its numbers and
// --partial.
template <typename Sink, typename OnChunk>
MaybeError check_stream(int fd, const std::string &name, const Invocation &invocation,
                        trace::Verdict &verdict, Sink &sink, OnChunk &&on_chunk)
{
    trace::TraceChecker checker(invocation.config, invocation.partial);
    return check_stream(fd, name, checker, verdict, sink, on_chunk);
}

// Opens the input, reads and checks the whole trace, feeding `sink`.
template <typename Sink>
MaybeError scan(const Invocation &invocation, trace::Verdict &verdict, Sink &sink)
{
    FileDescriptor input;
    if (auto failed = open_input(invocation.input_path, input)) {
        return failed;
    }
    return check_stream(input.get(), invocation.input_path, invocation, verdict, sink, keep_nothing);
}

}  // namespace pellmar::tool

#endif
