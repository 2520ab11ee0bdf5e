// The verbs that read a trace: check, stats, plot and export.
#include "trace/output_file.h"
#include "trace/tool_common.h"
#include "trace/trace_export.h"
#include "trace/trace_plot.h"
#include "trace/trace_stats.h"
#include "trace/verbs.h"

#include <cstdio>
#include <vector>

namespace pellmar_trace {

int check_verb(const Invocation &invocation)
{
    Verdict verdict;
    if (const int status = scan(invocation, verdict, [](const TraceEvent &) {}); status != 0) {
        return status;
    }
    std::fputs(verdict_line(verdict, invocation.config).c_str(), stdout);
    return verdict.ok ? 0 : status_invalid_trace;
}

int stats_verb(const Invocation &invocation)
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
    const StatsReport report = stats.finish();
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

int plot_verb(const Invocation &invocation)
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
    return write_whole(invocation.output_path, render_svg(events, invocation.config));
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
    if (const int status = scan(invocation, verdict, [&](const TraceEvent &event) { exporter.add(event); });
        status != 0) {
        return status;
    }
    if (!verdict.ok) {
        return report_invalid(verdict);
    }
    exporter.finish();
    return output.commit() ? 0 : complain(output.error());
}

}  // namespace pellmar_trace
