// SPDX-License-Identifier: MIT
// The summary of a run, on a hand-made trace whose answers are worked out
// by hand below.
#include "trace/trace_stats.h"
#include "trace/trace_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using pellmar::trace::RunConfig;
using pellmar::trace::StatsReport;

// A run of "2 1 1 2 10 5":
//   count 0 over [0,3), 1 over [3,4), 2 over [4,6), 1 over [6,11), 0 over [11,12]
//   producer 0 waits 1 (produced 2, added 3) and 0 (4, 4)
//   consumer 0 waits 1 (start delay ends 5, removes 6) and 3 (consumed 8, removes 11)
constexpr char hand_made_trace[] =
    "at time 2 producer 0 produced item\n"
    "at time 3 producer 0 adding item, count now 1\n"
    "at time 4 producer 0 produced item\n"
    "at time 4 producer 0 adding item, count now 2\n"
    "at time 6 consumer 0 removing item, count now 1\n"
    "at time 8 consumer 0 consumed item\n"
    "at time 11 consumer 0 removing item, count now 0\n"
    "at time 12 consumer 0 consumed item\n";

constexpr RunConfig hand_made_config{2, 1, 1, 2, 10, 5};

StatsReport stats_of(const std::string &trace, std::optional<RunConfig> config, bool may_stop_early = false)
{
    pellmar::trace::StatsCollector stats(config);
    const auto verdict = pellmar::trace::read_trace(trace, config, may_stop_early, stats);
    EXPECT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
    return stats.finish(verdict.cut_short);
}

TEST(TraceLibraryStats, RunFiguresOfTheHandMadeTrace)
{
    const StatsReport report = stats_of(hand_made_trace, hand_made_config);
    EXPECT_EQ(report.items, 2U);
    EXPECT_EQ(report.duration_ms, 12);
    ASSERT_TRUE(report.items_per_second);
    EXPECT_NEAR(*report.items_per_second, 2 / 0.012, 1e-9);
}

TEST(TraceLibraryStats, OccupancyIsWeightedByTime)
{
    const StatsReport report = stats_of(hand_made_trace, hand_made_config);
    EXPECT_EQ(report.ms_at_count, (std::vector<int64_t>{4, 6, 2}));
    EXPECT_NEAR(report.mean_count, 10.0 / 12.0, 1e-9);
    EXPECT_EQ(report.capacity, 2);
    EXPECT_EQ(report.ms_full, 2);
    EXPECT_EQ(report.ms_empty, 4);
}

TEST(TraceLibraryStats, WaitsOfEachWorker)
{
    const StatsReport report = stats_of(hand_made_trace, hand_made_config);
    ASSERT_EQ(report.producers.seen.size(), 1U);
    const auto &producer = report.producers.seen[0];
    EXPECT_EQ(producer.items, 2U);
    EXPECT_EQ(producer.waits, 2U);
    EXPECT_DOUBLE_EQ(producer.wait_mean_ms, 0.5);
    EXPECT_EQ(producer.wait_max_ms, 1);

    ASSERT_EQ(report.consumers.seen.size(), 1U);
    const auto &consumer = report.consumers.seen[0];
    EXPECT_EQ(consumer.items, 2U);
    EXPECT_EQ(consumer.waits, 2U);
    EXPECT_DOUBLE_EQ(consumer.wait_mean_ms, 2.0);
    EXPECT_EQ(consumer.wait_max_ms, 3);
}

