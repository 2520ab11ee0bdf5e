// SPDX-License-Identifier: MIT
// The program's command line: what it accepts, what it refuses and how.
#include "support/argument_cases.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pellmar_test::ArgumentText;
using pellmar_test::run_pellmar;
using pellmar_test::usage_text;

// Good arguments that make a quick run: 1 1 1 1 1 1.
std::vector<std::string> quick_run()
{
    return {"1", "1", "1", "1", "1", "1"};
}

// A refusal is exit status 1, the usage text on the error stream and nothing on standard output.
// The whole text is compared, so a usage text printed twice fails as surely as a missing one.
void expect_refused(const pellmar_test::ProcessResult &result)
{
    EXPECT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_EQ(result.err, usage_text);
    EXPECT_EQ(result.out, "");
}

struct RefusedAt {
    ArgumentText argument;
    std::size_t position;  // 1..6
};

// An argument case without a value is a text the program must refuse. Each becomes three cases,
// put in as the first, fourth and sixth argument, so one refused text gives positions 1, 4 and 6.
std::vector<RefusedAt> refused_cases()
{
    std::vector<RefusedAt> cases;
    for (const auto &argument : pellmar_test::argument_cases()) {
        if (!argument.value) {
            for (const std::size_t position : {1U, 4U, 6U}) {
                cases.push_back({argument, position});
            }
        }
    }
    return cases;
}

// GoogleTest finds this by the type's namespace and uses it to show the parameter in its messages.
void PrintTo(const RefusedAt &c, std::ostream *out)
{
    *out << '"' << c.argument.text << "\" at " << c.position;
}

class TestPellmarRefusedArgument : public ::testing::TestWithParam<RefusedAt> {};

TEST_P(TestPellmarRefusedArgument, GivesTheUsageTextAndStatusOne)
{
    auto arguments = quick_run();
    // Positions count from 1 and the vector from 0: position 4 replaces arguments[3], the item
    // count. The other five stay good, so the refusal can only come from this one.
    arguments[GetParam().position - 1] = GetParam().argument.text;
    expect_refused(run_pellmar(arguments));
}

INSTANTIATE_TEST_SUITE_P(Table, TestPellmarRefusedArgument, ::testing::ValuesIn(refused_cases()),
                         [](const auto &case_info) {
                             // The position is part of the name because each label comes three
                             // times and GoogleTest needs unique names.
                             return std::string(case_info.param.argument.label) + "_At" +
                                    std::to_string(case_info.param.position);
                         });

std::vector<ArgumentText> accepted_cases()
{
    std::vector<ArgumentText> cases;
    for (const auto &argument : pellmar_test::argument_cases()) {
        if (argument.value && *argument.value <= 12) {  // small enough to serve as the item count
            cases.push_back(argument);
        }
    }
    return cases;
}

class TestPellmarAcceptedArgument : public ::testing::TestWithParam<ArgumentText> {};

TEST_P(TestPellmarAcceptedArgument, IsReadAsItsValue)
{
    // As the item count, the value read shows in the trace's number of lines.
    auto arguments = quick_run();
    arguments[3] = GetParam().text;
    const auto result = run_pellmar(arguments);
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    // The expected value stands fourth here, as the text did among the arguments, so a text read
    // as another number fails the check.
    const pellmar::trace::RunConfig config{1, 1, 1, *GetParam().value, 1, 1};
    const auto verdict = pellmar::trace::check_trace(result.out, config);
    EXPECT_TRUE(verdict.ok) << verdict.lines_read << ": " << verdict.reason;
}

INSTANTIATE_TEST_SUITE_P(Table, TestPellmarAcceptedArgument, ::testing::ValuesIn(accepted_cases()),
                         [](const auto &case_info) { return std::string(case_info.param.label); });

TEST(TestPellmarCommandLine, TooFewArgumentsGiveTheUsageText)
{
    // Runs with 0 to 5 arguments, cut from the end; the scoped trace tells which count failed.
    for (std::size_t given = 0; given < 6; ++given) {
        SCOPED_TRACE(std::to_string(given) + " arguments");
        auto arguments = quick_run();
        arguments.resize(given);
        expect_refused(run_pellmar(arguments));
    }
}

TEST(TestPellmarCommandLine, TwoBadArgumentsGiveOneUsageText)
{
    // The second and fourth are bad. Stopping at the first or reading on must look the same from
    // outside.
    expect_refused(run_pellmar({"1", "x", "1", "0", "1", "1"}));
}

TEST(TestPellmarCommandLine, ArgumentsAfterTheSixthAreIgnored)
{
    const auto result = run_pellmar({"1", "1", "1", "3", "1", "1", "junk", "-5", ""});
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_EQ(result.err, "");
    const auto verdict = pellmar::trace::check_trace(result.out, pellmar::trace::RunConfig{1, 1, 1, 3, 1, 1});
    EXPECT_TRUE(verdict.ok) << verdict.lines_read << ": " << verdict.reason;
}

TEST(TestPellmarCommandLine, LargestCapacityIsAccepted)
{
    // The largest int32_t as capacity, with only five items so that the run stays short.
    const auto result = run_pellmar({"2147483647", "2", "2", "5", "1", "1"});
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_TRUE(
        pellmar::trace::check_trace(result.out, pellmar::trace::RunConfig{2147483647, 2, 2, 5, 1, 1}).ok);
}

TEST(TestPellmarCommandLine, UsageTextIsTheExactNinetySevenBytes)
{
    const auto result = run_pellmar({});
    EXPECT_EQ(result.err.size(), 97U);
    // Spelled out instead of using usage_text, so a mistake in that shared constant shows here.
    EXPECT_EQ(result.err,
              "parameters:\n\tbuffsize\n\tproducers\n\tconsumers\n\titems\n\tproducer_delay "
              "(msec)\n\tconsumer_delay (msec)\n");
}

}  // namespace
