// SPDX-License-Identifier: MIT
// The workers' delays: exact 64-bit lengths, slept in full despite signals;
// the timer slack chosen by the processors the process may run on.
#include "driver/delay.h"

#include "support/bounded_wait.h"
#include "support/kept_to_processors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/prctl.h>

namespace {

using pellmar::driver::fine_slack_workers_per_processor;
using pellmar::driver::fine_timer_slack_suits;
using pellmar::driver::item_delay_microseconds;
using pellmar::driver::sleep_in_full;
using pellmar::driver::usable_processors;
using pellmar::driver::use_fine_timer_slack_for;
using namespace std::chrono_literals;
using pellmar_test::on_a_thread_kept_to;

// Checks how long a worker's delay is, that the sleep lasts that long, and when the one-nanosecond
// timer slack is used. Tables of cases drive the two pure calculations, delay length and slack
// choice. The other tests act on real threads: one is signalled while it sleeps, others are
// confined to one or two processors and asked what they see.
struct DelayCase {
    int draw;
    int32_t bound_ms;
    int64_t microseconds;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DelayCase; without it a failure would show the raw bytes.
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

// Each expected value is the draw modulo the bound, plus one, in milliseconds: 1804289383 modulo
// 100 is 83, which gives 84 ms or 84000 microseconds. A draw equal to the bound wraps to 0 and so
// to 1 ms, as in the last case.
INSTANTIATE_TEST_SUITE_P(Table, TestPellmarItemDelay,
                         ::testing::Values(DelayCase{0, 1, 1000}, DelayCase{RAND_MAX, 1, 1000},
                                           DelayCase{1804289383, 100, 84000}, DelayCase{99, 100, 100000},
                                           // past 2^32 microseconds, where a 32-bit count would wrap
                                           DelayCase{4294, 4295, 4295000},
                                           DelayCase{INT_MAX - 1, INT_MAX, 2147483647000LL},
                                           DelayCase{INT_MAX, INT_MAX, 1000}),
                         [](const auto &case_info) {
                             // GoogleTest needs unique names of letters, digits and underscores,
                             // so no two cases may share both numbers and neither may be negative.
                             return "Draw" + std::to_string(case_info.param.draw) + "_Bound" +
                                    std::to_string(case_info.param.bound_ms);
                         });

extern "C" void ignore_signal(int /*signal*/) {}

TEST(TestPellmarSleepInFull, LastsItsWholeLengthThoughSignalsInterruptIt)
{
    // A handler without SA_RESTART makes every signal interrupt the sleep.
    struct sigaction action {};
    // Installed before the thread starts, because the default action of SIGUSR1 would end the
    // whole test process.
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    constexpr auto length = 300ms;
    std::atomic<bool> sleeping{false};
    std::atomic<bool> done{false};
    // A plain variable is enough: the sleeper writes it, and it is read here only after join().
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
    // About one signal every 5 ms, so some 60 in a full 300 ms sleep. The thread is joined only
    // after the loop, which keeps its handle valid for pthread_kill.
    while (!done.load()) {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        ++signals;
        std::this_thread::sleep_for(5ms);
    }
    sleeper.join();
    EXPECT_GE(slept, length);
    EXPECT_GT(signals, 10) << "the sleep ended early, under too few signals to prove anything";
}

// The workers are both roles together, hence 64 bits: two counts of INT32_MAX add up to
// 4294967294.
struct SlackCase {
    int64_t workers;
    int64_t processors;
    bool fine;
};

void PrintTo(const SlackCase &c, std::ostream *out)
{
    *out << c.workers << " workers on " << c.processors << " processors";
}

class TestPellmarFineTimerSlack : public ::testing::TestWithParam<SlackCase> {};

TEST_P(TestPellmarFineTimerSlack, OnlyForUpToEightWorkersAProcessor)
{
    const SlackCase c = GetParam();
    EXPECT_EQ(fine_timer_slack_suits(c.workers, c.processors), c.fine);
}

// The cases sit on both sides of the limit: 15 processors allow 15 * 8 = 120 workers, so 120 is
// fine and 121 is not.
INSTANTIATE_TEST_SUITE_P(Table, TestPellmarFineTimerSlack,
                         ::testing::Values(SlackCase{2, 1, true}, SlackCase{8, 1, true},
                                           SlackCase{9, 1, false}, SlackCase{16, 2, true},
                                           SlackCase{17, 2, false},
                                           // 20 + 20 workers: fine on 15 processors, not under taskset -c 0,1
                                           SlackCase{40, 15, true}, SlackCase{40, 2, false},
                                           SlackCase{120, 15, true}, SlackCase{121, 15, false},
                                           SlackCase{int64_t{INT32_MAX} * 2, 15, false}),
                         [](const auto &case_info) {
                             return std::to_string(case_info.param.workers) + "WorkersOn" +
                                    std::to_string(case_info.param.processors);
                         });

TEST(TestPellmarUsableProcessors, AreThoseOfTheAffinityMaskNotTheMachines)
{
    int64_t counted = 0;
    ASSERT_TRUE(on_a_thread_kept_to(1, [&] { counted = usable_processors(); })) << "sched_setaffinity failed";
    EXPECT_EQ(counted, 1);
    if (on_a_thread_kept_to(2, [&] { counted = usable_processors(); })) {  // a mask of one has no second
        EXPECT_EQ(counted, 2);
    }
}

// The slack is the calling thread's, so the decision shows in it.
TEST(TestPellmarFineTimerSlackOfTheProcess, IsChosenForTheProcessorsTheProcessMayUse)
{
    constexpr int kernel_default_ns = 50000;
    // prctl also returns -1 when it fails, so a failed read matches neither expected value.
    int many = -1;
    int few = -1;
    ASSERT_TRUE(on_a_thread_kept_to(1, [&] {
        // Sets a known starting value, which the call with too many workers must leave alone; that
        // call therefore comes before the one that changes the slack. The casts matter because
        // prctl is variadic and takes its arguments as unsigned long.
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(kernel_default_ns), 0UL, 0UL, 0UL);
        use_fine_timer_slack_for(fine_slack_workers_per_processor + 1);  // too many for one processor
        many = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
        use_fine_timer_slack_for(fine_slack_workers_per_processor);
        few = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    })) << "sched_setaffinity failed";
    EXPECT_EQ(many, kernel_default_ns) << "the fine slack was chosen as if for all the machine's processors";
    EXPECT_EQ(few, 1);
}

}  // namespace
