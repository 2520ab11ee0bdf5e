// SPDX-License-Identifier: MIT
#include "tool/sweep_runner.h"

#include "tool/child_run.h"
#include "tool/system_layer.h"
#include "tool/trace_input.h"
#include "tool/whole_line_output.h"
#include "trace/progress_line.h"
#include "trace/sweep_options.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace pellmar::tool {

using trace::feed_line;
using trace::finish_lines;
using trace::Line;
using trace::Progress;
using trace::RunConfig;
using trace::StatsCollector;
using trace::Stretch;
using trace::TraceChecker;
using trace::TraceEvent;
using trace::Verdict;

namespace {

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

RunOutcome finished(const Verdict &verdict, RunSink &sink)
{
    RunOutcome outcome;
    outcome.verdict = verdict;
    if (!verdict.ok) {
        outcome.end = RunOutcome::End::invalid;
        return outcome;
    }
    outcome.report = sink.stats.finish();
    return outcome;
}

RunOutcome failed(RunOutcome::End end, ToolError error)
{
    RunOutcome outcome;
    outcome.end = end;
    outcome.error = std::move(error);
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
                    ProgressDisplay &display, const std::string &program)
{
    // Through the one output component, under a name of its own making
    // inside DIR: renamed into place only once the run has ended and been
    // checked, and never through a link that someone put there.
    std::optional<OutputFile> kept;
    int trace = -1;
    if (!trace_path.empty()) {
        kept.emplace(trace_path, OutputFile::Delivery::whole, OutputFile::Links::refuse);
        if (auto not_opened = kept->open()) {
            return failed(RunOutcome::End::failed, *not_opened);
        }
        trace = kept->descriptor();
    }
    ChildRun child(signals, display);
    if (auto not_started = child.start(common::run_number_words(config), false, program)) {
        return failed(RunOutcome::End::failed, *not_started);
    }
    TraceChecker checker(config);
    RunSink sink(config);
    // Written as it comes, not a whole line at a time: only a trace that
    // is whole is ever put in place.
    const std::string trace_named = "cannot write " + trace_path;
    MaybeError not_written;
    ChildRun::Hooks hooks;
    hooks.keep = [&](std::string_view chunk) {
        if (trace >= 0 && !not_written) {
            not_written = write_all(trace, chunk, trace_named);
        }
    };
    hooks.take = [&](const Line &line) { feed_line(checker, line, sink); };
    const ChildRunEnd end = child.finish(hooks, sink.progress);
    if (end.interrupted_by != 0) {
        return interrupted(end.interrupted_by);
    }
    if (end.not_waited) {
        return failed(RunOutcome::End::failed, *end.not_waited);
    }
    if (auto child_failed = end.child_failure()) {
        return failed(RunOutcome::End::child_failed, *child_failed);
    }
    if (end.not_read) {
        return failed(RunOutcome::End::failed, *end.not_read);
    }
    if (not_written) {
        return failed(RunOutcome::End::failed, *not_written);
    }
    RunOutcome outcome = finished(finish_lines(checker, sink), sink);
    // An invalid trace is kept too: it shows the fault.
    if (kept) {
        if (auto not_kept = kept->commit()) {
            return failed(RunOutcome::End::failed, *not_kept);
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
        return failed(RunOutcome::End::failed, system_error("cannot open " + trace_path, errno));
    }
    struct stat status {};
    if (fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return failed(RunOutcome::End::failed,
                      ToolError{"cannot read " + trace_path + ": not a regular file"});
    }
    TraceChecker checker(config);
    RunSink sink(config);
    Verdict verdict;
    if (auto not_read = check_stream(input.get(), trace_path, checker, verdict, sink, keep_nothing)) {
        return failed(RunOutcome::End::failed, *not_read);
    }
    return finished(verdict, sink);
}

}  // namespace pellmar::tool