// A role's mean is over all its waits, not one worker's: two consumers,
// consumer 0 waiting 1 ms for each of its two items, consumer 1 3 ms for
// its one; the producer 1, 0 and 3 ms.
TEST(TraceLibraryStats, RoleMeanWaitIsOverEveryWaitOfTheRole)
{
    const std::string trace =
        "at time 2 producer 0 produced item\n"
        "at time 3 producer 0 adding item, count now 1\n"
        "at time 4 producer 0 produced item\n"
        "at time 4 producer 0 adding item, count now 2\n"
        "at time 6 consumer 0 removing item, count now 1\n"
        "at time 6 producer 0 produced item\n"
        "at time 8 consumer 1 removing item, count now 0\n"
        "at time 8 consumer 0 consumed item\n"
        "at time 9 producer 0 adding item, count now 1\n"
        "at time 9 consumer 1 consumed item\n"
        "at time 9 consumer 0 removing item, count now 0\n"
        "at time 12 consumer 0 consumed item\n";
    const StatsReport report = stats_of(trace, RunConfig{2, 1, 2, 3, 10, 5});
    EXPECT_EQ(report.producers.wait_count, 3U);
    EXPECT_DOUBLE_EQ(report.producers.wait_mean_ms, 4.0 / 3.0) << "waits of 1, 0 and 3 ms";
    EXPECT_EQ(report.consumers.wait_count, 3U);
    EXPECT_DOUBLE_EQ(report.consumers.wait_mean_ms, 5.0 / 3.0) << "waits of 1 and 1 ms, and of 3 ms";
    const std::string json = pellmar::trace::format_stats_json(stats_of(hand_made_trace, hand_made_config));
    for (const char *role :
         {"\"wait_count\": 2, \"wait_mean_ms\": 0.500, \"wait_max_ms\": 1, \"overtakes\"",
          "\"wait_count\": 2, \"wait_mean_ms\": 2.000, \"wait_max_ms\": 3, \"overtakes\""}) {
        EXPECT_NE(json.find(role), std::string::npos) << role << " in " << json;
    }
}

// The start delay is taken to end at the run's first removal (6 here), so
// the first wait is 0 and the second 3; every item still has its wait.
TEST(TraceLibraryStats, WithoutTheNumbersTheStartDelayEndsAtTheFirstRemoval)
{
    const StatsReport report = stats_of(hand_made_trace, std::nullopt);
    const auto &consumer = report.consumers.seen.at(0);
    EXPECT_EQ(consumer.items, 2U);
    EXPECT_EQ(consumer.waits, 2U);
    EXPECT_DOUBLE_EQ(consumer.wait_mean_ms, 1.5);
    EXPECT_EQ(consumer.wait_max_ms, 3);
    EXPECT_EQ(report.capacity, 2) << "the highest count seen stands in for the capacity";
}

// The hand-made trace stopped after its sixth line: producer 0 is done (it
// made both items of the numbers), consumer 0 has used one item and waits
// for the next since 8; what was going on ends at the last time, 8.
TEST(TraceLibraryStats, ATraceCutShortCountsWhatItHolds)
{
    std::string beginning = hand_made_trace;
    std::size_t end = 0;
    for (int line = 0; line < 6; ++line) {
        end = beginning.find('\n', end) + 1;
    }
    beginning.resize(end);
    const StatsReport report = stats_of(beginning, hand_made_config, true);
    EXPECT_TRUE(report.cut_short);
    EXPECT_EQ(report.items, 1U) << "one item consumed so far";
    EXPECT_EQ(report.duration_ms, 8);
    const auto &consumer = report.consumers.seen.at(0);
    EXPECT_EQ(consumer.items, 1U);
    EXPECT_EQ(consumer.waits, 2U) << "its first wait, 5-6, and the one going on at the end, 8-8";
    EXPECT_EQ(report.producers.seen.at(0).items, 2U);
}

TEST(TraceLibraryStats, FairnessCountsWorkersThatGotNothing)
{
    // The numbers say two consumers; consumer 1 never got an item.
    const StatsReport report = stats_of(hand_made_trace, RunConfig{2, 1, 2, 2, 10, 5});
    EXPECT_EQ(report.consumers.workers, 2U);
    EXPECT_EQ(report.consumers.items_min, 0U);
    EXPECT_EQ(report.consumers.items_max, 2U);
    EXPECT_EQ(report.producers.items_min, 2U);
    EXPECT_EQ(report.producers.items_max, 2U);
}

