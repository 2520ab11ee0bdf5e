// SPDX-License-Identifier: MIT
// Faults while the program runs: stopped and continued, its reader gone,
// and no room for its threads.
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using pellmar::trace::RunConfig;
using pellmar_test::ProcessOptions;
using pellmar_test::run_pellmar;
using namespace std::chrono_literals;

TEST(TestPellmarFaults, StopAndContinueBurstsLeaveACompleteValidTrace)
{
    // As a user pressing Ctrl-Z and typing fg, again and again during the run.
    const RunConfig config{3, 8, 8, 3000, 2, 2};
    int bursts = 0;
    ProcessOptions options;
    options.alongside = [&](pid_t pid, const std::atomic<bool> &stop) {
        while (!stop.load()) {
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(15ms);
            kill(pid, SIGCONT);  // always, so the child is never left stopped
            ++bursts;
            std::this_thread::sleep_for(15ms);
        }
    };
    const auto result = run_pellmar(pellmar_test::arguments_of(config), options);
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_GT(bursts, 5) << "the run ended before it was stopped often enough to prove anything";
    std::printf("faults: %d stop/continue bursts during one run\n", bursts);
    const auto verdict = pellmar::trace::check_trace(result.out, config);
    EXPECT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
}

TEST(TestPellmarFaults, ReaderThatLeavesAfterOneLineEndsTheRunBySigpipe)
{
    // Like `test-pellmar ... | head -n 1`. Unended, this run would take
    // minutes; it must end at its next write instead.
    ProcessOptions options;
    options.close_stdout_after_lines = 1;
    options.timeout = 60s;
    const auto result = run_pellmar({"1", "1", "1", "200000", "1", "1"}, options);
    EXPECT_FALSE(result.timed_out) << describe(result);
    EXPECT_EQ(result.signal, SIGPIPE) << describe(result);
}

TEST(TestPellmarFaults, NoRoomForTheThreadsEndsWithStatusOneAndOneLine)
{
    if (pellmar_test::built_with_sanitizer) {
        GTEST_SKIP() << "a sanitizer cannot run under an address-space limit";
    }
    // 1 GiB of address space holds about a hundred 8 MiB thread stacks;
    // producers that never get an item stay unjoined and keep theirs.
    ProcessOptions options;
    options.address_space_limit = rlim_t{1} << 30;
    options.timeout = 60s;
    const auto result = run_pellmar({"1", "2000", "2000", "1", "1", "1"}, options);
    ASSERT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_EQ(result.err, "test-pellmar: cannot start producer thread: Resource temporarily unavailable\n");
}

}  // namespace
