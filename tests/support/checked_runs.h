// SPDX-License-Identifier: MIT
// Runs of the program bounded by a time computed from their configuration
// and checked with their own six numbers, and the totals over them: what
// the stress and soak suites share.
#ifndef PELLMAR_TESTS_CHECKED_RUNS_H
#define PELLMAR_TESTS_CHECKED_RUNS_H

#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <string>

namespace pellmar_test {

struct RunTotals {
    std::atomic<long> runs{0};
    std::atomic<long> threads{0};
    std::atomic<long> items{0};
    std::atomic<long> violations{0};
    // The run that came nearest its bound.
    std::mutex slowest_lock;
    double slowest_share = 0;  // elapsed / bound
    std::string slowest;
};

inline std::string describe_config(const pellmar::trace::RunConfig &c)
{
    return "test-pellmar " + pellmar::common::run_numbers_text(c);
}

// What a run may take before it counts as hung: the time its delays need if
// the slower role's workers shared them perfectly, plus thread start-up,
// times a wide margin, plus three minutes: with thousands of threads on one
// lock a run on these virtual machines now and then takes many times its
// median (the kernel's futex spin locks; BENCHMARKS.md, "End to end", has
// such a run), and that is slow, not hung.
inline std::chrono::milliseconds bound_for(const pellmar::trace::RunConfig &c)
{
    const double producing = c.num_items * (c.max_producer_delay + 1) / 2.0 / c.num_producers;
    const double consuming = c.num_items * (c.max_consumer_delay + 1) / 2.0 / c.num_consumers;
    const double ideal_ms = c.max_consumer_delay + std::max(producing, consuming) + c.num_items * 0.01 +
                            (c.num_producers + c.num_consumers) * 0.2;
    return std::chrono::milliseconds(static_cast<long>(180000 + 100 * ideal_ms));
}

// Runs `config` within its bound and checks its trace, adding to `totals`.
inline void run_and_check(const pellmar::trace::RunConfig &config, RunTotals &totals)
{
    ProcessOptions options;
    options.timeout = bound_for(config);
    const auto result = run_pellmar(arguments_of(config), options);
    ++totals.runs;
    totals.threads += int64_t{config.num_producers} + config.num_consumers;
    totals.items += config.num_items;
    {
        const std::lock_guard<std::mutex> hold(totals.slowest_lock);
        const double share =
            static_cast<double>(result.elapsed.count()) / static_cast<double>(options.timeout.count());
        if (share >= totals.slowest_share) {
            totals.slowest_share = share;
            totals.slowest = describe_config(config) + ": " + std::to_string(result.elapsed.count()) +
                             " ms of its " + std::to_string(options.timeout.count()) + " ms bound";
        }
    }
    if (!result.exited_with(0)) {
        ++totals.violations;
        FAIL() << describe_config(config) << ": " << describe(result) << " (bound " << options.timeout.count()
               << " ms)";
    }
    const auto verdict = pellmar::trace::check_trace(result.out, config);
    if (!verdict.ok) {
        ++totals.violations;
        FAIL() << describe_config(config) << ": " << pellmar::trace::describe(verdict);
    }
}

// Uniform on a log scale from 1 to `most`: small and large values alike.
inline int32_t log_uniform(std::mt19937_64 &random, int32_t most)
{
    std::uniform_real_distribution<double> exponent(0, std::log(static_cast<double>(most) + 1));
    return std::clamp(static_cast<int32_t>(std::exp(exponent(random))), 1, most);
}

}  // namespace pellmar_test

#endif
