// SPDX-License-Identifier: MIT
// The workers' delays: exact 64-bit lengths, slept in full despite signals.
#include "driver/delay.h"

#include "support/bounded_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

using namespace std::chrono_literals;

struct DelayCase {
    int draw;
    int32_t bound_ms;
    int64_t microseconds;
};

void PrintTo(const DelayCase &c, std::ostream *out)
{
    *out << "draw " << c.draw << " bound " << c.bound_ms;
}

class TestPellmarItemDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(TestPellmarItemDelay, IsOneToTheBoundInWholeMilliseconds)
{
    const DelayCase c = GetParam();
    EXPECT_EQ(item_delay_microseconds(c.draw, c.bound_ms), c.microseconds);
}

INSTANTIATE_TEST_SUITE_P(Table, TestPellmarItemDelay,
                         ::testing::Values(DelayCase{0, 1, 1000}, DelayCase{RAND_MAX, 1, 1000},
                                           DelayCase{1804289383, 100, 84000}, DelayCase{99, 100, 100000},
                                           // past 2^32 microseconds, where a 32-bit count would wrap
                                           DelayCase{4294, 4295, 4295000},
                                           DelayCase{INT_MAX - 1, INT_MAX, 2147483647000LL},
                                           DelayCase{INT_MAX, INT_MAX, 1000}),
                         [](const auto &case_info) {
                             return "Draw" + std::to_string(case_info.param.draw) + "_Bound" +
                                    std::to_string(case_info.param.bound_ms);
                         });

extern "C" void ignore_signal(int /*signal*/) {}

TEST(TestPellmarSleepInFull, LastsItsWholeLengthThoughSignalsInterruptIt)
{
    // A handler without SA_RESTART makes every signal interrupt the sleep.
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    constexpr auto length = 300ms;
    std::atomic<bool> sleeping{false};
    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration slept{};
    std::thread sleeper([&] {
        sleeping.store(true);
        const auto start = std::chrono::steady_clock::now();
        sleep_in_full(std::chrono::microseconds(length).count());
        slept = std::chrono::steady_clock::now() - start;
        done.store(true);
    });
    ASSERT_TRUE(pellmar_test::wait_until([&] { return sleeping.load(); }, pellmar_test::hang_bound));
    int signals = 0;
    while (!done.load()) {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        ++signals;
        std::this_thread::sleep_for(5ms);
    }
    sleeper.join();
    EXPECT_GE(slept, length);
    EXPECT_GT(signals, 10) << "the sleep ended early, under too few signals to prove anything";
}

}  // namespace
