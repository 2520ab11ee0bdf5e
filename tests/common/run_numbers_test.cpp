// SPDX-License-Identifier: MIT
// The six numbers of a run: their one text, their words and their parse.
#include "common/run_numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace {

using pellmar::common::RunConfig;

// Every number different, so that a field out of place shows.
constexpr RunConfig distinct{1, 22, 333, 4444, 55555, 666666};

// Compares field by field. A field added to RunConfig must be added here too, or a difference in
// it goes unnoticed.
bool same(const RunConfig &a, const RunConfig &b)
{
    return a.buffer_size == b.buffer_size && a.num_producers == b.num_producers &&
           a.num_consumers == b.num_consumers && a.num_items == b.num_items &&
           a.max_producer_delay == b.max_producer_delay && a.max_consumer_delay == b.max_consumer_delay;
}

TEST(CommonRunNumbersText, IsTheSixNumbersInCommandLineOrderJoinedBySingleSpaces)
{
    EXPECT_EQ(pellmar::common::run_numbers_text(distinct), "1 22 333 4444 55555 666666");
    // The largest value stands at both ends, so all ten digits must survive in the first and the
    // last place.
    EXPECT_EQ(pellmar::common::run_numbers_text(RunConfig{INT32_MAX, 1, 1, 1, 1, INT32_MAX}),
              "2147483647 1 1 1 1 2147483647");
}

TEST(CommonRunNumberWords, AreWhatTestPellmarIsGiven)
{
    EXPECT_EQ(pellmar::common::run_number_words(distinct),
              (std::vector<std::string>{"1", "22", "333", "4444", "55555", "666666"}));
}

TEST(CommonRunNumberNames, FollowTheUsageText)
{
    // The first, fourth and last names are pinned. Positions count from 0, as in parse_run_number,
    // so index 3 is the fourth word, items.
    EXPECT_STREQ(pellmar::common::run_number_names.front(), "buffsize");
    EXPECT_STREQ(pellmar::common::run_number_names[3], "items");
    EXPECT_STREQ(pellmar::common::run_number_names.back(), "consumer_delay");
}

// For words that should parse. A refusal is recorded as a non-fatal failure, because a function
// that returns a value cannot use the fatal assertions, and the caller goes on with a default
// RunConfig.
RunConfig parsed_config(const std::vector<std::string> &words)
{
    auto parsed = pellmar::common::parse_run_numbers(words);
    if (const auto *refusal = std::get_if<std::string>(&parsed)) {
        ADD_FAILURE() << "refused: " << *refusal;
        return {};
    }
    return std::get<RunConfig>(parsed);
}

// The counterpart for words that should be refused. If they are accepted after all, the text
// returned starts with "accepted: " and lists the numbers, so the failed comparison shows what was
// read.
std::string refusal_of(const std::vector<std::string> &words)
{
    auto parsed = pellmar::common::parse_run_numbers(words);
    if (const auto *refusal = std::get_if<std::string>(&parsed)) {
        return *refusal;
    }
    return "accepted: " + pellmar::common::run_numbers_text(std::get<RunConfig>(parsed));
}

TEST(CommonParseRunNumbers, ReadsBackTheWordsOfAnyConfiguration)
{
    // Writes the numbers out as words and reads them back. As all six differ, two fields swapped
    // on one side only would break the match.
    const RunConfig read = parsed_config(pellmar::common::run_number_words(distinct));
    EXPECT_TRUE(same(read, distinct)) << pellmar::common::run_numbers_text(read);
}

TEST(CommonParseRunNumbers, NamesTheFirstBadWord)
{
    // Both "0" and "x" are bad, but the message must name items, the earlier of the two.
    EXPECT_EQ(refusal_of({"1", "2", "3", "0", "x", "6"}),
              "items must be a whole number from 1 to 2147483647, not \"0\"");
    EXPECT_TRUE(same(parsed_config({"1", "2", "3", "4", "5", "6"}), RunConfig{1, 2, 3, 4, 5, 6}));
    // " 7" and "+2" pass, since leading white space and a plus sign are allowed. The space after
    // the 6 is not, so the sixth word is the first bad one.
    EXPECT_EQ(refusal_of({" 7", "+2", "3", "4", "5", "6 "}),
              "consumer_delay must be a whole number from 1 to 2147483647, not \"6 \"");
}

// The six words given, and what the one parse makes of them: the numbers
// as one text, or its message.
struct NumbersCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *label;
    std::vector<std::string> words;
    // One string serves both results, since a message starts with a field name or "give" and the
    // text of the numbers starts with a digit.
    std::string outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumbersCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const NumbersCase &c, std::ostream *out)
{
    *out << '"' << pellmar::common::joined_by_spaces(c.words) << '"';
}

class CommonParseRunNumbersTable : public ::testing::TestWithParam<NumbersCase> {};

