// SPDX-License-Identifier: MIT
// pellmar-trace sweep: the runs of every value, one at a time, and their
// table, JSON and chart; or the shell commands of those runs for a batch
// system, and the same results from the traces they wrote.
#include "common/shell_word.h"
#include "tool/child_process.h"
#include "tool/diagnostics.h"
#include "tool/sweep_arguments.h"
#include "tool/sweep_runner.h"
#include "tool/system_layer.h"
#include "tool/verbs.h"
#include "trace/sweep_chart.h"
#include "trace/sweep_table.h"
#include "trace/text_format.h"
#include "trace/trace_check.h"
#include "trace/verdict_text.h"

#include "common/run_numbers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

namespace pellmar::tool {

using common::shell_can_carry;
using common::shell_quoted;

using trace::draw_sweep_chart;
using trace::format;
using trace::format_sweep_json;
using trace::format_sweep_table;
using trace::run_figures;
using trace::RunConfig;
using trace::SweepOptions;
using trace::SweepRow;
using trace::verdict_line;

namespace {

// DIR, unless it is there already.
MaybeError make_directory(const std::string &directory)
{
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        return system_error("cannot make " + directory, errno);
    }
    return std::nullopt;
}

// One line a run. The old trace of the run goes first, so that a run that
// fails leaves none to be taken for its own by --traces; test-pellmar
// writes to a temporary name that is renamed only when it succeeds and
// removed when it fails, so a failed run leaves no trace to be mistaken for
// a whole one either.
int print_commands(const SweepOptions &options)
{
    const std::string test_pellmar = find_test_pellmar();
    for (const std::string *word : {&options.directory, &test_pellmar}) {
        if (!shell_can_carry(*word)) {
            return complain("cannot write shell commands for " + *word +
                            ": it holds a control character, which a line of shell cannot carry");
        }
    }
    if (auto failed = make_directory(options.directory)) {
        return complain(*failed);
    }
    const std::string program = shell_quoted(test_pellmar);
    for (const int32_t value : options.values) {
        const RunConfig config = sweep_config(options, value);
        for (int32_t repeat = 1; repeat <= options.repeat; ++repeat) {
            const std::string trace = shell_quoted(trace_name(options.directory, config, repeat));
            // The shell's process id in the temporary's name: two shells
            // running one command at once write apart, and the last to
            // finish leaves its whole trace.
            const std::string part = trace + ".$$.part";
            std::printf("rm -f -- %s && { %s %s > %s && mv -- %s %s || { rm -f -- %s; false; }; }\n",
                        trace.c_str(), program.c_str(), common::run_numbers_text(config).c_str(),
                        part.c_str(), part.c_str(), trace.c_str(), part.c_str());
        }
    }
    return 0;
}

class Sweep {
public:
    explicit Sweep(const SweepOptions &options) : options_(options) {}

    int run();

private:
    MaybeError open_outputs();
    std::optional<int> run_value(int32_t value, const std::optional<StopSignals> &signals);
    std::string trace_path(const RunConfig &config, int32_t repeat) const;
    int report(bool complete);

