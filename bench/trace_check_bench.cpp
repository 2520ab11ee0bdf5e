// SPDX-License-Identifier: MIT
// Throughput of the trace library on a long trace held in memory: the checker
// alone, and the checker feeding the summary, as `check` and `stats` run.
#include "support/synthetic_trace.h"
#include "trace/trace_check.h"
#include "trace/trace_stats.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using pellmar::trace::RunConfig;

// The trace is built once, on the first call, and both benchmarks then share it. Each calls this
// before its timed loop, so building the text is not part of the measured time.
const std::string &million_item_trace()
{
    static const std::string trace = pellmar_test::synthetic_trace(RunConfig{10, 100, 100, 1000000, 1, 1});
    return trace;
}

void count_lines(benchmark::State &state, const std::string &trace)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trace.size()));
    // Each item gives four lines (produced, adding, removing, consumed), so 1000000 items make
    // 4000000 lines. This must change along with the item count in million_item_trace.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4000000);  // lines
}

void BM_CheckMillionItemTrace(benchmark::State &state)
{
    const std::string &trace = million_item_trace();
    // Must hold the same six numbers the trace was made with, since the checker judges the lines
    // against them.
    const RunConfig config{10, 100, 100, 1000000, 1, 1};
    for (auto _ : state) {
        const auto verdict = pellmar::trace::check_trace(trace, config);
        if (!verdict.ok) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(verdict.reason.c_str());
            break;
        }
        benchmark::DoNotOptimize(verdict);
    }
    count_lines(state, trace);
}
BENCHMARK(BM_CheckMillionItemTrace)->Unit(benchmark::kMillisecond);

void BM_CheckAndSummariseMillionItemTrace(benchmark::State &state)
{
    const std::string &trace = million_item_trace();
    const RunConfig config{10, 100, 100, 1000000, 1, 1};
    for (auto _ : state) {
        // Made afresh in each iteration, because all three carry state from line to line; their
        // construction is therefore timed too.
        pellmar::trace::TraceChecker checker(config);
        pellmar::trace::StatsCollector stats(config);
        pellmar::trace::LineSplitter splitter(pellmar::trace::max_trace_line_length);
        splitter.push(trace, [&](const pellmar::trace::Line &line) {
            if (!checker.feed(line)) {
                return false;
            }
            // Reached only once feed has accepted the line, so the summary takes in no event the
            // checker refused.
            stats.add(checker.last_event());
            return true;
        });
        benchmark::DoNotOptimize(checker.finish());
        benchmark::DoNotOptimize(stats.finish());
    }
    count_lines(state, trace);
}
BENCHMARK(BM_CheckAndSummariseMillionItemTrace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
