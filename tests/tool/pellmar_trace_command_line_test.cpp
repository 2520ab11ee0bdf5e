// SPDX-License-Identifier: MIT
// pellmar-trace's command line, parsed: what each verb takes.
#include "tool/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <string>
#include <vector>

namespace {

using namespace pellmar::tool;

// Hands argument lists straight to parse_command_line, without starting the program, and looks at
// which alternative of ParsedCommandLine comes back. Lists that should be accepted go through
// parsed_invocation, which records a refusal as a test failure and returns an empty Invocation, so
// the caller's expectations still run. Lists that should be refused are matched against the text
// in UsageError, mostly word for word. The later tests draw on usage_table() and usage_lines(), so
// that the parser, the table and the wrapped synopsis are held to one another. No state is shared
// between tests.
Invocation parsed_invocation(const std::vector<std::string> &arguments)
{
    const ParsedCommandLine parsed = parse_command_line(arguments);
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        // ADD_FAILURE rather than FAIL or ASSERT: those return without a value, so they do not
        // compile in a function that returns an Invocation.
        ADD_FAILURE() << "refused: " << error->message;
        return {};
    }
    // Help or version as the result makes std::get throw std::bad_variant_access, which GoogleTest
    // reports as a failure of the calling test.
    return std::get<Invocation>(parsed);
}

TEST(PellmarTraceCommandLineParse, ExportTakesItsOutputWindowNumbersAndFile)
{
    // Options stand before, between and after the plain words. "-5" must be read as the value of
    // --from although it starts with a dash, and the plain words 2 1 2 4 10 20 t split into six
    // numbers and then the file.
    const Invocation invocation = parsed_invocation(
        {"export", "--from", "-5", "2", "1", "2", "4", "10", "20", "-o", "-", "--to", "30", "t"});
    EXPECT_EQ(invocation.verb, Verb::export_trace);
    EXPECT_EQ(invocation.output_path, "-");
    EXPECT_EQ(invocation.window.from_ms, -5);
    EXPECT_EQ(invocation.window.to_ms, 30);
    // ASSERT, because the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(invocation.config);
    EXPECT_EQ(invocation.config->num_consumers, 2);
    EXPECT_EQ(invocation.input_path, "t");
}

TEST(PellmarTraceCommandLineParse, ReplayTakesItsPageWindowPartialNumbersAndFile)
{
    // --partial takes no value and --to takes exactly one, so 9 is the window's end and the six
    // numbers start at the 1 after it; the second of them, 3, is num_producers.
    const Invocation invocation = parsed_invocation(
        {"replay", "-o", "page.html", "--partial", "--to", "9", "1", "3", "3", "12", "5", "5", "steps.txt"});
    EXPECT_EQ(invocation.verb, Verb::replay);
    EXPECT_EQ(invocation.output_path, "page.html");
    EXPECT_TRUE(invocation.partial);
    EXPECT_FALSE(invocation.window.from_ms);
    EXPECT_EQ(invocation.window.to_ms, 9);
    ASSERT_TRUE(invocation.config);
    EXPECT_EQ(invocation.config->num_producers, 3);
    EXPECT_EQ(invocation.input_path, "steps.txt");
}

TEST(PellmarTraceCommandLineParse, WindowEdgesAreOptional)
{
    // An edge that is not given stays empty instead of becoming 0, which is a time a window could
    // really start at. With no file named, the input path is "-".
    const Invocation invocation = parsed_invocation({"export", "-o", "x.json"});
    EXPECT_FALSE(invocation.window.from_ms);
    EXPECT_FALSE(invocation.window.to_ms);
    EXPECT_EQ(invocation.input_path, "-");
}

