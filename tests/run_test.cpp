// SPDX-License-Identifier: MIT
// Whole runs of the program: every trace must pass the checker with the run's
// own six numbers.
#include "support/program.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pellmar_trace::RunConfig;

// One configuration and the label that names it in test listings and failure messages.
struct RunCase {
    const char *name;
    RunConfig config;
};

void PrintTo(const RunCase &c, std::ostream *out)
{
    *out << c.name;
}

class WholeRun : public ::testing::TestWithParam<RunCase> {};

// Runs the program with the arguments built from config, then has the checker judge its output
// against that same config. A wrong exit status stops the test before the trace is looked at, and
// a successful run must leave stderr empty.
TEST_P(WholeRun, WritesACompleteValidTraceAndSucceeds)
{
    const RunConfig config = GetParam().config;
    const auto result = pellmar_test::run_pellmar(pellmar_test::arguments_of(config));
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_EQ(result.err, "");
    const auto verdict = pellmar_trace::check_trace(result.out, config);
    EXPECT_TRUE(verdict.ok) << "line " << verdict.line_number << " \"" << verdict.line
                            << "\": " << verdict.reason;
}

// The first number is the capacity, then producers, consumers and items. In MoreProducersThanItems
// 12 producers share 5 items, so at least 7 put nothing and must still finish;
// CapacityAtLeastTheItems has 40 places for 40 items, so no put has to wait.
INSTANTIATE_TEST_SUITE_P(Configurations, WholeRun,
                         ::testing::Values(RunCase{"CapacityOneOneEach", {1, 1, 1, 50, 1, 1}},
                                           RunCase{"SampleShape", {5, 2, 3, 20, 10, 15}},
                                           RunCase{"MoreProducersThanItems", {3, 12, 2, 5, 2, 2}},
                                           RunCase{"MoreConsumersThanItems", {3, 2, 12, 5, 2, 2}},
                                           RunCase{"CapacityAtLeastTheItems", {40, 3, 3, 40, 3, 3}},
                                           RunCase{"SlowConsumersFillTheBuffer", {2, 4, 1, 30, 1, 5}},
                                           RunCase{"HundredsOfThreads", {10, 200, 200, 2000, 1, 1}}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// 4295 ms is past 2^32 microseconds: a 32-bit sleep count would wrap to ~33 ms.
TEST(WholeRunDelay, StartDelayPastThirtyTwoBitMicrosecondsIsSleptInFull)
{
    // 4295 ms is 4,295,000 microseconds, 32,704 more than 2^32 = 4,294,967,296. The other numbers
    // stay at 1, so this delay dominates the run.
    const RunConfig config{1, 1, 1, 1, 1, 4295};
    const auto result = pellmar_test::run_pellmar(pellmar_test::arguments_of(config));
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    const auto verdict = pellmar_trace::check_trace(result.out, config);
    EXPECT_TRUE(verdict.ok) << "line " << verdict.line_number << " \"" << verdict.line
                            << "\": " << verdict.reason;
}

}  // namespace