    const SweepOptions &options_;
    std::optional<OutputFile> chart_;
    std::vector<SweepRow> rows_;
    ProgressDisplay display_;
    int32_t runs_done_ = 0;
};

int Sweep::run()
{
    if (auto failed = open_outputs()) {
        return complain(*failed);
    }
    std::optional<StopSignals> signals;
    if (options_.traces_path.empty()) {
        signals.emplace();
    }
    for (const int32_t value : options_.values) {
        if (const auto status = run_value(value, signals)) {
            return *status;
        }
    }
    return report(true);
}

// A bad path fails at once, not after the runs; so does a name in DIR
// that a run could not replace (a link, a directory, a FIFO).
MaybeError Sweep::open_outputs()
{
    if (!options_.directory.empty()) {
        if (auto failed = make_directory(options_.directory)) {
            return failed;
        }
        for (const int32_t value : options_.values) {
            for (int32_t repeat = 1; repeat <= options_.repeat; ++repeat) {
                const std::string path =
                    trace_name(options_.directory, sweep_config(options_, value), repeat);
                struct stat status {};
                if (lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
                    return ToolError{"cannot write " + path + ": " +
                                     (S_ISLNK(status.st_mode) ? "a symbolic link" : "not a regular file") +
                                     " is in the way, and nothing is written through it"};
                }
            }
        }
    }
    if (!options_.plot_path.empty()) {
        chart_.emplace(options_.plot_path);
        if (auto failed = chart_->open()) {
            return failed;
        }
    }
    return std::nullopt;
}

std::string Sweep::trace_path(const RunConfig &config, int32_t repeat) const
{
    if (!options_.traces_path.empty()) {
        return trace_name(options_.traces_path, config, repeat);
    }
    return options_.directory.empty() ? std::string() : trace_name(options_.directory, config, repeat);
}

// Runs (or reads) every repeat of `value` and adds its row; the exit
// status when the sweep must stop.
std::optional<int> Sweep::run_value(int32_t value, const std::optional<StopSignals> &signals)
{
    const RunConfig config = sweep_config(options_, value);
    SweepRow row;
    row.value = value;
    const int32_t total = static_cast<int32_t>(options_.values.size()) * options_.repeat;
    for (int32_t repeat = 1; repeat <= options_.repeat; ++repeat) {
        const std::string path = trace_path(config, repeat);
        display_.set_label(format("run %d of %d, %s %d", runs_done_ + 1, total,
                                  common::run_number_names.at(options_.varied), value));
        const RunOutcome outcome =
            signals ? run_once(config, path, *signals, display_) : read_once(config, path);
        // Numbered as the progress line numbers it.
        const std::string where =
            format("run %d of %d (%s)", runs_done_ + 1, total, common::run_numbers_text(config).c_str());
        switch (outcome.end) {
            case RunOutcome::End::done:
                note_dropped_line(outcome.verdict);
                break;
            case RunOutcome::End::invalid:
                note_dropped_line(outcome.verdict);
                std::fputs(verdict_line(outcome.verdict, config).c_str(), stdout);
                complain("sweep stopped: the trace of " + where + " is not valid");
                return status_invalid_trace;
            case RunOutcome::End::child_failed:
                // Ends as run does: with test-pellmar's own status, or 1
                // for a signal.
                return complain(ToolError{"sweep stopped: " + outcome.error->message + " in " + where,
                                          outcome.error->status});
            case RunOutcome::End::interrupted:
                display_.erase_line();  // and the terminal's ^C with it
                report(false);
                complain_fitted(format("sweep interrupted in %s; %zu of %zu values done", where.c_str(),
                                       rows_.size(), options_.values.size()));
                return 128 + outcome.signal_number;
            case RunOutcome::End::failed:
                return complain(*outcome.error);
        }
        row.runs.push_back(run_figures(outcome.report, repeat, path));
        if (outcome.report.ideal) {
            row.ideal_duration_ms = outcome.report.ideal->ideal_duration_ms;
            row.ideal_items_per_second = row.ideal_duration_ms > 0
                                             ? static_cast<double>(config.num_items) * 1000.0 /
                                                   static_cast<double>(row.ideal_duration_ms)
                                             : 0;
        }
        ++runs_done_;
    }
    rows_.push_back(std::move(row));
    return std::nullopt;
}

// The rows so far; the chart only of a sweep that ran to its end.
int Sweep::report(bool complete)
{
    const std::string text =
        options_.json ? format_sweep_json(options_, rows_, complete) : format_sweep_table(options_, rows_);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (!complete || !chart_) {
        return 0;
    }
    const std::string svg = draw_sweep_chart(options_, rows_);
    std::fwrite(svg.data(), 1, svg.size(), chart_->stream());
    if (auto failed = chart_->commit()) {
        return complain(*failed);
    }
    return 0;
}

}  // namespace

int sweep_verb(const Invocation &invocation)
{
    const SweepOptions &options = *invocation.sweep;
    if (options.commands) {
        return print_commands(options);
    }
    Sweep sweep(options);
    return sweep.run();
}

}  // namespace pellmar::tool
