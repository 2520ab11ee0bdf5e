// SPDX-License-Identifier: MIT
// Microbenchmarks of the monitor module and of writing one trace line.
//
// The buffer actions here do nothing: what is measured is the monitor's own
// cost, put and get, under contention.
#include "pellmar.h"

#include "driver/trace_output.h"

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <thread>
#include <vector>

void simulate_put(int32_t /*producer_id*/) {}
void simulate_get(int32_t /*consumer_id*/) {}

namespace {

using pellmar::common::EventKind;
using pellmar::common::format_trace_line;
using pellmar::common::trace_line_capacity;
using pellmar::driver::write_formatted_line;

// Items moved through the buffer by `workers` producers and as many
// consumers, sharing the items through claims as test-pellmar's workers do.
void BM_MonitorPutGet(benchmark::State &state)
{
    const auto workers = static_cast<int32_t>(state.range(0));
    const auto capacity = static_cast<int32_t>(state.range(1));
    constexpr int32_t items = 100000;
    init_synch(capacity);
    for (auto _ : state) {
        int32_t puts_claimed = 0;
        int32_t gets_claimed = 0;
        std::vector<std::thread> threads;
        for (int32_t id = 0; id < workers; ++id) {
            threads.emplace_back([&, id] {
                while (atomic_increment(&puts_claimed, items)) {
                    simulate_put_with_synch(id);
                }
            });
            threads.emplace_back([&, id] {
                while (atomic_increment(&gets_claimed, items)) {
                    simulate_get_with_synch(id);
                }
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
    }
    end_synch();
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_MonitorPutGet)
    ->ArgNames({"producers=consumers", "capacity"})
    ->ArgsProduct({{1, 4, 16}, {1, 16, 1024}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int32_t shared_counter = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Claims on one counter from 1 to 16 threads at once.
void BM_AtomicIncrement(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        shared_counter = 0;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(atomic_increment(&shared_counter, INT32_MAX));
    }
    state.SetItemsProcessed(state.iterations());
}

struct ModuleSetUp {
    ModuleSetUp() { init_synch(1); }
};
const ModuleSetUp module_set_up;  // atomic_increment needs the module's counter lock

BENCHMARK(BM_AtomicIncrement)->ThreadRange(1, 16)->UseRealTime();

// One trace line, the two ways, to a stream of its own on /dev/null (full
// buffering, like stdout into a file or a pipe). Single-threaded, the time
// per line is about the time the stream's lock is held: printf formats with
// the lock held, test-pellmar formats first and holds it for the copy only.
std::FILE *null_stream()
{
    static std::FILE *stream = std::fopen("/dev/null", "w");
    return stream;
}

void BM_TraceLinePrintfUnderStreamLock(benchmark::State &state)
{
    std::FILE *stream = null_stream();
    int64_t time = 1734567890;
    for (auto _ : state) {
        std::fprintf(stream, "at time %" PRId64 " producer %d adding item, count now %d\n", ++time, 4321, 7);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLinePrintfUnderStreamLock)->ThreadRange(1, 8)->UseRealTime();

void BM_TraceLineFormattedThenOneFwrite(benchmark::State &state)
{
    std::FILE *stream = null_stream();
    int64_t time = 1734567890;
    for (auto _ : state) {
        char line[trace_line_capacity];
        write_formatted_line(stream, line, format_trace_line(line, EventKind::adding, ++time, 4321, 7));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLineFormattedThenOneFwrite)->ThreadRange(1, 8)->UseRealTime();

// The stream lock's hold time alone, for each way: the part of the line's
// cost spent holding the lock (fwrite of a finished line, against fprintf).
void BM_StreamLockHeldByFwriteOfFinishedLine(benchmark::State &state)
{
    std::FILE *stream = null_stream();
    char line[trace_line_capacity];
    const std::size_t size = format_trace_line(line, EventKind::adding, 1734567890, 4321, 7);
    for (auto _ : state) {
        std::fwrite(line, 1, size, stream);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamLockHeldByFwriteOfFinishedLine);

}  // namespace

BENCHMARK_MAIN();
