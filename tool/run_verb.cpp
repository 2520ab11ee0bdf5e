// SPDX-License-Identifier: MIT
// pellmar-trace run: runs test-pellmar, keeps and checks its trace as it
// comes, shows progress on a terminal, and at the end prints the summary and
// the verdict and writes the picture and the export.
#include "common/shell_word.h"
#include "tool/child_run.h"
#include "tool/diagnostics.h"
#include "tool/kept_trace.h"
#include "tool/live_output.h"
#include "tool/monitor_program.h"
#include "tool/picture_spool.h"
#include "tool/progress_display.h"
#include "tool/repeated_runs.h"
#include "tool/system_layer.h"
#include "tool/verbs.h"
#include "trace/fit_width.h"
#include "trace/text_format.h"
#include "trace/trace_export.h"
#include "trace/trace_plot.h"
#include "trace/trace_stats.h"
#include "trace/verdict_text.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellmar::tool {

using common::shell_word;

using trace::counted;
using trace::feed_line;
using trace::finish_lines;
using trace::fit_to_width;
using trace::format_stats_text;
using trace::Line;
using trace::PictureScope;
using trace::PlotSurvey;
using trace::Progress;
using trace::StatsCollector;
using trace::StatsReport;
using trace::Stretch;
using trace::text_width;
using trace::TraceChecker;
using trace::TraceEvent;
using trace::TraceExporter;
using trace::Verdict;
using trace::verdict_line;

namespace {

// Everything that consumes the trace while it streams.
class TraceSinks {
public:
    TraceSinks(const Invocation &invocation, std::FILE *export_stream, PlotSurvey *survey)
        : checker_(invocation.config),
          stats_(invocation.config),
          survey_(survey),
          progress_(Progress::of_run(invocation.config))
    {
        if (export_stream != nullptr) {
            exporter_ = std::make_unique<TraceExporter>(export_stream, invocation.config);
        }
    }

    // Takes one line. After a violation the checker takes no more lines,
    // and nothing here sees them; the kept trace still gets them all.
    void take(const Line &line) { feed_line(checker_, line, *this); }

    // As a sink of the checked trace (feed_line).
    void add(const TraceEvent &event)
    {
        stats_.add(event);
        if (exporter_) {
            exporter_->add(event);
        }
        if (survey_ != nullptr) {
            survey_->add(event);
        }
        progress_.add(event);
    }
    void add(const Stretch &stretch)
    {
        stats_.add(stretch);
        if (exporter_) {
            exporter_->add(stretch);
        }
    }

    Progress &progress() { return progress_; }
    Verdict finish() { return finish_lines(checker_, *this); }
    StatsReport stats() const { return stats_.finish(); }
    void finish_export()
    {
        if (exporter_) {
            exporter_->finish();
        }
    }

private:
    TraceChecker checker_;
    StatsCollector stats_;
    std::unique_ptr<TraceExporter> exporter_;
    PlotSurvey *survey_;  // the picture's first pass, when there is a picture
    Progress progress_;
};

class RunSession {
public:
    RunSession(const Invocation &invocation, const std::string &program)
        : invocation_(invocation), program_(program)
    {
    }

    int run();

private:
    MaybeError open_outputs();
    int report_end(const ChildRunEnd &end, TraceSinks &sinks);
    int report_interrupted(int signal_number);
    void draw_what_was_kept();
    int report_valid(const Verdict &verdict, TraceSinks &sinks);
    std::FILE *text_stream() const;

