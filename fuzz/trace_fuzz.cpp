// SPDX-License-Identifier: MIT
// Fuzzes the trace parser and checker, and the summary, picture and export
// of whatever passes: no input may crash them, trip a sanitizer or hang
// them, and cutting the input into chunks must not change the verdict. Each
// input is also fed with one of its lines made longer than the longest
// trace line, which must be refused.
#include "trace/trace_check.h"
#include "trace/trace_export.h"
#include "trace/trace_plot.h"
#include "trace/trace_stats.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pellmar::trace;

// Six small numbers from the first bytes, so that checks with numbers are
// reached too.
std::optional<RunConfig> numbers_from(std::string_view &text)
{
    if (text.size() < 7 || text[0] != '#') {
        return std::nullopt;
    }
    const auto number = [&](std::size_t i) {
        return static_cast<int32_t>(static_cast<unsigned char>(text[i]) % 16 + 1);
    };
    const RunConfig config{number(1), number(2), number(3), number(4), number(5), number(6)};
    text.remove_prefix(7);
    return config;
}

Verdict check_in_chunks(std::string_view text, const std::optional<RunConfig> &config, std::size_t chunk,
                        std::vector<TraceEvent> &events)
{
    TraceChecker checker(config);
    LineSplitter splitter(max_trace_line_length);
    const auto feed = [&](const Line &line) {
        if (!checker.feed(line)) {
            return false;
        }
        events.push_back(checker.last_event());
        return true;
    };
    bool going = true;
    for (std::size_t at = 0; going && at < text.size(); at += chunk) {
        going = splitter.push(text.substr(at, chunk), feed);
    }
    if (going) {
        splitter.finish(feed);
    }
    return checker.finish();
}

void export_to_nowhere(std::string_view text, const std::optional<RunConfig> &config, bool may_stop_early,
                       TimeWindow window)
{
    std::FILE *out = std::fopen("/dev/null", "w");
    if (out == nullptr) {
        std::abort();
    }
    TraceExporter exporter(out, config, window);
    read_trace(text, config, may_stop_early, exporter);
    exporter.finish();
    std::fclose(out);
}

// The summary, the picture and the export of a trace that passed.
void describe_in_every_way(std::string_view text, const std::optional<RunConfig> &config, bool may_stop_early,
                           const std::vector<TraceEvent> &events)
{
    StatsCollector stats(config);
    const Verdict verdict = read_trace(text, config, may_stop_early, stats);
    const StatsReport report = stats.finish(verdict.cut_short);
    (void)format_stats_text(report);
    (void)format_stats_json(report);
    (void)render_svg(text, config, may_stop_early);
    export_to_nowhere(text, config, may_stop_early, TimeWindow{});
    if (!events.empty()) {
        export_to_nowhere(text, config, may_stop_early, TimeWindow{events.front().time, events.back().time});
    }
}

// The input with its line `which` (counting from 0, the last if there are
// fewer) made longer than any trace line can be, by `extra` more bytes of
// its own end.
std::string stretched(std::string_view text, std::size_t which, std::size_t extra, std::size_t &line_number)
{
    std::size_t start = 0;
    line_number = 0;
    while (line_number < which && text.find('\n', start) != std::string_view::npos &&
           text.find('\n', start) + 1 < text.size()) {
        start = text.find('\n', start) + 1;
        ++line_number;
    }
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const char fill = end > start ? text[end - 1] : 'x';
    std::string out(text.substr(0, end));
    out.append(max_trace_line_length + extra - std::min(max_trace_line_length, end - start), fill);
    out.append(text.substr(end));
    return out;
}

// A line longer than the longest trace line is refused, at that line when
// no line before it is wrong, whatever the chunks and the mode.
void check_overlong(std::string_view text, const std::optional<RunConfig> &config, std::size_t which,
                    std::size_t extra)
{
    std::size_t line_number = 0;
    const std::string longer = stretched(text, which, extra, line_number);
    for (const bool may_stop_early : {false, true}) {
        const Verdict verdict = check_trace(longer, config, may_stop_early);
        const bool at_that_line = verdict.lines_read == line_number + 1 && !verdict.at_end;
        if (verdict.ok || verdict.lines_read > line_number + 1 ||
            (at_that_line && verdict.reason.find("longer than") == std::string::npos)) {
            std::fprintf(stderr, "line %zu made overlong, yet: \"%s\"\n", line_number + 1,
                         describe(verdict).c_str());
            std::abort();
        }
    }
    std::vector<TraceEvent> events;
    const Verdict whole = check_trace(longer, config);
    const Verdict chunked = check_in_chunks(longer, config, 1 + extra % 61, events);
    if (whole.lines_read != chunked.lines_read || whole.reason != chunked.reason) {
        std::fprintf(stderr, "overlong verdicts differ: \"%s\", \"%s\"\n", describe(whole).c_str(),
                     describe(chunked).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<RunConfig> config = numbers_from(text);

    const Verdict whole = check_trace(text, config);
    std::vector<TraceEvent> events;
    const Verdict chunked = check_in_chunks(text, config, 1 + size % 13, events);
    if (whole.ok != chunked.ok || whole.lines_read != chunked.lines_read ||
        whole.reason != chunked.reason) {
        std::fprintf(stderr, "verdicts differ: whole \"%s\", in chunks \"%s\"\n", describe(whole).c_str(),
                     describe(chunked).c_str());
        std::abort();
    }
    if (whole.ok) {
        describe_in_every_way(text, config, false, events);
    }
    // The same input as the beginning of a run: a valid trace must pass as
    // one too, and whatever passes must be described without trouble.
    const Verdict beginning = check_trace(text, config, true);
    if (whole.ok && (!beginning.ok || beginning.cut_short)) {
        std::fprintf(stderr, "a whole run fails as its own beginning: \"%s\"\n", describe(beginning).c_str());
        std::abort();
    }
    if (beginning.ok) {
        describe_in_every_way(text, config, true, events);
    }
    if (size > 0) {
        check_overlong(text, config, data[size - 1] % 8, 1 + data[0] % 200);
    }
    return 0;
}
