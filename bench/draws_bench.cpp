// SPDX-License-Identifier: MIT
// The cost of one draw, from 1 to 64 threads drawing at once, three ways
// side by side: the blocks test-pellmar uses now; the table it used before
// (every draw taken from rand() before the run, then handed out by one
// atomic increment on a shared index); and plain rand(), which takes a lock
// for every draw.
#include "driver/draws.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

using pellmar::driver::next_draw;

// The table of before: 8 bytes an item, one shared index.
struct TableDraws {
    std::unique_ptr<int[]> table;
    std::size_t size = 0;
    std::atomic<std::size_t> next{0};
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
TableDraws table_draws;

constexpr std::size_t table_size = std::size_t{1} << 24;

int next_table_draw()
{
    const std::size_t index = table_draws.next.fetch_add(1, std::memory_order_relaxed);
    return table_draws.table[index % table_draws.size];  // wraps: the benchmark may draw more than the table
}

void BM_DrawBlocks(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(next_draw());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DrawTable(benchmark::State &state)
{
    if (state.thread_index() == 0 && !table_draws.table) {
        table_draws.table = std::make_unique<int[]>(table_size);
        for (std::size_t i = 0; i < table_size; ++i) {
            table_draws.table[i] = rand();  // NOLINT(concurrency-mt-unsafe): before the threads draw
        }
        table_draws.size = table_size;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(next_table_draw());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DrawRand(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(rand());  // NOLINT(concurrency-mt-unsafe): what is measured
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DrawBlocks)->ThreadRange(1, 64)->UseRealTime();
BENCHMARK(BM_DrawTable)->ThreadRange(1, 64)->UseRealTime();
BENCHMARK(BM_DrawRand)->ThreadRange(1, 64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
