// pellmar-trace: checks, summarises and draws a trace written by test-pellmar.
//
//   pellmar-trace check [NUMBERS] [FILE]
//   pellmar-trace stats [--json] [NUMBERS] [FILE]
//   pellmar-trace plot -o OUT.svg [NUMBERS] [FILE]

#include "trace/command_line.h"
#include "trace/trace_check.h"
#include "trace/trace_plot.h"
#include "trace/trace_reader.h"
#include "trace/trace_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace pellmar_trace;

// Runs one verb over one trace and turns the outcome into an exit status: 0 for success, 1 for an
// invalid trace, 2 for trouble with arguments, input or output. main() parses the arguments and
// run() picks the verb, whose function calls scan() to read, check and hand on the events in a
// single pass. Events reach the verb before the verdict is known, so a verb must look at the
// verdict before it shows anything built from them. Text for standard output stays in the stdio
// buffer until main() flushes it, and failures there are found only then.
constexpr int status_invalid_trace = 1;
constexpr int status_trouble = 2;

// The error number is an argument because not every caller has it in errno: scan() gets its read
// error as a return value. Returning the status lets callers report and leave in one statement.
int complain(const std::string &what, int error)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread
    std::fprintf(stderr, "pellmar-trace: %s: %s\n", what.c_str(), std::strerror(error));
    return status_trouble;
}

// Opens the input; -1 after saying why not.
int open_input(const std::string &path)
{
    if (path == "-") {
        return STDIN_FILENO;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot open " + path, errno);
    }
    return fd;
}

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
    // A line that feed() turns down never reaches on_event, and the false is passed back to the
    // reader to stop it. last_event() is asked for only after feed() has accepted the line.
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
    // A read error returns before the verdict is filled in, so callers may use the verdict only
    // when the status is 0.
    if (error != 0) {
        return complain("cannot read " + invocation.input_path, error);
    }
    verdict = checker.finish();
    return 0;
}

std::string ok_summary(const Verdict &verdict, const Invocation &invocation)
{
    const auto &lines = verdict.lines_of_kind;
    // One count, that of the first kind, stands for all four steps, so this text holds only for a
    // trace whose verdict is ok.
    std::string text = "ok: " + std::to_string(verdict.line_number) + " lines, " + std::to_string(lines[0]) +
                       " items produced, added, removed and consumed by " +
                       std::to_string(verdict.producers_seen) + " producers and " +
                       std::to_string(verdict.consumers_seen) + " consumers";
    if (invocation.config) {
        const RunConfig &c = *invocation.config;
        text += "; matches " + std::to_string(c.buffer_size) + " " + std::to_string(c.num_producers) + " " +
                std::to_string(c.num_consumers) + " " + std::to_string(c.num_items) + " " +
                std::to_string(c.max_producer_delay) + " " + std::to_string(c.max_consumer_delay);
    }
    return text + "\n";
}

int run_check(const Invocation &invocation)
{
    Verdict verdict;
    if (const int status = scan(invocation, verdict, [](const TraceEvent &) {}); status != 0) {
        return status;
    }
    // Here the verdict is the output itself, so a bad trace is described on standard output,
    // unlike in the other verbs.
    const std::string text = verdict.ok ? ok_summary(verdict, invocation) : describe(verdict) + "\n";
    std::fputs(text.c_str(), stdout);
    return verdict.ok ? 0 : status_invalid_trace;
}

// For the verbs whose output is not the verdict: a bad trace is reported on
// standard error and nothing else is written.
int report_invalid(const Verdict &verdict)
{
    std::fprintf(stderr, "pellmar-trace: not a valid trace: %s\n", describe(verdict).c_str());
    return status_invalid_trace;
}

int run_stats(const Invocation &invocation)
{
    StatsCollector stats(invocation.config);
    Verdict verdict;
    if (const int status = scan(invocation, verdict, [&](const TraceEvent &event) { stats.add(event); });
        status != 0) {
        return status;
    }
    if (!verdict.ok) {
        return report_invalid(verdict);
    }
    // The statistics are finished only once the verdict is ok, so a trace that breaks off halfway
    // prints no partial report.
    const StatsReport report = stats.finish();
    const std::string text = invocation.json ? format_stats_json(report) : format_stats_text(report);
    std::fputs(text.c_str(), stdout);
    return 0;
}

int write_file(const std::string &path, const std::string &text)
{
    if (path == "-") {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return complain("cannot write " + path, errno);
    }
    // errno is saved at once because fclose() may change it. Closing also writes out what is still
    // buffered, so a full disk may show up only there: the error reported is that of fclose() when
    // fwrite() took everything, else the saved one.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int error = errno;
    if (std::fclose(file) != 0 || !written) {
        return complain("cannot write " + path, written ? errno : error);
    }
    return 0;
}

int run_plot(const Invocation &invocation)
{
    // The picture's scale needs the whole run, so the events are kept.
    std::vector<TraceEvent> events;
    Verdict verdict;
    if (const int status =
            scan(invocation, verdict, [&](const TraceEvent &event) { events.push_back(event); });
        status != 0) {
        return status;
    }
    if (!verdict.ok) {
        return report_invalid(verdict);
    }
    // The output file is first opened here, after the verdict, so an invalid trace leaves an
    // existing picture as it was.
    return write_file(invocation.output_path, render_svg(events, invocation.config));
}

int run(const Invocation &invocation)
{
    switch (invocation.verb) {
        case Verb::check:
            return run_check(invocation);
        case Verb::stats:
            return run_stats(invocation);
        case Verb::plot:
            return run_plot(invocation);
    }
    // Reached only by a verb value outside the three cases.
    return status_trouble;
}

}  // namespace

int main(int argc, char *argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParsedCommandLine parsed = parse_command_line(arguments);
    if (std::holds_alternative<HelpWanted>(parsed)) {
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 ? 0 : complain("write error", errno);
    }
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "pellmar-trace: %s\n%s", error->message.c_str(), usage_text);
        return status_trouble;
    }
    const int status = run(std::get<Invocation>(parsed));
    // ferror() catches a write that failed earlier even if this last flush succeeds. Lost output
    // outranks the verb's result, so a status of 0 or 1 becomes 2 here; EIO stands in when errno
    // holds nothing.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return complain("write error", errno != 0 ? errno : EIO);
    }
    return status;
}