TEST_P(CommonParseRunNumbersTable, AcceptsSixGoodNumbersAndNamesTheFirstBadOne)
{
    const NumbersCase &c = GetParam();
    auto parsed = pellmar::common::parse_run_numbers(c.words);
    // Null when the words were refused. Only then does the next line take the string, so std::get
    // is never asked for an alternative the variant does not hold.
    const auto *config = std::get_if<RunConfig>(&parsed);
    EXPECT_EQ(config ? pellmar::common::run_numbers_text(*config) : std::get<std::string>(parsed), c.outcome);
}

// A std::string rather than a character array, so that the table can join it to literals with +.
// The spaces at both ends belong to the message: "items" + not_whole + "\"0\"" gives the whole
// refusal.
const std::string not_whole = " must be a whole number from 1 to 2147483647, not ";

// Some rows sit on an edge. 2147483648 is one more than the largest int32_t. 4294967297 is 2^32 +
// 1, which would turn into a valid 1 if it were cut to 32 bits. In TooMany all seven words are
// good numbers, so only their count can cause the refusal, and One checks the singular "1 word".
INSTANTIATE_TEST_SUITE_P(
    Table, CommonParseRunNumbersTable,
    ::testing::Values(
        NumbersCase{"Good", {"5", "2", "3", "20", "10", "15"}, "5 2 3 20 10 15"},
        NumbersCase{
            "Largest", {"2147483647", "1", "1", "1", "1", "2147483647"}, "2147483647 1 1 1 1 2147483647"},
        NumbersCase{"LeadingPlus", {"+5", "2", "3", "20", "10", "15"}, "5 2 3 20 10 15"},
        NumbersCase{"LeadingSpaces", {"5", "  2", "3", "20", "10", "15"}, "5 2 3 20 10 15"},
        NumbersCase{"TrailingSpace", {"5", "2", "3 ", "20", "10", "15"}, "consumers" + not_whole + "\"3 \""},
        NumbersCase{"InnerSpace", {"5", "2", "3", "2 0", "10", "15"}, "items" + not_whole + "\"2 0\""},
        NumbersCase{"OnlySpaces", {"5", "2", "3", "20", "  ", "15"}, "producer_delay" + not_whole + "\"  \""},
        NumbersCase{"Zero", {"0", "2", "3", "20", "10", "15"}, "buffsize" + not_whole + "\"0\""},
        NumbersCase{"Negative", {"5", "-2", "3", "20", "10", "15"}, "producers" + not_whole + "\"-2\""},
        NumbersCase{
            "TooLarge", {"5", "2", "3", "2147483648", "10", "15"}, "items" + not_whole + "\"2147483648\""},
        NumbersCase{"WrapsToOne",
                    {"5", "2", "3", "20", "4294967297", "15"},
                    "producer_delay" + not_whole + "\"4294967297\""},
        NumbersCase{"NotANumber", {"5", "2", "x", "20", "10", "15"}, "consumers" + not_whole + "\"x\""},
        NumbersCase{"Decimal", {"5", "2", "3", "20", "10", "1.5"}, "consumer_delay" + not_whole + "\"1.5\""},
        NumbersCase{"Empty", {"5", "2", "3", "20", "10", ""}, "consumer_delay" + not_whole + "\"\""},
        NumbersCase{"FirstBadOneNamed", {"5", "0", "x", "20", "10", "15"}, "producers" + not_whole + "\"0\""},
        NumbersCase{"None", {}, "give the six numbers, not 0 words"},
        NumbersCase{"One", {"5"}, "give the six numbers, not 1 word"},
        NumbersCase{"TooFew", {"5", "2", "3", "20", "10"}, "give the six numbers, not 5 words"},
        NumbersCase{"TooMany", {"5", "2", "3", "20", "10", "15", "15"}, "give the six numbers, not 7 words"}),
    [](const auto &case_info) { return std::string(case_info.param.label); });

TEST(CommonParseRunNumber, RefusesWithTheSameWordsAndLeavesTheValueAlone)
{
    int32_t value = -77;
    // Index 2 is the third name, consumers. The result is the refusal message, or nullopt once the
    // word has been accepted and its number stored.
    EXPECT_EQ(pellmar::common::parse_run_number(2, "x", value), "consumers" + not_whole + "\"x\"");
    EXPECT_EQ(value, -77);
    EXPECT_EQ(pellmar::common::parse_run_number(5, "12", value), std::nullopt);
    EXPECT_EQ(value, 12);
    // Builds the message straight from an index and a word, and it must match what the parse
    // itself says.
    EXPECT_EQ(pellmar::common::run_number_refusal(0, "0"), "buffsize" + not_whole + "\"0\"");
}

TEST(CommonJoinedBySpaces, PutsOneSpaceBetweenWordsAndNoneAround)
{
    EXPECT_EQ(pellmar::common::joined_by_spaces({}), "");
    EXPECT_EQ(pellmar::common::joined_by_spaces({"a"}), "a");
    // The comma inside "1,2" must come through untouched: words are joined as they are, without
    // quoting.
    EXPECT_EQ(pellmar::common::joined_by_spaces({"a", "1,2", "c"}), "a 1,2 c");
}

}  // namespace
