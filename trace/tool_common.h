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

// Reads and checks the whole trace, handing each valid event to on_event.
// Returns the exit status so far: 0, or 2 when the input could not be read.
template <typename OnEvent>
int scan(const Invocation &invocation, Verdict &verdict, OnEvent &&on_event)
{
    const int fd = open_input(invocation.input_path);
    if (fd < 0) {
        return status_trouble;
    }
    TraceChecker checker(invocation.config);
    const int error = read_lines(fd, max_trace_line_length, [&](const Line &line) {
        if (!checker.feed(line)) {
            return false;
        }
        on_event(checker.last_event());
        return true;
    });
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    if (error != 0) {
        return complain("cannot read " + invocation.input_path, error);
    }
    verdict = checker.finish();
    return 0;
}

// The line check prints: "ok: ..." or the first violation, with a line feed.
std::string verdict_line(const Verdict &verdict, const std::optional<RunConfig> &config);

// The picture's second pass, over the same lines again: the first `lines`
// of them, which the first pass found valid. Returns 0, or 2 after saying
// why not.
int draw_pass(int fd, uint64_t lines, PlotRenderer &renderer);

// For the verbs whose output is not the verdict: a bad trace is reported on
// standard error and nothing else is written. Returns 1.
int report_invalid(const Verdict &verdict);

}  // namespace pellmar_trace

#endif
