// SPDX-License-Identifier: MIT
// The verbs that read a trace: check, stats, plot and export.
#include "tool/diagnostics.h"
#include "tool/system_layer.h"
#include "tool/picture_spool.h"
#include "tool/trace_input.h"
#include "tool/verbs.h"
#include "trace/speedscope_export.h"
#include "trace/text_format.h"
#include "trace/trace_export.h"
#include "trace/trace_plot.h"
#include "trace/trace_stats.h"
#include "trace/verdict_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace pellmar::tool {

using trace::ExportFormat;
using trace::format;
using trace::format_stats_json;
using trace::format_stats_text;
using trace::NoSink;
using trace::PictureScope;
using trace::SpeedscopeExporter;
using trace::StatsCollector;
using trace::StatsReport;
using trace::TimeWindow;
using trace::TraceExporter;
using trace::Verdict;
using trace::verdict_line;
using trace::window_misses_run;

int check_verb(const Invocation &invocation)
{
    Verdict verdict;
    NoSink nothing;
    note_terminal_input(invocation.input_path);
    if (auto failed = scan(invocation, verdict, nothing)) {
        return complain(*failed);
    }
    note_dropped_line(verdict);
    std::fputs(verdict_line(verdict, invocation.config).c_str(), stdout);
    return verdict.ok ? 0 : status_invalid_trace;
}

int stats_verb(const Invocation &invocation)
{
    StatsCollector stats(invocation.config);
    Verdict verdict;
    note_terminal_input(invocation.input_path);
    if (auto failed = scan(invocation, verdict, stats)) {
        return complain(*failed);
    }
    if (auto status = end_if_invalid(verdict)) {
        return *status;
    }
    const StatsReport report = stats.finish(verdict.cut_short);
    const std::string text = invocation.json ? format_stats_json(report) : format_stats_text(report);
    std::fputs(text.c_str(), stdout);
    return 0;
}

namespace {

// A regular file that can be read again from its start; anything else (a
// pipe) is spooled for the picture's second pass.
bool can_be_read_again(int fd)
{
    struct stat file_status {};
    return fstat(fd, &file_status) == 0 && S_ISREG(file_status.st_mode) && lseek(fd, 0, SEEK_CUR) == 0;
}

PictureScope picture_scope(const Invocation &invocation)
{
    return {invocation.config, invocation.partial, invocation.window};
}

}  // namespace

void note_missed_window(const TimeWindow &window, int64_t run_end_ms)
{
    if (!window_misses_run(window, run_end_ms)) {
        return;
    }
    complain(format("the window %s ms holds nothing of the run, which runs from 0 to %lld ms",
                    trace::window_text(window).c_str(), static_cast<long long>(run_end_ms)));
}

// Two passes, so that the picture's memory grows with the workers and the
// pixels, not with the trace: the first checks the trace and finds its
// scales, the second draws.
int plot_trace(int input, const std::string &name, const Invocation &invocation)
{
    SpooledPicture picture(picture_scope(invocation), invocation.output_path);
    const bool regular = can_be_read_again(input);
    if (auto failed = picture.open(regular ? input : -1, name)) {
        return complain(*failed);
    }
    Verdict verdict;
    if (auto failed = check_stream(input, name, invocation, verdict, picture.survey(),
                                   [&](std::string_view chunk) { return picture.keep(chunk); })) {
        return complain(*failed);
    }
    if (auto status = end_if_invalid(verdict)) {
        return *status;
    }
    picture.survey().cut_short = verdict.cut_short;
    if (auto failed = picture.finish(verdict.lines_read)) {
        return complain(*failed);
    }
    note_missed_window(invocation.window, picture.survey().run_end_ms);
    return 0;
}

int plot_verb(const Invocation &invocation)
{
    if (invocation.steps) {
        return step_plot_verb(invocation);
    }
    FileDescriptor input;
    note_terminal_input(invocation.input_path);
    if (auto failed = open_input(invocation.input_path, input)) {
        return complain(*failed);
    }
    return plot_trace(input.get(), invocation.input_path, invocation);
}

namespace {

// What only the end of the export can say went wrong.
MaybeError finish_export(TraceExporter &exporter, bool cut_short)
{
    exporter.finish(cut_short);
    return std::nullopt;
}

MaybeError finish_export(SpeedscopeExporter &exporter, bool cut_short)
{
    return from_library(exporter.finish(cut_short));
}

// The export is written as the trace is read, into a file that is put in
// place only once the whole trace has been found valid. `extra` is what
// the exporter takes after the output, the numbers and the window.
template <typename Exporter, typename... Extra>
int write_export(int input, const std::string &name, const Invocation &invocation, Extra &&...extra)
{
    OutputFile output(invocation.output_path);
    if (auto failed = output.open()) {
        return complain(*failed);
    }
    Exporter exporter(output.stream(), invocation.config, invocation.window, std::forward<Extra>(extra)...);
    Verdict verdict;
    if (auto failed = check_stream(input, name, invocation, verdict, exporter, keep_nothing)) {
        return complain(*failed);
    }
    if (auto status = end_if_invalid(verdict)) {
        return *status;
    }
    if (auto failed = finish_export(exporter, verdict.cut_short)) {
        return complain(*failed);
    }
    if (auto failed = output.commit()) {
        return complain(*failed);
    }
    note_missed_window(invocation.window, exporter.last_time_ms());
    return 0;
}

// speedscope's profiles are written whole, so their stretches are spooled
// to a temporary file until the end.
int write_speedscope_export(int input, const std::string &name, const Invocation &invocation)
{
    const std::string spool_name =
        "the temporary file in " + temporary_directory() + " for the speedscope export";
    SpoolFile spool;
    if (auto failed = open_spool_file("cannot make " + spool_name, spool)) {
        return complain(*failed);
    }
    return write_export<SpeedscopeExporter>(input, name, invocation, fileno(spool.get()), spool_name);
}

}  // namespace

int export_trace(int input, const std::string &name, const Invocation &invocation)
{
    return invocation.export_format == ExportFormat::speedscope
               ? write_speedscope_export(input, name, invocation)
               : write_export<TraceExporter>(input, name, invocation);
}

int export_verb(const Invocation &invocation)
{
    FileDescriptor input;
    note_terminal_input(invocation.input_path);
    if (auto failed = open_input(invocation.input_path, input)) {
        return complain(*failed);
    }
    return export_trace(input.get(), invocation.input_path, invocation);
}

}  // namespace pellmar::tool
