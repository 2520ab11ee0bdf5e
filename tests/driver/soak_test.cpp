// SPDX-License-Identifier: MIT
// Soak: many seeded random configurations, up to 2,000 threads of each role,
// each run bounded by a time computed from its configuration and its trace
// checked with its own six numbers. Ends with a one-line summary, with the
// run that came nearest its bound. Items stay few where threads are many,
// so that the whole fits a machine of two processors.
//
//   PELLMAR_SOAK_SEED=n   seed of the configurations (printed)
//   PELLMAR_SOAK_RUNS=n   how many (default 200)
#include "support/checked_runs.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using pellmar::trace::RunConfig;

uint64_t soak_seed()
{
    const char *given = std::getenv("PELLMAR_SOAK_SEED");  // NOLINT(concurrency-mt-unsafe): one thread
    return given != nullptr ? std::strtoull(given, nullptr, 10) : 20261222;
}

long soak_runs()
{
    const char *given = std::getenv("PELLMAR_SOAK_RUNS");  // NOLINT(concurrency-mt-unsafe): one thread
    return given != nullptr ? std::strtol(given, nullptr, 10) : 200;
}

RunConfig soak_config(std::mt19937_64 &random)
{
    RunConfig c{};
    c.num_producers = pellmar_test::log_uniform(random, 2000);
    c.num_consumers = pellmar_test::log_uniform(random, 2000);
    // A few items per thread at most where threads are many: contention and
    // start-up, not length.
    const int32_t most_items = std::max<int32_t>(1000, 2 * std::max(c.num_producers, c.num_consumers));
    c.num_items = pellmar_test::log_uniform(random, std::min<int32_t>(5000, most_items));
    c.buffer_size = pellmar_test::log_uniform(random, 2 * c.num_items);  // 1 to more than the items
    std::uniform_int_distribution<int32_t> delay(1, 3);
    c.max_producer_delay = delay(random);
    c.max_consumer_delay = delay(random);
    return c;
}

TEST(TestPellmarSoak, SeededRandomRunsEndInTimeWithValidTraces)
{
    pellmar_test::RunTotals totals;
    const uint64_t seed = soak_seed();
    std::printf("soak: seed %" PRIu64 " (PELLMAR_SOAK_SEED), %ld runs (PELLMAR_SOAK_RUNS)\n", seed,
                soak_runs());
    std::fflush(stdout);
    std::mt19937_64 random(seed);
    for (long run = 0; run < soak_runs(); ++run) {
        const RunConfig config = soak_config(random);
        SCOPED_TRACE(pellmar_test::describe_config(config) + ", seed " + std::to_string(seed) + ", run " +
                     std::to_string(run));
        pellmar_test::run_and_check(config, totals);
        if ((run + 1) % 50 == 0) {
            std::printf("soak: %ld of %ld runs\n", run + 1, soak_runs());
            std::fflush(stdout);
        }
    }
    std::printf(
        "soak summary: runs %ld, threads %ld, items %ld, violations %ld; slowest against its bound: %s\n",
        totals.runs.load(), totals.threads.load(), totals.items.load(), totals.violations.load(),
        totals.slowest.c_str());
    EXPECT_EQ(totals.runs.load(), soak_runs());
}

}  // namespace
