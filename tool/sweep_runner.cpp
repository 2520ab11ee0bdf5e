// SPDX-License-Identifier: MIT
#include "tool/sweep_runner.h"

#include "tool/child_process.h"
#include "tool/child_pump.h"
#include "tool/file_descriptor.h"
#include "tool/output_file.h"
#include "tool/whole_line_output.h"
#include "trace/progress_line.h"
#include "trace/sweep_options.h"
#include "trace/trace_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace pellmar_trace {

namespace {

using Clock = std::chrono::steady_clock;

// What a run's trace feeds: its summary and its progress.
struct RunSink {
    explicit RunSink(const RunConfig &config) : stats(config), progress(Progress::of_run(config)) {}
    void add(const TraceEvent &event)
    {
        stats.add(event);
        progress.add(event);
    }
    void add(const Stretch &stretch) { stats.add(stretch); }

    StatsCollector stats;
    Progress progress;
};

RunOutcome finished(TraceChecker &checker, RunSink &sink)
{
    RunOutcome outcome;
    outcome.verdict = finish_lines(checker, sink);
    if (!outcome.verdict.ok) {
        outcome.end = RunOutcome::End::invalid;
        return outcome;
    }
    outcome.report = sink.stats.finish();
    return outcome;
}

RunOutcome trouble(const Failure &failed)
{
    RunOutcome outcome;
    outcome.end = RunOutcome::End::trouble;
    outcome.message = failed.message;
    return outcome;
}

RunOutcome failed(std::string message)
{
    RunOutcome outcome;
    outcome.end = RunOutcome::End::failed;
    outcome.message = std::move(message);
    return outcome;
}

RunOutcome interrupted(int signal_number)
{
    RunOutcome outcome;
    outcome.end = RunOutcome::End::interrupted;
    outcome.signal_number = signal_number;
    return outcome;
}

}  // namespace

RunOutcome run_once(const RunConfig &config, const std::string &trace_path, const StopSignals &signals,
                    ProgressDisplay &display)
{
    // Through the one output component, under a name of its own making
    // inside DIR: renamed into place only once the run has ended and been
    // checked, and never through a link that someone put there.
    std::optional<OutputFile> kept;
    int trace = -1;
    if (!trace_path.empty()) {
        kept.emplace(trace_path, OutputFile::Delivery::whole, OutputFile::Links::refuse);
        if (auto failed = kept->open()) {
            return trouble(*failed);
        }
        trace = fileno(kept->stream());
    }
    const std::string program = find_test_pellmar();
    ChildProcess child;
    if (auto failed = child.start(program, pellmar::run_number_words(config))) {
        return trouble(*failed);
    }
    TraceChecker checker(config);
    RunSink sink(config);
    LineSplitter splitter(max_trace_line_length);
    const auto feed = [&](const Line &line) {
        feed_line(checker, line, sink);
        return true;
    };
    int write_error = 0;
    const auto started = Clock::now();
    PumpHooks hooks;
    hooks.on_chunk = [&](std::string_view chunk) {
        if (trace >= 0 && write_error == 0 && !write_all(trace, chunk.data(), chunk.size())) {
            write_error = errno != 0 ? errno : EIO;
        }
        splitter.push(chunk, feed);
    };
    hooks.on_tick = [&] {
        sink.progress.elapsed_s = std::chrono::duration<double>(Clock::now() - started).count();
        display.update(sink.progress);
    };
    const int read_error = pump_output(child, signals, hooks);
    splitter.finish(feed);
    int status = 0;
    const MaybeFailure not_waited = child.wait(status);
    display.clear();
    // Without a wait status, only a signal to this process can tell.
    if (const int signal_number = not_waited ? signals.stop_signal() : interrupting_signal(signals, status);
        signal_number != 0) {
        return interrupted(signal_number);
    }
    if (not_waited) {
        return trouble(*not_waited);
    }
    if (WIFSIGNALED(status)) {
        return failed("test-pellmar was killed by signal " + std::to_string(WTERMSIG(status)));
    }
    if (WEXITSTATUS(status) != 0) {
        return failed("test-pellmar ended with exit status " + std::to_string(WEXITSTATUS(status)));
    }
    if (read_error != 0) {
        return trouble(failure("cannot read test-pellmar's output", read_error));
    }
    if (write_error != 0) {
        return trouble(failure("cannot write " + trace_path, write_error));
    }
    RunOutcome outcome = finished(checker, sink);
    // An invalid trace is kept too: it shows the fault.
    if (kept) {
        if (auto failed = kept->commit()) {
            return trouble(*failed);
        }
    }
    return outcome;
}

RunOutcome read_once(const RunConfig &config, const std::string &trace_path)
{
    // Not blocking, so that a FIFO with no writer is refused rather than
    // waited for; and nothing but a regular file, which has an end.
    const FileDescriptor input =
        FileDescriptor::owned(open(trace_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!input.valid()) {
        return trouble(failure("cannot open " + trace_path, errno));
    }
    struct stat status {};
    if (fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return trouble(Failure{"cannot read " + trace_path + ": not a regular file"});
    }
    TraceChecker checker(config);
    RunSink sink(config);
    const int error = read_lines(
        input.get(), max_trace_line_length,
        [&](const Line &line) {
            feed_line(checker, line, sink);
            return true;
        },
        [](std::string_view) { return 0; });
    if (error != 0) {
        return trouble(failure("cannot read " + trace_path, error));
    }
    return finished(checker, sink);
}

}  // namespace pellmar_trace