    const Invocation &invocation_;
    const std::string &program_;  // the test-pellmar to run; "" for the one found
    KeptTrace kept_;
    std::optional<SpooledPicture> picture_;
    std::optional<OutputFile> export_;
    ProgressDisplay display_;
};

int RunSession::run()
{
    // Every output is made ready, and test-pellmar started, before anything
    // that is there already is touched; a failure on the way leaves all of
    // it as it was.
    if (auto failed = open_outputs()) {
        return complain(*failed);
    }
    TraceSinks sinks(invocation_, export_ ? export_->stream() : nullptr,
                     picture_ ? &picture_->survey() : nullptr);
    const StopSignals signals;
    ChildRun child(signals, display_);
    const bool live = invocation_.config && choose_live(*invocation_.config, invocation_.live);
    if (auto failed = child.start(invocation_.run_arguments, live, program_)) {
        return complain(*failed);
    }
    sinks.progress().buffering = buffering_word(child.output_is_terminal());
    ChildRun::Hooks hooks;
    hooks.keep = [&](std::string_view chunk) { kept_.write(chunk); };
    hooks.take = [&](const Line &line) { sinks.take(line); };
    // The kept trace cannot be written: the run fails anyway, so it stops.
    hooks.must_stop = [&] { return kept_.write_failure().has_value(); };
    return report_end(child.finish(hooks, sinks.progress()), sinks);
}

// The outputs are opened before the run starts, so that a bad path fails
// at once rather than after a long run.
MaybeError RunSession::open_outputs()
{
    const bool picture_wanted = !invocation_.plot_path.empty();
    const bool export_wanted = !invocation_.export_path.empty();
    if (auto failed = kept_.open(invocation_, picture_wanted || export_wanted)) {
        return failed;
    }
    if (picture_wanted) {
        picture_.emplace(PictureScope{invocation_.config, false, {}}, invocation_.plot_path);
        if (auto failed = picture_->open(kept_.reread(), "the kept trace")) {
            return failed;
        }
    }
    if (export_wanted) {
        export_.emplace(invocation_.export_path);
        if (auto failed = export_->open()) {
            return failed;
        }
    }
    return std::nullopt;
}

// The verdict and summary go to standard output, unless one of the outputs
// does: then to standard error, so that the document stays whole.
std::FILE *RunSession::text_stream() const
{
    const bool output_on_stdout =
        invocation_.output_path == "-" || invocation_.plot_path == "-" || invocation_.export_path == "-";
    return output_on_stdout ? stderr : stdout;
}

// The picture and the export of an interrupted run: what was kept, drawn
// and exported as plot --partial and export --partial would; what failed
// is said, and the status is the interruption's still.
void RunSession::draw_what_was_kept()
{
    const int kept = kept_.reread();
    if (kept < 0) {
        return;
    }
    Invocation partial = invocation_;
    partial.partial = true;
    if (picture_) {
        picture_.reset();  // its temporary, made for the whole run, goes
        partial.output_path = invocation_.plot_path;
        plot_trace(kept, "the kept trace", partial);
    }
    if (export_) {
        export_.reset();
        partial.output_path = invocation_.export_path;
        if (lseek(kept, 0, SEEK_SET) == 0) {
            export_trace(kept, "the kept trace", partial);
        }
    }
}

int RunSession::report_interrupted(int signal_number)
{
    display_.erase_line();  // and the terminal's ^C with it
    const bool to_file = kept_.to_file();
    if (kept_.lines() == 0) {
        // Nothing to keep: what the outputs' names held stays (their
        // temporaries go with this session).
        complain("run interrupted before the first line of its trace" +
                 (to_file ? "; " + invocation_.output_path + " is as it was" : std::string()));
        return 128 + signal_number;
    }
    std::string message = "run interrupted";
    const std::string lines = counted(kept_.lines(), "whole line", "whole lines");
    if (to_file) {
        message += "; the trace so far is in " + invocation_.output_path + " (" + lines + ")";
    } else if (!invocation_.output_path.empty()) {
        message +=
            "; the trace so far went to " +
            (invocation_.output_path == "-" ? std::string("standard output") : invocation_.output_path) +
            " (" + lines + ")";
    }
    if (picture_ || export_) {
        message += picture_ && export_ ? "; its picture and its export are marked cut short"
                   : picture_          ? "; its picture is marked cut short"
                                       : "; its export is marked cut short";
    }
    draw_what_was_kept();
    if (auto failed = kept_.commit()) {
        return complain(*failed);
    }
    complain_fitted(message);
    if (to_file && invocation_.config) {
        std::string numbers;
        for (const std::string &number : invocation_.run_arguments) {
            numbers += " " + number;
        }
        // A name that starts with "-" would be taken for an option.
        const std::string &path = invocation_.output_path;
        const std::string trace = shell_word(path.front() == '-' ? "./" + path : path);
        complain_fitted("look at it with: pellmar-trace check --partial" + numbers + " " + trace);
        complain_fitted("or draw it with: pellmar-trace plot --partial -o OUT.svg" + numbers + " " + trace);
    }
    return 128 + signal_number;
}

int RunSession::report_end(const ChildRunEnd &end, TraceSinks &sinks)
{
    if (end.interrupted_by == 0 && end.exited) {
        kept_.finish();
    }
    // A trace that could not be kept whole fails the run, even one that was
    // interrupted: "the trace so far is in ..." would not be true.
    if (auto failed = kept_.write_failure()) {
        return complain(*failed);
    }
    if (end.interrupted_by != 0) {
        return report_interrupted(end.interrupted_by);
    }
    if (end.not_waited) {
        return complain(*end.not_waited);
    }
    if (auto failed = end.child_failure()) {
        if (end.exited) {
            // test-pellmar has said why, on the standard error it shares;
            // the file that -o names stays as it was.
            return failed->status;
        }
        // What it wrote before it died is kept: it may show why.
        if (auto not_kept = kept_.commit()) {
            return complain(*not_kept);
        }
        return complain(*failed);
    }
    if (end.not_read) {
        return complain(*end.not_read);
    }
    const Verdict verdict = sinks.finish();
    if (!verdict.ok) {
        // The trace is kept: an invalid one is what shows the fault.
        if (auto failed = kept_.commit()) {
            return complain(*failed);
        }
        std::fputs(fit_to_width(verdict_line(verdict, invocation_.config), text_width).c_str(),
                   text_stream());
        return status_invalid_trace;
    }
    return report_valid(verdict, sinks);
}

// The summary, then the verdict, so that on a terminal the verdict is what
// stays in view; then the picture and the export, drawn from the kept
// trace, which is put in place last.
int RunSession::report_valid(const Verdict &verdict, TraceSinks &sinks)
{
    const std::string text = format_stats_text(sinks.stats()) + verdict_line(verdict, invocation_.config);
    std::FILE *stream = text_stream();
    std::fputs(fit_to_width(text, text_width).c_str(), stream);
    std::fflush(stream);
    MaybeError failed;
    if (picture_) {
        failed = picture_->finish(verdict.lines_read);
    }
    if (export_ && !failed) {
        sinks.finish_export();
        failed = export_->commit();
    }
    if (auto not_kept = kept_.commit(); not_kept && !failed) {
        failed = not_kept;
    }
    return failed ? complain(*failed) : 0;
}

}  // namespace

int run_verb(const Invocation &invocation)
{
    // Built first, so that the numbers' run is of the user's monitor.
    MonitorProgram built;
    if (!invocation.monitor_path.empty()) {
        if (auto failed = built.build(invocation.monitor_path)) {
            return complain(*failed);
        }
    }
    if (invocation.runs > 1) {
        return repeated_runs(invocation, built.path());
    }
    RunSession session(invocation, built.path());
    return session.run();
}

}  // namespace pellmar::tool
