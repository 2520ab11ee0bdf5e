// SPDX-License-Identifier: MIT
// Cutting input into lines across chunk boundaries, in bounded memory.
#include "trace/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pellmar::trace::Line;
using pellmar::trace::LineSplitter;

// An owned copy of what the receiver was given, so that lines from many pushes can be gathered and
// compared once the splitter is gone.
struct SeenLine {
    std::string text;
    bool overlong;
    bool terminated;
    // Compares the flags along with the text, so a line with the right bytes but a wrong flag
    // still fails.
    bool operator==(const SeenLine &) const = default;
};

void PrintTo(const SeenLine &line, std::ostream *out)
{
    *out << '"' << line.text << '"' << (line.overlong ? " overlong" : "")
         << (line.terminated ? "" : " unterminated");
}

// Splits `input` fed in chunks of `chunk_size` bytes, with lines of at most 8 bytes.
std::vector<SeenLine> split(const std::string &input, std::size_t chunk_size)
{
    LineSplitter splitter(8);
    std::vector<SeenLine> lines;
    // Returning true asks for more lines; false would make push stop early.
    const auto keep = [&](const Line &line) {
        lines.push_back({std::string(line.text), line.overlong, line.terminated});
        return true;
    };
    // Empty input never enters the loop, so its case tests finish alone. substr shortens the last
    // chunk: 9 bytes in chunks of 7 are pushed as 7 and 2.
    for (std::size_t at = 0; at < input.size(); at += chunk_size) {
        splitter.push(std::string_view(input).substr(at, chunk_size), keep);
    }
    // Must follow the last push: the end of "ab\ncd" is only known here, and "cd" comes out
    // unterminated.
    splitter.finish(keep);
    return lines;
}

struct SplitCase {
    const char *name;
    std::string input;
    std::vector<SeenLine> lines;
};

void PrintTo(const SplitCase &c, std::ostream *out)
{
    *out << c.name;
}

class TraceLibraryLineSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TraceLibraryLineSplitting, GivesTheSameLinesWhateverTheChunks)
{
    // 1 puts a chunk boundary between any two bytes; 64 is more than the longest input, 44 bytes,
    // so each arrives whole.
    for (const std::size_t chunk_size : {1U, 2U, 3U, 7U, 64U}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk_size));
        EXPECT_EQ(split(GetParam().input, chunk_size), GetParam().lines);
    }
}

// Eight bytes fit and nine do not. An overlong line is expected once, with no text and not
// terminated, even where a line feed follows later. BinaryBytes gives its lengths because a plain
// literal would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceLibraryLineSplitting,
    ::testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"Lines", "ab\ncd\n", {{"ab", false, true}, {"cd", false, true}}},
        SplitCase{"EmptyLine", "\n\n", {{"", false, true}, {"", false, true}}},
        SplitCase{"AtTheLimit", "12345678\n", {{"12345678", false, true}}},
        SplitCase{"Overlong", "123456789\nok\n", {{"", true, false}, {"ok", false, true}}},
        SplitCase{"OverlongOnceAndSkippedToItsEnd",
                  std::string(40, 'x') + "\nok\n",
                  {{"", true, false}, {"ok", false, true}}},
        SplitCase{"LastLineUnterminated", "ab\ncd", {{"ab", false, true}, {"cd", false, false}}},
        SplitCase{"OverlongUnterminated", "ab\n123456789012", {{"ab", false, true}, {"", true, false}}},
        SplitCase{"BinaryBytes", std::string("a\0b\xff\n", 5), {{std::string("a\0b\xff", 4), false, true}}}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// An endless line (/dev/zero) is refused once it passes the limit: the
// receiver hears of it within the first chunk, and can stop there.
TEST(TraceLibraryLineSplitter, RefusesAnEndlessLineBeforeItsEnd)
{
    LineSplitter splitter(8);
    int calls = 0;
    bool overlong = false;
    const auto stop = [&](const Line &line) {
        ++calls;
        overlong = line.overlong;
        return false;
    };
    // Five bytes are within the limit and end no line, so the receiver is not called yet; the next
    // five make ten, past 8.
    EXPECT_TRUE(splitter.push(std::string(5, '\0'), stop));
    EXPECT_FALSE(splitter.push(std::string(5, '\0'), stop));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(overlong);
}

TEST(TraceLibraryLineSplitter, StopsWhenTheReceiverSaysSo)
{
    LineSplitter splitter(8);
    int calls = 0;
    // The receiver returns true for "a" and false for "b", so "c" is never delivered though it is
    // in the same chunk.
    EXPECT_FALSE(splitter.push("a\nb\nc\n", [&](const Line &) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
