// The run's draws: rand()'s unseeded sequence, each value handed out once.
#include "driver/draws.h"

#include "support/bounded_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Each test runs in a process of its own (CTest), so the one table is fresh.
TEST(Draws, FollowRandsSequenceAndGoOnWithRandPastTheTable)
{
    constexpr int tabled = 1000;
    std::srand(1);  // what an unseeded rand() starts from
    std::vector<int> expected;
    expected.reserve(tabled + 5);
    for (int i = 0; i < tabled + 5; ++i) {
        expected.push_back(std::rand());  // NOLINT(concurrency-mt-unsafe): one thread
    }
    std::srand(1);
    prepare_draws(tabled);
    std::vector<int> got;
    got.reserve(tabled + 5);
    for (int i = 0; i < tabled + 5; ++i) {
        got.push_back(next_draw());
    }
    EXPECT_EQ(got, expected);
}

TEST(Draws, ManyThreadsTakeEachDrawExactlyOnce)
{
    constexpr int threads = 8;
    constexpr int per_thread = 20000;
    prepare_draws(int64_t{threads} * per_thread);
    std::vector<int> table(draws.table.get(), draws.table.get() + draws.size);
    std::vector<std::vector<int>> taken(threads);
    {
        std::vector<std::unique_ptr<pellmar_test::BoundedThread>> workers;
        workers.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            workers.push_back(std::make_unique<pellmar_test::BoundedThread>([&, t] {
                for (int i = 0; i < per_thread; ++i) {
                    taken[static_cast<std::size_t>(t)].push_back(next_draw());
                }
            }));
        }
    }
    std::vector<int> all;
    for (const auto &values : taken) {
        all.insert(all.end(), values.begin(), values.end());
    }
    std::sort(all.begin(), all.end());
    std::sort(table.begin(), table.end());
    EXPECT_EQ(all, table);
}

}  // namespace
