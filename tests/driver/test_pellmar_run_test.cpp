// SPDX-License-Identifier: MIT
// Whole runs of the program: every trace must pass the checker with the run's
// own six numbers.
#include "support/bounded_wait.h"
#include "support/kept_to_processors.h"
#include "support/program.h"

#include "common/rand_sequence.h"
#include "driver/draws.h"
#include "trace/trace_check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/prctl.h>

namespace {

using pellmar::driver::draws_per_block;
using pellmar::trace::RunConfig;

struct RunCase {
    const char *name;
    RunConfig config;
};

void PrintTo(const RunCase &c, std::ostream *out)
{
    *out << c.name;
}

class TestPellmarWholeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(TestPellmarWholeRun, WritesACompleteValidTraceAndSucceeds)
{
    const RunConfig config = GetParam().config;
    const auto result = pellmar_test::run_pellmar(pellmar_test::arguments_of(config));
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_EQ(result.err, "");
    const auto verdict = pellmar::trace::check_trace(result.out, config);
    EXPECT_TRUE(verdict.ok) << "line " << verdict.lines_read << " \"" << verdict.line
                            << "\": " << verdict.reason;
}

INSTANTIATE_TEST_SUITE_P(Configurations, TestPellmarWholeRun,
                         ::testing::Values(RunCase{"CapacityOneOneEach", {1, 1, 1, 50, 1, 1}},
                                           RunCase{"SampleShape", {5, 2, 3, 20, 10, 15}},
                                           RunCase{"MoreProducersThanItems", {3, 12, 2, 5, 2, 2}},
                                           RunCase{"MoreConsumersThanItems", {3, 2, 12, 5, 2, 2}},
                                           RunCase{"CapacityAtLeastTheItems", {40, 3, 3, 40, 3, 3}},
                                           RunCase{"SlowConsumersFillTheBuffer", {2, 4, 1, 30, 1, 5}},
                                           RunCase{"HundredsOfThreads", {10, 200, 200, 2000, 1, 1}}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// 4295 ms is past 2^32 microseconds: a 32-bit sleep count would wrap to ~33 ms.
TEST(TestPellmarWholeRunDelay, StartDelayPastThirtyTwoBitMicrosecondsIsSleptInFull)
{
    const RunConfig config{1, 1, 1, 1, 1, 4295};
    const auto result = pellmar_test::run_pellmar(pellmar_test::arguments_of(config));
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    const auto verdict = pellmar::trace::check_trace(result.out, config);
    EXPECT_TRUE(verdict.ok) << "line " << verdict.lines_read << " \"" << verdict.line
                            << "\": " << verdict.reason;
}

// Each role sleeps the delays it drew, with its own bound. With one worker
// of each role the draws are known: the producer takes the first block of
// rand()'s sequence (it draws at once), the consumer the second (it draws
// only after its first item, which the producer made first). A delay of d
// ms between two lines of a worker shows as at least d ms between their
// times, which are read before and after the sleep.
struct OwnDelaysCase {
    const char *name;
    RunConfig config;
    pellmar::trace::StretchKind slept;  // the stretch that holds the sleep
    std::size_t block;                 // which block of the sequence the worker draws
    int32_t bound_ms;
};

void PrintTo(const OwnDelaysCase &c, std::ostream *out)
{
    *out << c.name;
}

class TestPellmarOwnDelays : public ::testing::TestWithParam<OwnDelaysCase> {};

struct SleptStretches {
    pellmar::trace::StretchKind kind;
    std::vector<int64_t> lengths_ms;
    void add(const pellmar::trace::Stretch &stretch)
    {
        if (stretch.kind == kind) {
            lengths_ms.push_back(stretch.end_ms - stretch.start_ms);
        }
    }
    void add(const pellmar::trace::TraceEvent &) {}
};

TEST_P(TestPellmarOwnDelays, EachItemTakesAtLeastItsDrawnDelay)
{
    const OwnDelaysCase &c = GetParam();
    const auto result = pellmar_test::run_pellmar(pellmar_test::arguments_of(c.config));
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    SleptStretches slept{c.slept, {}};
    ASSERT_TRUE(pellmar::trace::read_trace(result.out, c.config, false, slept).ok);
    ASSERT_EQ(slept.lengths_ms.size(), static_cast<std::size_t>(c.config.num_items));

    pellmar::common::RandSequence sequence;
    for (std::size_t skipped = 0; skipped < c.block * draws_per_block; ++skipped) {
        sequence.next();
    }
    for (std::size_t item = 0; item < slept.lengths_ms.size(); ++item) {
        const int64_t drawn_ms = sequence.next() % c.bound_ms + 1;
        EXPECT_GE(slept.lengths_ms[item], drawn_ms) << "item " << item + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roles, TestPellmarOwnDelays,
    ::testing::Values(
        OwnDelaysCase{
            "ProducerWithItsBound", {1, 1, 1, 30, 60, 1}, pellmar::trace::StretchKind::making_item, 0, 60},
        OwnDelaysCase{
            "ConsumerWithItsBound", {1, 1, 1, 30, 1, 60}, pellmar::trace::StretchKind::using_item, 1, 60}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// The timer slack of a process's main thread, which its workers inherit, as
// the kernel shows it (to a reader with CAP_SYS_NICE); nothing when it
// cannot be read.
std::optional<long> timer_slack_ns(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/timerslack_ns");
    long slack = -1;
    return file >> slack ? std::optional<long>(slack) : std::nullopt;
}

bool has_started_a_worker(pid_t pid)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    auto threads = std::distance(std::filesystem::directory_iterator(tasks, error), {});
    return !error && threads > 1;
}

struct SlackCase {
    const char *name;
    int32_t producers;
    int32_t consumers;
    bool fine;
};

void PrintTo(const SlackCase &c, std::ostream *out)
{
    *out << c.name;
}

class TestPellmarTimerSlack : public ::testing::TestWithParam<SlackCase> {};

// Started from a thread kept to one processor, as under `taskset -c 0`, the
// program may use that one alone, whatever the machine has: the fine slack
// for up to eight workers, for more the slack it inherits from the thread
// that starts it. A consumer's start delay of ten minutes keeps the workers
// alive until the slack is read, and the program is killed then.
TEST_P(TestPellmarTimerSlack, IsChosenForTheOneProcessorTheProgramMayUse)
{
    const SlackCase &c = GetParam();
    constexpr long inherited = 50000;  // the kernel's default, set here whatever the test was started with
    std::optional<long> slack;
    bool started = false;
    pellmar_test::ProcessOptions options;
    options.alongside = [&](pid_t pid, const std::atomic<bool> &stop) {
        // The slack is set before the first worker starts.
        started = pellmar_test::wait_until([&] { return stop.load() || has_started_a_worker(pid); },
                                           pellmar_test::hang_bound) &&
                  !stop.load();
        slack = timer_slack_ns(pid);
        kill(pid, SIGKILL);
    };
    pellmar_test::ProcessResult result;
    ASSERT_TRUE(pellmar_test::on_a_thread_kept_to(1, [&] {
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(inherited), 0UL, 0UL, 0UL);
        result = pellmar_test::run_pellmar(
            {"1", std::to_string(c.producers), std::to_string(c.consumers), "1", "1", "600000"}, options);
    })) << "sched_setaffinity failed";
    ASSERT_TRUE(started) << describe(result);
    if (!slack) {
        GTEST_SKIP() << "another process's timer slack cannot be read here (it needs CAP_SYS_NICE)";
    }
    EXPECT_EQ(*slack, c.fine ? 1 : inherited);
    EXPECT_EQ(result.signal, SIGKILL) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Workers, TestPellmarTimerSlack,
                         ::testing::Values(SlackCase{"EightGetTheFineSlack", 4, 4, true},
                                           SlackCase{"NineKeepTheInheritedOne", 5, 4, false}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

}  // namespace