TEST(PellmarTraceCommandLineParse, RunTakesTheSixNumbersAndItsOutputs)
{
    // The six numbers are kept twice: as the words given, in run_arguments, and as parsed values,
    // in config.
    const Invocation good = parsed_invocation(
        {"run", "-o", "trace", "--plot", "a.svg", "--export", "a.json", "5", "2", "3", "20", "1", "2"});
    EXPECT_EQ(good.verb, Verb::run);
    EXPECT_EQ(good.output_path, "trace");
    EXPECT_EQ(good.plot_path, "a.svg");
    EXPECT_EQ(good.export_path, "a.json");
    EXPECT_EQ(good.run_arguments, (std::vector<std::string>{"5", "2", "3", "20", "1", "2"}));
    ASSERT_TRUE(good.config);
    EXPECT_EQ(good.config->max_consumer_delay, 2);

    // Bad or missing numbers are refused here, as every verb refuses them,
    // naming the one at fault.
    for (const auto &[numbers, complaint] :
         {std::pair{std::vector<std::string>{"5", "-4", "3", "20", "1", "2"}, "producers must be"},
          std::pair{std::vector<std::string>{"1"}, "not 1 word"}, std::pair{std::vector<std::string>{}, "not 0 words"}}) {
        // The first row has the right number of words but a bad second one, so the complaint must
        // name producers. The other two rows have too few words, and the complaint must count
        // them: "1 word" but "0 words".
        std::vector<std::string> arguments{"run"};
        arguments.insert(arguments.end(), numbers.begin(), numbers.end());
        const auto parsed = pellmar::tool::parse_command_line(arguments);
        const auto *error = std::get_if<pellmar::tool::UsageError>(&parsed);
        ASSERT_NE(error, nullptr);
        EXPECT_NE(error->message.find(complaint), std::string::npos) << error->message;
    }
}

TEST(PellmarTraceCommandLineParse, DoubleDashEndsTheOptions)
{
    // Without the "--" a word with a leading dash would be looked up as an option.
    const Invocation invocation = parsed_invocation({"check", "--", "-odd-name"});
    EXPECT_EQ(invocation.input_path, "-odd-name");
}

TEST(PellmarTraceCommandLineParse, HelpAndVersion)
{
    EXPECT_TRUE(std::holds_alternative<HelpWanted>(parse_command_line({"--help"})));
    // --help counts after a verb and its options too. --version does not: the refusal table below
    // expects "check --version" to be an unknown option.
    EXPECT_TRUE(std::holds_alternative<HelpWanted>(parse_command_line({"export", "-o", "x", "--help"})));
    EXPECT_TRUE(std::holds_alternative<VersionWanted>(parse_command_line({"--version"})));
}

// One row of the refusal table. The name becomes part of the test's name, so it must be unique in
// the table and hold only letters, digits and underscores. The message is compared whole, so a
// reworded complaint has to be changed here as well.
struct Refusal {
    const char *name;
    std::vector<std::string> arguments;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal;
// otherwise a failure shows the parameter as raw bytes.
void PrintTo(const Refusal &c, std::ostream *out)
{
    *out << c.name;
}

class PellmarTraceCommandLineParseRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PellmarTraceCommandLineParseRefusal, NamesWhatIsWrong)
{
    const ParsedCommandLine parsed = parse_command_line(GetParam().arguments);
    const auto *error = std::get_if<UsageError>(&parsed);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, GetParam().message);
}