TEST(TraceLibraryStats, JsonCarriesTheFigures)
{
    const std::string json = pellmar::trace::format_stats_json(stats_of(hand_made_trace, hand_made_config));
    for (const char *part : {"\"duration_ms\": 12", "\"mean_count\": 0.833", "\"ms_at_count\": [4, 6, 2]",
                             "\"items_per_second\": 166.667", "\"wait_max_ms\": 3"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    }
}

// Without the numbers the capacity is unknown, not the highest count.
TEST(TraceLibraryStats, JsonNamesWhatItCounts)
{
    using pellmar::trace::format_stats_json;
    const std::string with_numbers = format_stats_json(stats_of(hand_made_trace, hand_made_config));
    const std::string without = format_stats_json(stats_of(hand_made_trace, std::nullopt));
    for (const auto &[json, part] : {std::pair{with_numbers, "\"capacity\": 2, \"highest_count\": 2"},
                                     std::pair{without, "\"capacity\": null, \"highest_count\": 2"},
                                     std::pair{with_numbers, "\"wait_count\": 2, \"wait_mean_ms\": 0.500"},
                                     std::pair{with_numbers, "\"cut_short\": false"}}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    }
    EXPECT_EQ(with_numbers.find("\"waits\""), std::string::npos);
}

TEST(TraceLibraryStats, TextCountsInWordsAndFitsEightyColumns)
{
    const std::string text = pellmar::trace::format_stats_text(stats_of(hand_made_trace, hand_made_config));
    EXPECT_NE(text.find("producers   1 worker; items each 2 to 2, spread (most - fewest) 0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("(times are the trace's whole ms: a wait under 1 ms is 0)"), std::string::npos)
        << "the resolution is said once";
    for (std::size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        EXPECT_LE(end - at, 80U) << text.substr(at, end - at);
    }
}

}  // namespace

namespace {

// Spans at one count that add up past 64 bits (found by fuzzing): the
// count 0 holds 2 ms before the first buffer line and nearly 2^63 ms after
// the last; its total saturates.
TEST(TraceLibraryStats, TimeAtACountSaturatesInsteadOfOverflowing)
{
    const std::string trace =
        "at time -1 producer 7 produced item\n"
        "at time 1 producer 7 adding item, count now 1\n"
        "at time 1 consumer 7 removing item, count now 0\n"
        "at time 9223372036854775807 consumer 7 consumed item\n";
    const StatsReport report = stats_of(trace, std::nullopt);
    EXPECT_EQ(report.duration_ms, INT64_MAX);
    EXPECT_EQ(report.ms_at_count.at(0), INT64_MAX);
    EXPECT_EQ(report.ms_at_count.at(1), 0);
}

// Times as far apart as 64 bits allow: a valid trace without the numbers
// (nothing bounds its times), found by fuzzing to overflow the wait.
TEST(TraceLibraryStats, ExtremeTimesSaturateInsteadOfOverflowing)
{
    const std::string trace =
        "at time -9223372036854775808 producer 0 produced item\n"
        "at time 9223372036854775807 producer 0 adding item, count now 1\n"
        "at time 9223372036854775807 consumer 0 removing item, count now 0\n"
        "at time 9223372036854775807 consumer 0 consumed item\n";
    const StatsReport report = stats_of(trace, std::nullopt);
    EXPECT_EQ(report.producers.seen.at(0).wait_max_ms, INT64_MAX);
    EXPECT_EQ(report.duration_ms, INT64_MAX);
    EXPECT_EQ(report.ms_at_count.at(0), INT64_MAX);
    // As a double the mean rounds up to 2^63, past the longest wait.
    const std::string json = pellmar::trace::format_stats_json(report);
    EXPECT_NE(json.find("\"wait_count\": 1, \"wait_mean_ms\": 9223372036854775807.000, "
                        "\"wait_max_ms\": 9223372036854775807, \"overtakes\""),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("9223372036854775808"), std::string::npos) << json;
    EXPECT_EQ(pellmar::trace::format_stats_text(report).find("9223372036854775808"), std::string::npos);
}

// A clock set back before the first line: the run runs from its earliest
// line, and the buffer's time adds up to the duration.
TEST(TraceLibraryStats, ADurationOfTimesBelowZeroRunsFromTheEarliest)
{
    const std::string trace =
        "at time -5 producer 0 produced item\n"
        "at time -5 producer 0 adding item, count now 1\n"
        "at time -3 consumer 0 removing item, count now 0\n"
        "at time -2 consumer 0 consumed item\n";
    const StatsReport report = stats_of(trace, std::nullopt);
    EXPECT_EQ(report.duration_ms, 3);
    EXPECT_EQ(report.ms_at_count, (std::vector<int64_t>{1, 2}));
    ASSERT_TRUE(report.items_per_second);
    EXPECT_NEAR(*report.items_per_second, 1000.0 / 3, 1e-9);
    const StatsReport later = stats_of(trace +
                                           "at time 4 producer 0 produced item\n"
                                           "at time 4 producer 0 adding item, count now 1\n"
                                           "at time 6 consumer 0 removing item, count now 0\n"
                                           "at time 7 consumer 0 consumed item\n",
                                       std::nullopt);
    EXPECT_EQ(later.duration_ms, 12) << "from -5 to 7";
    EXPECT_EQ(later.ms_at_count, (std::vector<int64_t>{8, 4}));
}

}  // namespace
