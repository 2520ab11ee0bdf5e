// SPDX-License-Identifier: MIT
// The run's random draws: the sequence of the unseeded rand(), handed out
// in blocks, so that no lock or shared line of memory is touched per draw.
#ifndef PELLMAR_DRIVER_DRAWS_H
#define PELLMAR_DRIVER_DRAWS_H

#include "common/rand_sequence.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace pellmar::driver {

// rand() serialises every draw with a lock of its own, one more lock that
// thousands of waking workers queue on. Instead, each worker takes the
// sequence a block at a time, under a lock held for one block's worth of
// draws, and draws from its own block without sharing anything: every value
// of rand()'s sequence is handed out once, each block's in rand()'s order.
// Memory is one block per worker, whatever the length of the run, and
// nothing is drawn before it is needed.
inline constexpr std::size_t draws_per_block = 64;

#ifdef __GLIBC__

struct DrawSource {
    std::mutex lock;
    common::RandSequence sequence;  // guarded by `lock`
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the run's one sequence
inline DrawSource draw_source;

struct DrawBlock {
    std::array<int, draws_per_block> values{};
    std::size_t next = draws_per_block;  // empty until the first draw
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): each thread's own
inline thread_local DrawBlock draw_block;

// The next draw of the sequence.
inline int next_draw()
{
    DrawBlock &block = draw_block;
    if (block.next == draws_per_block) {
        const std::lock_guard<std::mutex> hold(draw_source.lock);
        for (int &value : block.values) {
            value = draw_source.sequence.next();
        }
        block.next = 0;
    }
    return block.values[block.next++];
}

#else

// Elsewhere rand()'s sequence is not known here: take it from rand() itself.
inline int next_draw()
{
    return rand();  // NOLINT(concurrency-mt-unsafe): rand() serialises itself
}

#endif

}  // namespace pellmar::driver

#endif