// In a sweep list each value is judged alone: "1,0,2" is refused for "0" and "1,,2" for the empty
// text between the commas. "4," is a list of one value, so "10," with "4," makes two lists, and
// gets the same message as no list at all. The lambda at the end names each case after its row
// instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Table, PellmarTraceCommandLineParseRefusal,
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
        Refusal{"VersionIsNotAVerb", {"check", "--version"}, "unknown option \"--version\""},
        Refusal{"SweepBadNumber",
                {"sweep", "10", "1,2", "x", "20", "2", "2"},
                "consumers must be a whole number from 1 to 2147483647, not \"x\""},
        Refusal{"SweepBadValueInTheList",
                {"sweep", "10", "1,0,2", "4", "20", "2", "2"},
                "producers must be a whole number from 1 to 2147483647, not \"0\""},
        Refusal{"SweepEmptyValueInTheList",
                {"sweep", "10", "4", "4", "20", "1,,2", "2"},
                "producer_delay must be a whole number from 1 to 2147483647, not \"\""},
        Refusal{
            "SweepValueTwice", {"sweep", "10", "4", "4", "20", "2", "3,1,3"}, "consumer_delay lists 3 twice"},
        Refusal{"SweepWithoutList",
                {"sweep", "10", "4", "4", "20", "2", "2"},
                "exactly one of the six numbers must be a comma list of the values to run (\"4,\" for one "
                "value)"},
        Refusal{"SweepWithTwoLists",
                {"sweep", "10,", "4,", "4", "20", "2", "2"},
                "exactly one of the six numbers must be a comma list of the values to run (\"4,\" for one "
                "value)"},
        Refusal{"SweepTooFewWords",
                {"sweep", "10", "4,", "4", "20", "2"},
                "sweep takes the six numbers of test-pellmar, one of them a comma list, not 5 words"},
        Refusal{"SweepRepeatZero",
                {"sweep", "--repeat", "0", "10", "4,", "4", "20", "2", "2"},
                "--repeat needs a whole number from 1 to 1000, not \"0\""},
        Refusal{"SweepRepeatTooMany",
                {"sweep", "--repeat", "1001", "10", "4,", "4", "20", "2", "2"},
                "--repeat needs a whole number from 1 to 1000, not \"1001\""},
        Refusal{"SweepCommandsWithoutDirectory",
                {"sweep", "--commands", "10", "4,", "4", "20", "2", "2"},
                "--commands needs -o DIR, where the runs write their traces"},
        Refusal{"SweepCommandsWithJson",
                {"sweep", "--commands", "-o", "d", "--json", "10", "4,", "4", "20", "2", "2"},
                "--commands only prints the commands: no --traces, --plot or --json with it"},
        Refusal{"SweepTracesWithDirectory",
                {"sweep", "--traces", "t", "-o", "d", "10", "4,", "4", "20", "2", "2"},
                "--traces reads the traces in DIR: no -o with it"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

}  // namespace

