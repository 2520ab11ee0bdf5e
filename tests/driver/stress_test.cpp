// SPDX-License-Identifier: MIT
// Stress: many runs of the program, from one thread to ten thousand of each
// role, each bounded by a time computed from its configuration and checked
// with its own six numbers. Ends with a one-line summary.
//
//   PELLMAR_STRESS_SEED=n   seed of the randomised configurations (printed)
//   PELLMAR_STRESS_RUNS=n   how many randomised configurations (default 30)
#include "support/checked_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using pellmar::trace::RunConfig;
using namespace std::chrono_literals;

pellmar_test::RunTotals
    totals;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): summed over the tests

void run_and_check(const RunConfig &config)
{
    pellmar_test::run_and_check(config, totals);
}

class TestPellmarFixedStress : public ::testing::TestWithParam<RunConfig> {};

TEST_P(TestPellmarFixedStress, RunEndsInTimeWithAValidTrace)
{
    run_and_check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TestPellmarFixedStress,
    ::testing::Values(RunConfig{1, 1, 1, 2000, 1, 1}, RunConfig{1, 64, 64, 5000, 1, 1},
                      RunConfig{1, 500, 500, 5000, 1, 5}, RunConfig{3, 2000, 2000, 8000, 1, 1},
                      RunConfig{10, 10000, 10000, 20000, 1, 1}, RunConfig{1, 10000, 1, 3000, 1, 1},
                      RunConfig{1, 1, 10000, 3000, 1, 1}, RunConfig{20001, 10000, 10000, 20000, 5, 5},
                      RunConfig{5, 7, 3, 3000, 5, 1}, RunConfig{2, 3, 9, 3000, 1, 5}),
    pellmar_test::RunConfigName());

// Randomised configurations, from a seed printed so that a failure can be
// run again.
uint64_t stress_seed()
{
    const char *given = std::getenv("PELLMAR_STRESS_SEED");  // NOLINT(concurrency-mt-unsafe)
    return given != nullptr ? std::strtoull(given, nullptr, 10) : 20261222;
}

long random_runs()
{
    const char *given = std::getenv("PELLMAR_STRESS_RUNS");  // NOLINT(concurrency-mt-unsafe)
    return given != nullptr ? std::strtol(given, nullptr, 10) : 30;
}

using pellmar_test::describe_config;
using pellmar_test::log_uniform;

RunConfig random_config(std::mt19937_64 &random)
{
    RunConfig c{};
    c.num_producers = log_uniform(random, 10000);
    c.num_consumers = log_uniform(random, 10000);
    // Few items per thread at large thread counts: contention, not length.
    const int32_t most_items = std::max<int32_t>(2000, 2 * std::max(c.num_producers, c.num_consumers));
    c.num_items = log_uniform(random, std::min<int32_t>(20000, most_items));
    c.buffer_size = log_uniform(random, 2 * c.num_items);  // 1 to more than the items
    std::uniform_int_distribution<int32_t> delay(1, 5);
    c.max_producer_delay = delay(random);
    c.max_consumer_delay = delay(random);
    return c;
}

TEST(TestPellmarRandomStress, RunsEndInTimeWithValidTraces)
{
    const uint64_t seed = stress_seed();
    std::printf("stress: seed %" PRIu64 " (PELLMAR_STRESS_SEED), %ld randomised runs\n", seed, random_runs());
    std::mt19937_64 random(seed);
    for (long run = 0; run < random_runs(); ++run) {
        const RunConfig config = random_config(random);
        SCOPED_TRACE(describe_config(config) + ", seed " + std::to_string(seed) + ", run " +
                     std::to_string(run));
        run_and_check(config);
    }
}

TEST(TestPellmarSystemLimits, MoreThreadsThanTheSystemAllowsEndPromptlyWithStatusOne)
{
    // Producers without an item end at once but stay unjoined, so their
    // stacks pile up until the system refuses a thread (its memory maps or
    // thread count), well before 200,000.
    pellmar_test::ProcessOptions options;
    options.timeout = std::chrono::minutes(5);
    const auto result = pellmar_test::run_pellmar({"1", "200000", "1", "1", "1", "1"}, options);
    ASSERT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_EQ(result.err.rfind("test-pellmar: cannot start producer thread: ", 0), 0U) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    std::printf("stress: the system refused a thread after %lld ms\n",
                static_cast<long long>(result.elapsed.count()));
}

class Summary : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::printf("stress summary: runs %ld, threads %ld, items %ld, violations %ld\n", totals.runs.load(),
                    totals.threads.load(), totals.items.load(), totals.violations.load());
    }
};

const auto *const summary = ::testing::AddGlobalTestEnvironment(new Summary);

}  // namespace
