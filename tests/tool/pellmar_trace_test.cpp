// SPDX-License-Identifier: MIT
// The pellmar-trace program: its command line, real runs, bad input.
#include "support/program.h"
#include "support/synthetic_trace.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pellmar::trace::RunConfig;
using pellmar_test::ProcessOptions;
using pellmar_test::ProcessResult;
using pellmar_test::TempDir;

// Runs the program at the path in the PELLMAR_TRACE_PATH macro and hands the result back unjudged;
// each test asserts the exit status, standard output and standard error itself.
ProcessResult run_trace_tool(const std::vector<std::string> &arguments, const ProcessOptions &options = {})
{
    return pellmar_test::run_process(PELLMAR_TRACE_PATH, arguments, options);
}

// Plain substring search. An empty part is found in every text, so a table row with an empty
// fragment would check nothing.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// ---- command line -------------------------------------------------------------

TEST(PellmarTraceCommandLine, HelpGoesToStandardOutput)
{
    const auto result = run_trace_tool({"--help"});
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_TRUE(contains(result.out, "usage: pellmar-trace check"));
    // The blanks around the name pin the verb's row in the list; the bare word could also match in
    // running text.
    EXPECT_TRUE(contains(result.out, "  export  ")) << result.out;
    EXPECT_TRUE(contains(result.out, "  run     ")) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(PellmarTraceCommandLine, VersionIsTheProjectsVersion)
{
    const auto result = run_trace_tool({"--version"});
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    // PELLMAR_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time. The whole output is compared, so an extra line fails too.
    EXPECT_EQ(result.out, "pellmar-trace " PELLMAR_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

// One row of the table below. The name becomes the end of the test's name, so GoogleTest needs it
// unique within the table and free of blanks and punctuation.
struct BadCommandLine {
    const char *name;
    std::vector<std::string> arguments;
    // A fragment, looked for in the first line of standard error only.
    const char *complaint;
    // What follows that line: the verb's usage, or the list of verbs.
    const char *usage;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the type's namespace. Without it a failure would show the struct as raw bytes.
void PrintTo(const BadCommandLine &c, std::ostream *out)
{
    *out << c.name;
}

class PellmarTraceBadCommandLine : public ::testing::TestWithParam<BadCommandLine> {};

// One rule for every verb: the line that says what is wrong, the usage of
// that verb only (the list of verbs, without a known one), where the help is.
TEST_P(PellmarTraceBadCommandLine, GivesTheVerbsUsageOnStandardErrorAndStatusTwo)
{
    const auto result = run_trace_tool(GetParam().arguments);
    ASSERT_TRUE(result.exited_with(2)) << describe(result);
    // Without a line feed, find gives npos and the whole text becomes the first line; the substr
    // for the rest would then start past the end and throw, which fails the test.
    const std::string first_line = result.err.substr(0, result.err.find('\n'));
    EXPECT_TRUE(first_line.starts_with("pellmar-trace: ")) << result.err;
    EXPECT_TRUE(contains(first_line, GetParam().complaint)) << result.err;
    const std::string rest = result.err.substr(first_line.size() + 1);
    EXPECT_TRUE(rest.starts_with(GetParam().usage)) << result.err;
    // The leading line feed in the expected ending makes the hint start a line of its own.
    EXPECT_TRUE(rest.ends_with("\nTry 'pellmar-trace --help' for more information.\n")) << result.err;
    for (const char *other :
         {"pellmar-trace check ", "pellmar-trace run ", "pellmar-trace sweep ", "--version"}) {
        // A usage text may appear only if the row's own usage holds it. For a check row,
        // "pellmar-trace check " is let through while the run and sweep usages and --version must
        // be absent; for the rows that expect the list of verbs, all four must be.
        EXPECT_TRUE(std::string(GetParam().usage).find(other) != std::string::npos || !contains(rest, other))
            << other << " in " << result.err;
    }
    EXPECT_EQ(result.out, "");
}

// The complaints name a number by its place: the 0 in second place is the producers, the x in
// third place the consumers, the value too large for 64 bits in first place the buffsize.
// TwoPositionals gives two arguments, which are neither a single file nor six numbers.
INSTANTIATE_TEST_SUITE_P(
    Table, PellmarTraceBadCommandLine,
    ::testing::Values(
        BadCommandLine{"NoVerb", {}, "no verb", "verbs: check stats plot replay export run ideal sweep\n"},
        BadCommandLine{"UnknownVerb",
                       {"draw"},
                       "unknown verb \"draw\"",
                       "verbs: check stats plot replay export run ideal sweep\n"},
        BadCommandLine{"TwoPositionals", {"check", "1", "2"}, "six numbers", "usage: pellmar-trace check "},
        BadCommandLine{"ZeroInTheNumbers",
                       {"check", "5", "0", "3", "20", "100", "150"},
                       "producers must be a whole number",
                       "usage: pellmar-trace check "},
        BadCommandLine{"NumberBeyond64Bits",
                       {"check", "99999999999999999999", "2", "3", "20", "1", "1"},
                       "buffsize must be",
                       "usage: pellmar-trace check "},
        BadCommandLine{"PlotWithoutOutput", {"plot"}, "-o", "usage: pellmar-trace plot "},
        BadCommandLine{"OutputWithoutName", {"plot", "-o"}, "-o needs", "usage: pellmar-trace plot "},
        BadCommandLine{"JsonIsForStats",
                       {"check", "--json"},
                       "unknown option \"--json\"",
                       "usage: pellmar-trace check "},
        BadCommandLine{
            "UnknownOption", {"stats", "--bogus"}, "unknown option", "usage: pellmar-trace stats "},
        BadCommandLine{"BadNumberForRun",
                       {"run", "1", "2", "x", "4", "5", "6"},
                       "consumers must be",
                       "usage: pellmar-trace run "},
        BadCommandLine{
            "SweepWithoutNumbers", {"sweep"}, "sweep takes", "usage: pellmar-trace sweep [--repeat K]"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// ---- real runs pass -----------------------------------------------------------

class PellmarTraceOnRealRuns : public ::testing::TestWithParam<RunConfig> {};

// Records one real run in a file, then has check read the same bytes twice: by name with the run's
// numbers, and through standard input without them.
TEST_P(PellmarTraceOnRealRuns, CheckSaysOkWithAndWithoutTheNumbers)
{
    TempDir dir;
    ProcessOptions to_file;
    to_file.stdout_target = pellmar_test::StdoutTarget::file;
    to_file.stdout_path = dir.file("trace");
    const auto arguments = pellmar_test::arguments_of(GetParam());
    ASSERT_TRUE(pellmar_test::run_pellmar(arguments, to_file).exited_with(0));

    std::vector<std::string> with_numbers{"check"};
    with_numbers.insert(with_numbers.end(), arguments.begin(), arguments.end());
    // The file name goes last, after the six numbers.
    with_numbers.push_back(to_file.stdout_path);
    const auto checked = run_trace_tool(with_numbers);
    ASSERT_TRUE(checked.exited_with(0)) << describe(checked) << checked.out;
    // Each item leaves four lines: produced, adding, removing, consumed. The first configuration
    // has 20 items, so "ok: 80 lines" is expected. The count is widened to 64 bits before the
    // multiplication, so a large one cannot overflow.
    EXPECT_TRUE(contains(checked.out, "ok: " + std::to_string(4 * int64_t{GetParam().num_items}) + " lines"))
        << checked.out;

    ProcessOptions from_stdin;
    from_stdin.stdin_path = to_file.stdout_path;
    const auto piped = run_trace_tool({"check"}, from_stdin);
    ASSERT_TRUE(piped.exited_with(0)) << describe(piped) << piped.out;
}

// From an ordinary mix, through one producer and one consumer sharing a single place, to 40
// producers and 40 consumers contending for three places.
INSTANTIATE_TEST_SUITE_P(Configurations, PellmarTraceOnRealRuns,
                         ::testing::Values(RunConfig{5, 2, 3, 20, 10, 15}, RunConfig{1, 1, 1, 30, 1, 1},
                                           RunConfig{3, 40, 40, 400, 1, 2}),
                         pellmar_test::RunConfigName());

// The verdict says what was verified, in words that count right.
struct VerdictWords {
    const char *name;
    RunConfig run;
    // Kept apart from the run so that the two may differ. When empty, check gets only the file and
    // its verdict has no "consistent with" part.
    std::vector<std::string> numbers;  // given to check
    const char *verdict;
};

void PrintTo(const VerdictWords &c, std::ostream *out)
{
    *out << c.name;
}

class PellmarTraceVerdict : public ::testing::TestWithParam<VerdictWords> {};

TEST_P(PellmarTraceVerdict, SaysWhatWasVerified)
{
    TempDir dir;
    const std::string trace = dir.write("trace", pellmar_test::synthetic_trace(GetParam().run));
    std::vector<std::string> arguments{"check"};
    arguments.insert(arguments.end(), GetParam().numbers.begin(), GetParam().numbers.end());
    arguments.push_back(trace);
    const auto result = run_trace_tool(arguments);
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_EQ(result.out, GetParam().verdict);
}

// The first row pins the singular words, the others the plural "3 items" with 3 * 4 = 12 lines.
// LargerNumbers raises bounds but keeps the item count at 3, because that one must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, PellmarTraceVerdict,
    ::testing::Values(
        VerdictWords{"OneOfEach", {1, 1, 1, 1, 1, 1}, {"1", "1", "1", "1", "1", "1"},
                     "ok: 4 lines, 1 item produced, added, removed and consumed by 1 producer and 1 consumer; "
                     "consistent with 1 1 1 1 1 1\n"},
        VerdictWords{"WithoutTheNumbers", {1, 1, 1, 3, 1, 1}, {},
                     "ok: 12 lines, 3 items produced, added, removed and consumed by 1 producer and 1 consumer\n"},
        // Larger bounds than the run had are consistent with it: a sleep
        // may always have lasted longer than it was drawn.
        VerdictWords{"LargerNumbers", {1, 1, 1, 3, 1, 1}, {"50", "20", "30", "3", "100", "1"},
                     "ok: 12 lines, 3 items produced, added, removed and consumed by 1 producer and 1 consumer; "
                     "consistent with 50 20 30 3 100 1\n"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(PellmarTraceCheck, NumbersThatDoNotMatchTheRunAreAViolation)
{
    TempDir dir;
    const std::string trace = dir.write("trace", pellmar_test::synthetic_trace(RunConfig{1, 1, 1, 3, 1, 1}));
    const auto result = run_trace_tool({"check", "1", "1", "1", "4", "1", "1", trace});
    ASSERT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_EQ(result.out, "end of trace after line 12: 3 \"produced item\" lines, expected 4\n");
}

// ---- bad input ------------------------------------------------------------------

struct BadInput {
    const char *name;
    // A std::string and not a C string, because one row holds a zero byte in the middle.
    std::string content;
    std::string verdict;  // the one line check prints
};

void PrintTo(const BadInput &c, std::ostream *out)
{
    *out << c.name;
}

class PellmarTraceBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(PellmarTraceBadInput, IsNamedWithItsLineAndStatusOne)
{
    TempDir dir;
    const std::string path = dir.write("input", GetParam().content);
    // No numbers are given, so the refusal rests on the trace alone.
    const auto checked = run_trace_tool({"check", path});
    ASSERT_TRUE(checked.exited_with(1)) << describe(checked);
    EXPECT_EQ(checked.out, GetParam().verdict + "\n");

    // The other verbs refuse it the same way, on standard error.
    for (const std::vector<std::string> &verb :
         {std::vector<std::string>{"stats"}, std::vector<std::string>{"plot", "-o", dir.file("out.svg")}}) {
        // A copy, because the list's elements are const.
        auto arguments = verb;
        arguments.push_back(path);
        const auto result = run_trace_tool(arguments);
        ASSERT_TRUE(result.exited_with(1)) << verb[0] << ": " << describe(result);
        // The same verdict that check prints, behind a prefix, so the verbs cannot drift apart in
        // what they report.
        EXPECT_EQ(result.err, "pellmar-trace: not a valid trace: " + GetParam().verdict + "\n");
        EXPECT_EQ(result.out, "");
    }
}

const std::string good_line = "at time 1 producer 0 produced item\n";

// BinaryJunk passes its length, 9, because the zero byte would otherwise end the string early; its
// literal is split after \x7f because the E would be read as another hex digit. The ten-megabyte
// line is described by its length limit and not quoted, while the shorter bad lines are quoted,
// with unprintable bytes escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, PellmarTraceBadInput,
    ::testing::Values(
        BadInput{"Empty", "", "end of trace after line 0: the input is empty: no trace lines"},
        BadInput{"BinaryJunk",
                 good_line + std::string("\x7f"
                                         "ELF\x02\x01\x00\xff\n",
                                         9),
                 "line 2: not a trace line: \"\\x7fELF\\x02\\x01\\x00\\xff\""},
        BadInput{"TenMegabyteLine", good_line + std::string(10 << 20, 'x') + "\n",
                 "line 2: not a trace line: longer than 86 bytes, the longest a trace line can be"},
        BadInput{"NumberBeyond64Bits", "at time 99999999999999999999 producer 0 produced item\n",
                 "line 1: not a trace line: \"at time 99999999999999999999 producer 0 produced item\""},
        BadInput{"TruncatedLastLine", good_line + "at time 1 producer 0 adding item, cou",
                 "line 2: the last line has no line feed: the trace is cut short (--partial reads it as "
                 "the beginning of a run): "
                 "\"at time 1 producer 0 adding item, cou\""}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// Status 2 means the input could not be had at all; a trace that was read and found wrong gives 1.
TEST(PellmarTraceInput, MissingFileIsStatusTwo)
{
    const auto result = run_trace_tool({"check", "/nonexistent/trace"});
    ASSERT_TRUE(result.exited_with(2)) << describe(result);
    EXPECT_EQ(result.err, "pellmar-trace: cannot open /nonexistent/trace: No such file or directory\n");
}

// The path is made from an empty name, so it leads to no regular file. The failure expected here
// comes at reading, where the missing file above already fails at opening.
TEST(PellmarTraceInput, UnreadableFileIsStatusTwo)
{
    TempDir dir;
    const auto result = run_trace_tool({"check", dir.file("")});
    ASSERT_TRUE(result.exited_with(2)) << describe(result);
    EXPECT_TRUE(contains(result.err, "cannot read")) << result.err;
}

// ---- plot ---------------------------------------------------------------------------

TEST(PellmarTracePlot, MillionItemPictureStaysUnderAMegabyte)
{
    TempDir dir;
    // A million items make four million trace lines.
    const RunConfig config{1, 3, 2, 1000000, 1, 1};
    const std::string trace = dir.write("trace", pellmar_test::synthetic_trace(config));
    const std::string svg = dir.file("run.svg");
    const auto result = run_trace_tool({"plot", "-o", svg, "1", "3", "2", "1000000", "1", "1", trace});
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    const std::string picture = pellmar_test::read_file(svg);
    // Less than one byte per item, so the picture cannot hold a mark for each of them.
    EXPECT_LT(picture.size(), 1000000U);
    // The closing tag shows that the small size does not come from a picture cut short.
    EXPECT_TRUE(contains(picture, "</svg>"));
}

TEST(PellmarTracePlot, UnwritableOutputIsStatusTwo)
{
    TempDir dir;
    const std::string trace = dir.write("trace", pellmar_test::synthetic_trace(RunConfig{1, 1, 1, 3, 1, 1}));
    // The trace is valid, so only the output, in a directory that does not exist, can make the
    // command fail.
    const auto result = run_trace_tool({"plot", "-o", "/nonexistent/run.svg", trace});
    ASSERT_TRUE(result.exited_with(2)) << describe(result);
    EXPECT_EQ(result.err, "pellmar-trace: cannot write /nonexistent/run.svg: No such file or directory\n");
}

}  // namespace
