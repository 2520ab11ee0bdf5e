// SPDX-License-Identifier: MIT
// The verbs that read a trace: check, stats, plot and export.
#include "trace/output_file.h"
#include "trace/spool_file.h"
#include "trace/text_format.h"
#include "trace/tool_common.h"
#include "trace/trace_export.h"
#include "trace/trace_plot.h"
#include "trace/trace_stats.h"
#include "trace/verbs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace pellmar_trace {

int check_verb(const Invocation &invocation)
{
    Verdict verdict;
    NoSink nothing;
    if (const int status = scan(invocation, verdict, nothing); status != 0) {
        return status;
    }
    std::fputs(verdict_line(verdict, invocation.config).c_str(), stdout);
    return verdict.ok ? 0 : status_invalid_trace;
}

int stats_verb(const Invocation &invocation)
{
    StatsCollector stats(invocation.config);
    Verdict verdict;
    if (const int status = scan(invocation, verdict, stats); status != 0) {
        return status;
    }
    if (!verdict.ok) {
        return report_invalid(verdict);
    }
    const StatsReport report = stats.finish(verdict.cut_short);
    const std::string text = invocation.json ? format_stats_json(report) : format_stats_text(report);
    std::fputs(text.c_str(), stdout);
    return 0;
}

namespace {

// Writes `text` to `path` ("-": standard output), whole or not at all.
// Returns 0, or 2 after saying why not.
int write_whole(const std::string &path, const std::string &text)
{
    OutputFile output(path);
    if (!output.open()) {
        return complain(output.error());
    }
    std::fwrite(text.data(), 1, text.size(), output.stream());
    return output.commit() ? 0 : complain(output.error());
}

}  // namespace

// Two passes, so that the picture's memory grows with the workers and the
// pixels, not with the trace: the first checks the trace and finds its
// scales, the second draws. A regular file is read twice; anything else (a
// pipe) is copied to an unnamed spool file during the first pass and that
// is read for the second, which gives the same picture.
int plot_verb(const Invocation &invocation)
{
    const InputDescriptor input(open_input(invocation.input_path));
    if (input.get() < 0) {
        return status_trouble;
    }
    struct stat file_status {};
    const bool regular = fstat(input.get(), &file_status) == 0 && S_ISREG(file_status.st_mode) &&
                         lseek(input.get(), 0, SEEK_CUR) == 0;
    const SpoolFile spool = regular ? nullptr : open_spool_file();
    if (!regular && !spool) {
        return complain("cannot make a spool file for the trace", errno);
    }
    PlotSurvey survey;
    Verdict verdict;
    const int status = check_stream(
        input.get(), invocation.input_path, invocation, verdict, survey, [&](std::string_view chunk) {
            if (spool && std::fwrite(chunk.data(), 1, chunk.size(), spool.get()) != chunk.size()) {
                return errno != 0 ? errno : EIO;
            }
            return 0;
        });
    if (status != 0) {
        return status;
    }
    if (!verdict.ok) {
        return report_invalid(verdict);
    }
    if (spool && std::fflush(spool.get()) != 0) {
        return complain("cannot write the spool file for the trace", errno);
    }
    std::string svg;
    if (const int drawn = draw_again(spool ? fileno(spool.get()) : input.get(), invocation.input_path, survey,
                                     verdict.line_number, invocation, svg);
        drawn != 0) {
        return drawn;
    }
    return write_whole(invocation.output_path, svg);
}

// The export is written as the trace is read, into a file that is put in
// place only once the whole trace has been found valid.
int export_verb(const Invocation &invocation)
{
    OutputFile output(invocation.output_path);
    if (!output.open()) {
        return complain(output.error());
    }
    TraceExporter exporter(output.stream(), invocation.config, invocation.window);
    Verdict verdict;
    if (const int status = scan(invocation, verdict, exporter); status != 0) {
        return status;
    }
    if (!verdict.ok) {
        return report_invalid(verdict);
    }
    exporter.finish();
    const TimeWindow &window = invocation.window;
    if ((window.from_ms || window.to_ms) && !exporter.window_held_anything()) {
        complain(format("the window %s-%s ms holds nothing of the run, which runs from 0 to %lld ms",
                        window.from_ms ? std::to_string(*window.from_ms).c_str() : "",
                        window.to_ms ? std::to_string(*window.to_ms).c_str() : "",
                        static_cast<long long>(exporter.last_time_ms())));
    }
    return output.commit() ? 0 : complain(output.error());
}

}  // namespace pellmar_trace
