// SPDX-License-Identifier: MIT
#include "trace/tool_common.h"

#include "trace/text_format.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pellmar_trace {

// Gives the verbs their messages on standard error, their input and the wording of their verdicts,
// and draws a picture in a second pass over a trace already checked. Both forms of complain end in
// the same status, so a caller can report trouble and return in one statement; this one adds the
// system's text for an error number. A verdict goes either to verdict_line, as the output itself,
// or to report_invalid, as an error with another status. draw_again relies on a first pass for its
// survey and line count, and refuses a trace that no longer matches them.
int complain(const std::string &what, int error)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
    return complain(what + ": " + std::strerror(error));
}

int complain(const std::string &message)
{
    std::fprintf(stderr, "pellmar-trace: %s\n", message.c_str());
    return status_trouble;
}

// Returns a descriptor the caller has to close, except for standard input; InputDescriptor does
// both. A negative result has already been reported, so the caller only has to return its status.
int open_input(const std::string &path)
{
    if (path == "-") {
        // Someone who typed a verb without a FILE at a terminal would
        // otherwise see nothing happen.
        if (isatty(STDIN_FILENO) == 1) {
            // This is a hint and not a failure, so the status that complain returns is dropped and
            // reading goes on.
            complain("reading a trace from standard input (end it with Ctrl-D; or give a FILE)");
        }
        return STDIN_FILENO;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot open " + path, errno);
    }
    return fd;
}

namespace {

std::string numbers_text(const RunConfig &c)
{
    return pellmar::run_numbers_text(c);
}

// "by 2 producers and 1 consumer"
std::string workers_text(const Verdict &verdict)
{
    return "by " + counted(verdict.producers_seen, "producer", "producers") + " and " +
           counted(verdict.consumers_seen, "consumer", "consumers");
}

// "ok, cut short after 120 lines: 31 items produced, 28 consumed so far by
// 2 producers and 3 consumers; so far consistent with 5 2 3 200 100 150"
std::string cut_short_line(const Verdict &verdict, const std::optional<RunConfig> &config)
{
    // The counts may differ here, since items can be under way when a run stops: 31 produced and
    // 28 consumed leaves 3 in between.
    const auto &lines = verdict.lines_of_kind;
    std::string text = "ok, cut short after " + counted(verdict.line_number, "line", "lines") + ": " +
                       counted(lines[index_of(EventKind::produced)], "item", "items") + " produced, " +
                       std::to_string(lines[index_of(EventKind::consumed)]) + " consumed so far " +
                       workers_text(verdict);
    if (config) {
        text += "; so far consistent with " + numbers_text(*config);
    }
    return text + "\n";
}

}  // namespace

// The numbers can only be found consistent with the trace, never proven:
// a sleep may last longer than its bound, so no line shows a bound broken.
std::string verdict_line(const Verdict &verdict, const std::optional<RunConfig> &config)
{
    if (!verdict.ok) {
        return describe(verdict) + "\n";
    }
    if (verdict.cut_short) {
        return cut_short_line(verdict, config);
    }
    const auto &lines = verdict.lines_of_kind;
    // One count can stand for all four kinds because TraceChecker::finish accepts a trace as whole
    // only when each kind has the same number of lines.
    std::string text = "ok: " + counted(verdict.line_number, "line", "lines") + ", " +
                       counted(lines[0], "item", "items") + " produced, added, removed and consumed " +
                       workers_text(verdict);
    if (config) {
        text += "; consistent with " + numbers_text(*config);
    }
    return text + "\n";
}

void note_dropped_line(const Verdict &verdict)
{
    if (!verdict.last_line_dropped) {
        return;
    }
    // The line can hold arbitrary bytes, so printable escapes them before they reach the terminal.
    const std::string what =
        verdict.dropped_line.empty() ? std::string("an overlong line") : "\"" + printable(verdict.dropped_line) + "\"";
    complain("left out the last line, which has no line feed (the run stopped while writing it): " + what);
}

int draw_again(int fd, const std::string &name, const PlotSurvey &survey, uint64_t lines,
               const Invocation &invocation, std::string &svg)
{
    // The second pass needs an input that can be rewound; a pipe cannot, and ends here with an
    // error.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return complain("cannot read " + name + " again", errno);
    }
    PlotRenderer renderer(survey, invocation.config, invocation.window);
    TraceChecker checker(invocation.config, invocation.partial);
    uint64_t seen = 0;
    bool changed = false;
    const int error = read_lines(fd, max_trace_line_length, [&](const Line &line) {
        if (seen == lines) {
            return false;
        }
        if (!feed_line(checker, line, renderer)) {
            changed = true;
            return false;
        }
        // Stops right after the last line of the first pass, so lines appended to the file since
        // then are not read. With `lines` at 120, the 120th line makes `seen` 120 and the callback
        // returns false.
        return ++seen < lines;
    });
    if (error != 0) {
        return complain("cannot read " + name + " again", error);
    }
    // The lines are checked again because the file may have been rewritten between the passes: a
    // line that fails, too few lines or a bad end each count as a change. `svg` is set only after
    // this, so on failure it keeps what it held.
    if (changed || seen < lines || !finish_lines(checker, renderer).ok) {
        return complain("the trace changed while it was being read");
    }
    svg = renderer.finish();
    return 0;
}

// Prints for itself instead of calling complain, because an invalid trace has its own exit status,
// 1, while complain returns 2.
int report_invalid(const Verdict &verdict)
{
    std::fprintf(stderr, "pellmar-trace: not a valid trace: %s\n", describe(verdict).c_str());
    return status_invalid_trace;
}

}  // namespace pellmar_trace
