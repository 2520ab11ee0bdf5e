// SPDX-License-Identifier: MIT
// The run's draws: rand()'s unseeded sequence, handed out a block at a time,
// each value once.
#include "driver/draws.h"

#include "support/bounded_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using pellmar::common::RandSequence;
using pellmar::driver::draws_per_block;
using pellmar::driver::next_draw;

#ifdef __GLIBC__

// What an unseeded rand() gives, from rand() itself.
std::vector<int> rand_sequence(std::size_t length)
{
    std::srand(1);
    std::vector<int> values(length);
    for (int &value : values) {
        value = std::rand();  // NOLINT(concurrency-mt-unsafe): one thread
    }
    return values;
}

TEST(TestPellmarRandSequence, IsRandsOwnPastTwoToTheTwentyFourDraws)
{
    const std::size_t length = (std::size_t{1} << 24) + 1000;
    const std::vector<int> expected = rand_sequence(length);
    RandSequence sequence;
    for (std::size_t i = 0; i < length; ++i) {
        const int value = sequence.next();
        if (value != expected[i]) {
            FAIL() << "draw " << i << ": " << value << ", rand() gave " << expected[i];
        }
    }
}

// The run's sequence from its start again, whatever an earlier test of this
// process drew; each test draws on threads of its own, whose blocks are
// fresh.
void restart_the_sequence()
{
    const std::lock_guard<std::mutex> hold(pellmar::driver::draw_source.lock);
    pellmar::driver::draw_source.sequence = RandSequence{};
}

TEST(TestPellmarDraws, OneThreadGetsRandsSequenceAcrossBlockEdges)
{
    restart_the_sequence();
    const std::size_t length = 5 * draws_per_block + 7;
    const std::vector<int> expected = rand_sequence(length);
    std::vector<int> got(length);
    {
        // A thread of its own, joined (within a bound) at the end of this scope.
        const pellmar_test::BoundedThread drawer([&] {
            for (int &value : got) {
                value = next_draw();
            }
        });
    }
    EXPECT_EQ(got, expected);
}

// Every thread's draws, cut into blocks, are blocks of the sequence, and no
// block of it is handed out twice.
TEST(TestPellmarDraws, ManyThreadsTakeWholeBlocksOfTheSequenceEachOnce)
{
    restart_the_sequence();
    constexpr int threads = 8;
    constexpr std::size_t per_thread = 20000;  // not a whole number of blocks
    constexpr std::size_t blocks_per_thread = (per_thread + draws_per_block - 1) / draws_per_block;
    const std::vector<int> sequence = rand_sequence(threads * blocks_per_thread * draws_per_block);
    std::map<std::vector<int>, std::size_t> block_at;
    for (std::size_t start = 0; start < sequence.size(); start += draws_per_block) {
        block_at.emplace(
            std::vector<int>(sequence.begin() + static_cast<std::ptrdiff_t>(start),
                             sequence.begin() + static_cast<std::ptrdiff_t>(start + draws_per_block)),
            start / draws_per_block);
    }

    std::vector<std::vector<int>> taken(threads);
    {
        std::vector<std::unique_ptr<pellmar_test::BoundedThread>> workers;
        workers.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            workers.push_back(std::make_unique<pellmar_test::BoundedThread>([&, t] {
                std::vector<int> &mine = taken[static_cast<std::size_t>(t)];
                mine.resize(per_thread);
                for (int &value : mine) {
                    value = next_draw();
                }
            }));
        }
    }
    std::vector<int> uses(block_at.size(), 0);
    for (const auto &values : taken) {
        for (std::size_t start = 0; start < values.size(); start += draws_per_block) {
            const std::size_t end = std::min(values.size(), start + draws_per_block);
            const std::vector<int> part(values.begin() + static_cast<std::ptrdiff_t>(start),
                                        values.begin() + static_cast<std::ptrdiff_t>(end));
            // A last, partly used block is a prefix of a block of the sequence.
            const auto found = part.size() == draws_per_block
                                   ? block_at.find(part)
                                   : std::find_if(block_at.begin(), block_at.end(), [&](const auto &entry) {
                                         return std::equal(part.begin(), part.end(), entry.first.begin());
                                     });
            ASSERT_NE(found, block_at.end()) << "draws that are no block of rand()'s sequence";
            ++uses[found->second];
        }
    }
    for (std::size_t block = 0; block < uses.size(); ++block) {
        EXPECT_EQ(uses[block], 1) << "block " << block;
    }
}

#else

TEST(TestPellmarDraws, ComeFromRandWhereItsSequenceIsNotKnown)
{
    const std::vector<int> expected = [] {
        std::srand(1);
        std::vector<int> values(100);
        for (int &value : values) {
            value = std::rand();  // NOLINT(concurrency-mt-unsafe): one thread
        }
        return values;
    }();
    std::srand(1);
    std::vector<int> got(100);
    for (int &value : got) {
        value = next_draw();
    }
    EXPECT_EQ(got, expected);
}

#endif

}  // namespace
