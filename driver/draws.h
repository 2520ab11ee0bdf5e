// The run's random draws: the sequence of the unseeded rand(), handed out
// without a lock.
#ifndef PELLMAR_DRIVER_DRAWS_H
#define PELLMAR_DRIVER_DRAWS_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

// rand() serialises every draw with a lock of its own, one more lock that
// thousands of waking workers queue on. A run makes exactly two draws per
// item (one producer delay, one consumer delay), so main draws them all from
// rand() before the run starts, and the workers take them in turn with one
// atomic increment: the same values in the same order as rand() would give,
// in whatever order the workers reach them. Runs too long for the table
// (or when it cannot be allocated) draw from rand() itself.
struct Draws {
    std::unique_ptr<int[]> table;
    int64_t size = 0;
    std::atomic<int64_t> next{0};
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
inline Draws draws;

inline constexpr int64_t most_tabled_draws = int64_t{1} << 24;  // 64 MiB of draws

// Called once by main before any worker starts.
inline void prepare_draws(int64_t needed)
{
    if (needed > most_tabled_draws) {
        return;
    }
    draws.table.reset(new (std::nothrow) int[static_cast<std::size_t>(needed)]);
    if (!draws.table) {
        return;
    }
    for (int64_t i = 0; i < needed; ++i) {
        draws.table[static_cast<std::size_t>(i)] = rand();  // NOLINT(concurrency-mt-unsafe): one thread yet
    }
    draws.size = needed;
}

// The next draw of the sequence.
inline int next_draw()
{
    const int64_t index = draws.next.fetch_add(1, std::memory_order_relaxed);
    if (index < draws.size) {
        return draws.table[static_cast<std::size_t>(index)];
    }
    return rand();  // NOLINT(concurrency-mt-unsafe): rand() serialises itself
}

#endif
