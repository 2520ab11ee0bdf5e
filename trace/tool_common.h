// SPDX-License-Identifier: MIT
// What the verbs of pellmar-trace share: exit statuses, error messages,
// reading and checking a trace, and the verdict line.
#ifndef PELLMAR_TRACE_TOOL_COMMON_H
#define PELLMAR_TRACE_TOOL_COMMON_H

#include "trace/command_line.h"
#include "trace/trace_check.h"
#include "trace/trace_plot.h"
#include "trace/trace_reader.h"

#include <unistd.h>

#include <string>

namespace pellmar_trace {

constexpr int status_invalid_trace = 1;
constexpr int status_trouble = 2;

// "pellmar-trace: <what>: <strerror(error)>" on standard error; returns 2.
int complain(const std::string &what, int error);
// "pellmar-trace: <message>" on standard error; returns 2.
int complain(const std::string &message);

// Opens the input ("-": standard input); -1 after saying why not.
int open_input(const std::string &path);

// A file descriptor closed at the end of its scope, unless it is stdin.
class InputDescriptor {
public:
    explicit InputDescriptor(int fd) : fd_(fd) {}
    InputDescriptor(const InputDescriptor &) = delete;
    InputDescriptor &operator=(const InputDescriptor &) = delete;
    ~InputDescriptor()
    {
        if (fd_ > STDIN_FILENO) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Says on standard error that a trace cut short lost its unfinished last
// line, when it did.
void note_dropped_line(const Verdict &verdict);

// Reads and checks the whole trace from `fd`, feeding `sink` (see
// feed_line) and handing each chunk read, first, to on_chunk (see
// read_lines). Returns the exit status so far: 0, or 2 when `name` could
// not be read.
template <typename Sink, typename OnChunk>
int check_stream(int fd, const std::string &name, const Invocation &invocation, Verdict &verdict, Sink &sink,
                 OnChunk &&on_chunk)
{
    TraceChecker checker(invocation.config, invocation.partial);
    const int error = read_lines(
        fd, max_trace_line_length, [&](const Line &line) { return feed_line(checker, line, sink); }, on_chunk);
    if (error != 0) {
        return complain("cannot read " + name, error);
    }
    verdict = finish_lines(checker, sink);
    note_dropped_line(verdict);
    return 0;
}

// Opens the input, reads and checks the whole trace, feeding `sink`.
// Returns 0, or 2 when the input could not be read.
template <typename Sink>
int scan(const Invocation &invocation, Verdict &verdict, Sink &sink)
{
    const InputDescriptor input(open_input(invocation.input_path));
    if (input.get() < 0) {
        return status_trouble;
    }
    return check_stream(input.get(), invocation.input_path, invocation, verdict, sink,
                        [](std::string_view) { return 0; });
}

// The line check prints: "ok: ..." or the first violation, with a line feed.
std::string verdict_line(const Verdict &verdict, const std::optional<RunConfig> &config);

// The picture's second pass: reads `fd`, which holds `name`, again from its
// start, over the first `lines` lines, which the first pass (`survey`) found
// valid, and sets `svg`. Returns 0, or 2 after saying why not.
int draw_again(int fd, const std::string &name, const PlotSurvey &survey, uint64_t lines,
               const Invocation &invocation, std::string &svg);

// For the verbs whose output is not the verdict: a bad trace is reported on
// standard error and nothing else is written. Returns 1.
int report_invalid(const Verdict &verdict);

}  // namespace pellmar_trace

#endif
