// SPDX-License-Identifier: MIT
// pellmar-trace's command line, parsed: what each verb takes.
#include "trace/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pellmar_trace;

// Feeds word lists to the parser and checks which alternative of its result comes back: an
// invocation with its fields filled in, a wish for help or the version, or a usage error. Tests of
// accepted command lines go through this helper, which records a failure and returns an empty
// invocation on a refusal, so the caller's own checks still run. Refusals are mostly held in a
// table, compared by their whole message.
Invocation parsed_invocation(const std::vector<std::string> &arguments)
{
    const ParsedCommandLine parsed = parse_command_line(arguments);
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        ADD_FAILURE() << "refused: " << error->message;
        return {};
    }
    return std::get<Invocation>(parsed);
}

TEST(TraceCommandLine, ExportTakesItsOutputWindowNumbersAndFile)
{
    // Options stand before, between and after the numbers, and the values \"-5\" and \"-\" begin
    // with a dash yet are taken as values. The six numbers are picked out of the rest, which
    // leaves \"t\" as the input.
    const Invocation invocation = parsed_invocation(
        {"export", "--from", "-5", "2", "1", "2", "4", "10", "20", "-o", "-", "--to", "30", "t"});
    EXPECT_EQ(invocation.verb, Verb::export_trace);
    EXPECT_EQ(invocation.output_path, "-");
    EXPECT_EQ(invocation.window.from_ms, -5);
    EXPECT_EQ(invocation.window.to_ms, 30);
    ASSERT_TRUE(invocation.config);
    // The third of the six numbers.
    EXPECT_EQ(invocation.config->num_consumers, 2);
    EXPECT_EQ(invocation.input_path, "t");
}

TEST(TraceCommandLine, WindowEdgesAreOptional)
{
    const Invocation invocation = parsed_invocation({"export", "-o", "x.json"});
    EXPECT_FALSE(invocation.window.from_ms);
    EXPECT_FALSE(invocation.window.to_ms);
    // With no file named, the input path falls back to \"-\".
    EXPECT_EQ(invocation.input_path, "-");
}

TEST(TraceCommandLine, RunTakesTheSixNumbersAndItsOutputs)
{
    const Invocation good = parsed_invocation(
        {"run", "-o", "trace", "--plot", "a.svg", "--export", "a.json", "5", "2", "3", "20", "1", "2"});
    EXPECT_EQ(good.verb, Verb::run);
    EXPECT_EQ(good.output_path, "trace");
    EXPECT_EQ(good.plot_path, "a.svg");
    EXPECT_EQ(good.export_path, "a.json");
    // The numbers are kept as the words given, in order, besides being parsed into the config.
    EXPECT_EQ(good.run_arguments, (std::vector<std::string>{"5", "2", "3", "20", "1", "2"}));
    ASSERT_TRUE(good.config);
    // The sixth number, the last word on the line.
    EXPECT_EQ(good.config->max_consumer_delay, 2);

    // Bad or missing numbers are refused here, as every verb refuses them,
    // naming the one at fault.
    for (const auto &[numbers, complaint] :
         {std::pair{std::vector<std::string>{"5", "-4", "3", "20", "1", "2"}, "producers must be"},
          std::pair{std::vector<std::string>{"1"}, "not 1 word"}, std::pair{std::vector<std::string>{}, "not 0 words"}}) {
        // The verb is not counted among the words: with nothing after it the complaint says 0.
        std::vector<std::string> arguments{"run"};
        arguments.insert(arguments.end(), numbers.begin(), numbers.end());
        const auto parsed = pellmar_trace::parse_command_line(arguments);
        const auto *error = std::get_if<pellmar_trace::UsageError>(&parsed);
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(error, nullptr);
        EXPECT_NE(error->message.find(complaint), std::string::npos) << error->message;
    }
}

TEST(TraceCommandLine, DoubleDashEndsTheOptions)
{
    const Invocation invocation = parsed_invocation({"check", "--", "-odd-name"});
    // Without the double dash, a word that begins with a dash could be read as an option.
    EXPECT_EQ(invocation.input_path, "-odd-name");
}

TEST(TraceCommandLine, HelpAndVersion)
{
    EXPECT_TRUE(std::holds_alternative<HelpWanted>(parse_command_line({"--help"})));
    // Help is granted even after a verb and its complete options.
    EXPECT_TRUE(std::holds_alternative<HelpWanted>(parse_command_line({"export", "-o", "x", "--help"})));
    EXPECT_TRUE(std::holds_alternative<VersionWanted>(parse_command_line({"--version"})));
}

// One row of the table: the words to parse and the exact message they must bring. The name becomes
// part of the test's name.
struct Refusal {
    const char *name;
    std::vector<std::string> arguments;
    std::string message;
};

// Found by the test library through the argument's namespace, so a failing row is shown by its
// name instead of its raw bytes.
void PrintTo(const Refusal &c, std::ostream *out)
{
    *out << c.name;
}

class TraceCommandLineRefusal : public ::testing::TestWithParam<Refusal> {};

// Runs once for each row; a command line that is accepted, or answered with help or the version,
// fails at the null check.
TEST_P(TraceCommandLineRefusal, NamesWhatIsWrong)
{
    const ParsedCommandLine parsed = parse_command_line(GetParam().arguments);
    const auto *error = std::get_if<UsageError>(&parsed);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, GetParam().message);
}

// The last argument turns each row into a test name, so names must be unique and hold no spaces or
// dashes. The rows also pin that an option known to one verb is unknown to another, as with --from
// given to stats.
INSTANTIATE_TEST_SUITE_P(
    Table, TraceCommandLineRefusal,
    ::testing::Values(
        Refusal{"ExportWithoutOutput", {"export"}, "export needs -o OUT.json"},
        Refusal{"WindowBackwards",
                {"export", "-o", "x", "--from", "10", "--to", "9"},
                "--from 10 is after --to 9"},
        Refusal{"WindowNotANumber",
                {"export", "-o", "x", "--to", "1e3"},
                "--to needs a time in whole ms, not \"1e3\""},
        Refusal{"WindowBeyond64Bits",
                {"export", "-o", "x", "--from", "99999999999999999999"},
                "--from needs a time in whole ms, not \"99999999999999999999\""},
        Refusal{"WindowIsForExport", {"stats", "--from", "1"}, "unknown option \"--from\""},
        Refusal{"PlotOptionIsForRun", {"export", "-o", "x", "--plot", "y"}, "unknown option \"--plot\""},
        Refusal{"RunWithTooManyWords",
                {"run", "1", "1", "1", "1", "1", "1", "extra"},
                "run takes the six numbers of test-pellmar, not 7 words"},
        Refusal{"RunOptionWithoutValue", {"run", "--export"}, "--export needs a value"},
        Refusal{"VersionIsNotAVerb", {"check", "--version"}, "unknown option \"--version\""}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

}  // namespace
