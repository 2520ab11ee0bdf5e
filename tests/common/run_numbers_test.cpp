// SPDX-License-Identifier: MIT
// The six numbers of a run: their one text, their words and their parse.
#include "common/run_numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using pellmar::RunConfig;

// Every number different, so that a field out of place shows.
constexpr RunConfig distinct{1, 22, 333, 4444, 55555, 666666};

bool same(const RunConfig &a, const RunConfig &b)
{
    return a.buffer_size == b.buffer_size && a.num_producers == b.num_producers &&
           a.num_consumers == b.num_consumers && a.num_items == b.num_items &&
           a.max_producer_delay == b.max_producer_delay && a.max_consumer_delay == b.max_consumer_delay;
}

TEST(CommonRunNumbersText, IsTheSixNumbersInCommandLineOrderJoinedBySingleSpaces)
{
    EXPECT_EQ(pellmar::run_numbers_text(distinct), "1 22 333 4444 55555 666666");
    EXPECT_EQ(pellmar::run_numbers_text(RunConfig{INT32_MAX, 1, 1, 1, 1, INT32_MAX}),
              "2147483647 1 1 1 1 2147483647");
}

TEST(CommonRunNumberWords, AreWhatTestPellmarIsGiven)
{
    EXPECT_EQ(pellmar::run_number_words(distinct),
              (std::vector<std::string>{"1", "22", "333", "4444", "55555", "666666"}));
}

TEST(CommonRunNumberNames, FollowTheUsageText)
{
    EXPECT_STREQ(pellmar::run_number_names.front(), "buffsize");
    EXPECT_STREQ(pellmar::run_number_names[3], "items");
    EXPECT_STREQ(pellmar::run_number_names.back(), "consumer_delay");
}

TEST(CommonParseRunNumbers, ReadsBackTheWordsOfAnyConfiguration)
{
    RunConfig read{};
    EXPECT_EQ(pellmar::parse_run_numbers(pellmar::run_number_words(distinct), read), std::nullopt);
    EXPECT_TRUE(same(read, distinct)) << pellmar::run_numbers_text(read);
}

TEST(CommonParseRunNumbers, NamesTheFirstBadWordAndIgnoresWordsAfterTheSixth)
{
    RunConfig read{};
    EXPECT_EQ(pellmar::parse_run_numbers({"1", "2", "3", "0", "x", "6"}, read), 3U);
    EXPECT_EQ(pellmar::parse_run_numbers({"1", "2", "3", "4", "5", "6", "not a number"}, read), std::nullopt);
    EXPECT_TRUE(same(read, RunConfig{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pellmar::parse_run_numbers({" 7", "+2", "3", "4", "5", "6 "}, read), 5U);
}

TEST(CommonJoinedBySpaces, PutsOneSpaceBetweenWordsAndNoneAround)
{
    EXPECT_EQ(pellmar::joined_by_spaces({}), "");
    EXPECT_EQ(pellmar::joined_by_spaces({"a"}), "a");
    EXPECT_EQ(pellmar::joined_by_spaces({"a", "1,2", "c"}), "a 1,2 c");
}

}  // namespace