namespace {

// Every option in the table, offered to every verb: the verbs whose usage
// lines show it know it, the others call it unknown.
TEST(PellmarTraceCommandLineParse, EachVerbTakesTheOptionsOfItsUsageLinesAndNoOthers)
{
    // A made-up spelling, so that every verb is also offered an option it must refuse.
    std::vector<std::string> spellings{"--bogus"};
    for (const UsageLine &line : usage_table()) {
        for (const OptionSpec &option : line.options) {
            spellings.emplace_back(option.spelling);
        }
    }
    for (const UsageLine &line : usage_table()) {
        for (const std::string &spelling : spellings) {
            // A verb may have several usage lines, so an option counts as shown when any line of
            // the same verb has it, not just the current one.
            const bool shown = std::any_of(usage_table().begin(), usage_table().end(), [&](const UsageLine &other) {
                return other.verb == line.verb &&
                       std::any_of(other.options.begin(), other.options.end(),
                                   [&](const OptionSpec &option) { return option.spelling == spelling; });
            });
            const ParsedCommandLine parsed = parse_command_line({std::string(line.name), spelling});
            const auto *error = std::get_if<UsageError>(&parsed);
            // The verb gets nothing but the option, so a known option may well be refused for
            // another reason, such as a missing value. Only the exact "unknown option" text tells
            // the two apart.
            const bool unknown = error != nullptr && error->message == "unknown option \"" + spelling + "\"";
            // Checks both directions: an option shown but not parsed fails, and so does one parsed
            // but not shown.
            EXPECT_EQ(unknown, !shown) << line.name << " " << spelling;
        }
    }
}

TEST(PellmarTraceCommandLineParse, AnOptionWithoutItsValueIsNamed)
{
    // The wording depends on the verb: a missing value of -o is "a file name" for plot and ideal,
    // but "a value" for sweep. An empty value, as in plot -o "", counts as no -o at all.
    for (const auto &[arguments, message] :
         {std::pair{std::vector<std::string>{"plot", "-o"}, "-o needs a file name"},
          std::pair{std::vector<std::string>{"ideal", "-o"}, "-o needs a file name"},
          std::pair{std::vector<std::string>{"plot", "-o", "x", "--from"}, "--from needs a value"},
          std::pair{std::vector<std::string>{"sweep", "-o"}, "-o needs a value"},
          std::pair{std::vector<std::string>{"sweep", "--repeat"}, "--repeat needs a value"},
          std::pair{std::vector<std::string>{"plot"}, "plot needs -o OUT.svg"},
          std::pair{std::vector<std::string>{"plot", "-o", ""}, "plot needs -o OUT.svg"},
          std::pair{std::vector<std::string>{"replay", "x.txt"}, "replay needs -o PAGE.html"},
          std::pair{std::vector<std::string>{"replay", "-o", "p", "--steps"}, "unknown option \"--steps\""}}) {
        const ParsedCommandLine parsed = parse_command_line(arguments);
        const auto *error = std::get_if<UsageError>(&parsed);
        ASSERT_NE(error, nullptr) << message;
        EXPECT_EQ(error->message, message);
    }
}

TEST(PellmarTraceCommandLineParse, HelpBeforeTheDoubleDashOnly)
{
    EXPECT_TRUE(std::holds_alternative<HelpWanted>(parse_command_line({"sweep", "-h", "1"})));
    // --help wins even in the place where -o expects its value.
    EXPECT_TRUE(std::holds_alternative<HelpWanted>(parse_command_line({"export", "-o", "--help"})));
    EXPECT_EQ(parsed_invocation({"check", "--", "--help"}).input_path, "--help");
}

TEST(PellmarTraceCommandLineParse, SweepOptionsGoIntoItsOwnSettings)
{
    const Invocation invocation = parsed_invocation(
        {"sweep", "--repeat", "2", "--plot", "c.svg", "--json", "-o", "d", "10", "1,2", "4", "20", "2", "2"});
    ASSERT_TRUE(invocation.sweep);
    EXPECT_EQ(invocation.sweep->repeat, 2);
    EXPECT_EQ(invocation.sweep->plot_path, "c.svg");
    EXPECT_TRUE(invocation.sweep->json);
    EXPECT_EQ(invocation.sweep->directory, "d");
    EXPECT_EQ(invocation.sweep->values, (std::vector<int32_t>{1, 2}));
    // For sweep, -o and --json land in the sweep settings only; the general fields of the same
    // purpose keep their defaults.
    EXPECT_TRUE(invocation.output_path.empty());
    EXPECT_FALSE(invocation.json);
}

// The synopsis is the usage lines, each wrapped under its verb's first
// argument, no line wider than an 80-column terminal takes.
TEST(PellmarTraceCommandLineParse, SynopsisWrapsTheUsageLines)
{
    std::istringstream synopsis(synopsis_text());
    std::vector<std::string> unwrapped;
    std::size_t indent = 0;
    for (std::string line; std::getline(synopsis, line);) {
        EXPECT_LE(line.size(), 79U) << line;
        const std::size_t text = line.find_first_not_of(' ');
        // "usage: " is 7 characters wide and later usage lines are indented by 7 blanks, so text
        // at column 7 starts a new usage line and substr(7) drops either prefix.
        if (line.starts_with("usage: ") || text == 7) {
            unwrapped.push_back(line.substr(7));
            // The column of the first argument, found by skipping the program's name and the verb:
            // in "usage: prog verb --a" the blanks after them are at 11 and 16, so continuations
            // must start at 17.
            indent = line.find(' ', line.find(' ', 7) + 1) + 1;
        } else {
            ASSERT_FALSE(unwrapped.empty());
            EXPECT_EQ(text, indent) << line;
            // Joined with one blank, so the result equals the usage line only if the wrapping
            // replaced a single blank.
            unwrapped.back() += " " + line.substr(text);
        }
    }
    EXPECT_EQ(unwrapped, usage_lines());
    EXPECT_TRUE(help_text("man pellmar-trace").starts_with(synopsis_text()));
}

}  // namespace
