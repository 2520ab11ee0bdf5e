// SPDX-License-Identifier: MIT
// The numbers behind the picture, without its SVG: columns of time, lanes,
// the share of each state in a column, item ends, the count per column and
// the ticks of an axis.
#include "trace/plot_binning.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using pellmar::trace::CountBins;
using pellmar::trace::LaneBins;
using pellmar::trace::LaneLayout;
using pellmar::trace::LaneState;
using pellmar::trace::Stretch;
using pellmar::trace::TimeColumns;
using Kind = pellmar::trace::StretchKind;

TEST(TraceLibraryTimeColumns, TimesFallInTheirColumnAndOutsideTimesAtTheEdges)
{
    const TimeColumns columns(100, 200, 10);  // 10 ms a column
    EXPECT_EQ(columns.column_at(100), 0);
    EXPECT_EQ(columns.column_at(109.9), 0);
    EXPECT_EQ(columns.column_at(110), 1);
    EXPECT_EQ(columns.column_at(199.9), 9);
    EXPECT_EQ(columns.column_at(200), 9) << "the window's end is in its last column";
    EXPECT_EQ(columns.column_at(-1e300), 0);
    EXPECT_EQ(columns.column_at(1e300), 9);
    double from = 50;
    double to = 120;
    ASSERT_TRUE(columns.clip(from, to));
    EXPECT_EQ(from, 100);
    EXPECT_EQ(to, 120);
    from = 201;
    to = 300;
    EXPECT_FALSE(columns.clip(from, to));
}

TEST(TraceLibraryLaneLayout, OneLaneEachUpToTheLimitThenGroupsOfConsecutiveIds)
{
    const LaneLayout apart = LaneLayout::for_workers(50, 50, 128);
    EXPECT_EQ(apart.group, 1);
    EXPECT_EQ(apart.lanes(), 100);
    EXPECT_EQ(apart.lane_of(false, 0), 50);

    const LaneLayout grouped = LaneLayout::for_workers(1000, 1000, 128);
    EXPECT_EQ(grouped.group, 16);
    EXPECT_EQ(grouped.producer_lanes, 63);
    EXPECT_EQ(grouped.lane_of(true, 999), 62);
    EXPECT_EQ(grouped.first_id(62), 992);
    EXPECT_EQ(grouped.last_id(62), 999) << "the last group is cut at the last worker";
    EXPECT_EQ(grouped.first_id(63), 0) << "consumers' lanes start at id 0";
}

Stretch stretch(Kind kind, int32_t id, int64_t from, int64_t to, uint64_t item = 1, bool cut = false)
{
    return {kind, id, from, to, item, cut};
}

// Two producers in one lane (a group of two) over 4 columns of 10 ms.
TEST(TraceLibraryLaneBins, ShadesTellTheShareOfTheLanesWorkersInAState)
{
    const LaneLayout layout = LaneLayout::for_workers(2, 0, 1);
    const TimeColumns columns(0, 40, 4);
    LaneBins bins(layout, columns);
    bins.add(stretch(Kind::making_item, 0, 0, 40));        // producer 0 busy throughout
    bins.add(stretch(Kind::waiting_for_room, 1, 15, 40));  // producer 1 waits from 15
    EXPECT_DOUBLE_EQ(bins.shares(0, 0)[0], 0.5);
    EXPECT_DOUBLE_EQ(bins.shares(0, 1)[1], 0.25);
    EXPECT_DOUBLE_EQ(bins.shares(0, 2)[1], 0.5);
    const auto first = bins.shown(0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, LaneState::busy);
    EXPECT_EQ(first->quarters, 2);
    EXPECT_TRUE(bins.drawn(LaneState::waiting));
    EXPECT_FALSE(bins.drawn(LaneState::starting));
    EXPECT_TRUE(bins.item_ends(0).empty()) << "no item ends in a grouped lane";
}

// 10 131 10 3000 2 2: 131 producers in groups of two, so producer 130 is
// alone in the last lane; its share is of itself, not of a pair.
TEST(TraceLibraryLaneBins, TheLastPartialGroupIsShadedByItsOwnWorkers)
{
    const LaneLayout layout = LaneLayout::for_workers(131, 10, 128);
    ASSERT_EQ(layout.group, 2);
    const int last = layout.lane_of(true, 130);
    ASSERT_EQ(layout.workers_in(last), 1);
    LaneBins bins(layout, TimeColumns(0, 40, 4));
    bins.add(stretch(Kind::waiting_for_room, 130, 0, 40));
    EXPECT_DOUBLE_EQ(bins.shares(last, 0)[1], 1.0);
    ASSERT_TRUE(bins.shown(last, 0));
    EXPECT_EQ(bins.shown(last, 0)->quarters, 4);
}

// One stretch for several workers without a line counts for each of them,
// in whichever lanes they fall.
TEST(TraceLibraryLaneBins, AStretchOfSeveralWorkersCountsForEach)
{
    const LaneLayout layout = LaneLayout::for_workers(1, 8, 4);  // 3 workers a lane
    ASSERT_EQ(layout.group, 3);
    LaneBins bins(layout, TimeColumns(0, 40, 4));
    Stretch delay = stretch(Kind::start_delay, 2, 0, 40, 0);
    delay.workers = 5;  // consumers 2 to 6
    delay.in_trace = false;
    bins.add(delay);
    const int first = layout.lane_of(false, 0);
    EXPECT_DOUBLE_EQ(bins.shares(first, 0)[2], 1.0 / 3) << "consumer 2 of 0-2";
    EXPECT_DOUBLE_EQ(bins.shares(first + 1, 0)[2], 1.0) << "consumers 3-5";
    EXPECT_DOUBLE_EQ(bins.shares(first + 2, 0)[2], 0.5) << "consumer 6 of 6-7";
    EXPECT_DOUBLE_EQ(bins.shares(0, 0)[2], 0.0) << "the producers' lane";
}

TEST(TraceLibraryLaneBins, AColumnWithLittleInItShowsNothing)
{
    const LaneLayout layout = LaneLayout::for_workers(1, 1, 128);
    LaneBins bins(layout, TimeColumns(0, 100, 10));
    bins.add(stretch(Kind::using_item, 0, 0, 1));  // a tenth of the first column
    EXPECT_FALSE(bins.shown(1, 0)) << "a tenth rounds to no quarter";
    bins.add(stretch(Kind::start_delay, 0, 50, 100, 0));
    ASSERT_TRUE(bins.shown(1, 7));
    EXPECT_EQ(bins.shown(1, 7)->state, LaneState::starting);
    EXPECT_EQ(bins.shown(1, 7)->quarters, 4);
}

TEST(TraceLibraryLaneBins, StretchesOutsideTheWindowAreCutAway)
{
    const LaneLayout layout = LaneLayout::for_workers(1, 0, 128);
    LaneBins bins(layout, TimeColumns(100, 200, 10));
    bins.add(stretch(Kind::making_item, 0, 0, 105));
    EXPECT_DOUBLE_EQ(bins.shares(0, 0)[0], 0.5);
    bins.add(stretch(Kind::waiting_for_room, 0, 300, 400));
    EXPECT_FALSE(bins.drawn(LaneState::waiting));
}

// Item ends are kept at twice the lanes' resolution: 20 columns here.
TEST(TraceLibraryLaneBins, ItemEndsAreMarkedWhereTheItemsFinish)
{
    const LaneLayout layout = LaneLayout::for_workers(1, 1, 128);
    LaneBins bins(layout, TimeColumns(0, 100, 10));
    bins.add(stretch(Kind::waiting_for_room, 0, 20, 32));
    bins.add(stretch(Kind::using_item, 0, 40, 77));
    bins.add(stretch(Kind::using_item, 0, 77, 90, 2, true));  // cut short: not a finished item
    bins.add(stretch(Kind::making_item, 0, 32, 60, 2));       // no item ends with making it
    std::vector<bool> producer(20, false);
    producer[6] = true;
    std::vector<bool> consumer(20, false);
    consumer[15] = true;
    EXPECT_EQ(bins.item_ends(0), producer);
    EXPECT_EQ(bins.item_ends(1), consumer);
}

pellmar::trace::TraceEvent buffer_line(int64_t time, int32_t count, bool adding)
{
    return {adding ? pellmar::trace::EventKind::adding : pellmar::trace::EventKind::removing, time, 0, count};
}

// Ten columns of 10 ms from 100: the count was 2 when the window opened.
TEST(TraceLibraryCountBins, EachColumnHoldsItsLowestHighestLastAndMean)
{
    CountBins bins(TimeColumns(100, 200, 10));
    bins.add(buffer_line(50, 1, true));
    bins.add(buffer_line(60, 2, true));
    bins.add(buffer_line(105, 3, true));
    bins.add(buffer_line(105, 2, false));
    bins.add(buffer_line(107, 1, false));
    bins.add(buffer_line(250, 0, false));  // after the window
    const auto columns = bins.finish();
    ASSERT_EQ(columns.size(), 10U);
    EXPECT_EQ(bins.opening_count(), 2);
    EXPECT_TRUE(columns[0].moved);
    EXPECT_EQ(columns[0].low, 1);
    EXPECT_EQ(columns[0].high, 3);
    EXPECT_EQ(columns[0].last, 1);
    EXPECT_DOUBLE_EQ(columns[0].mean, (2 * 5 + 2 * 2 + 1 * 3) / 10.0);
    EXPECT_FALSE(columns[5].moved);
    EXPECT_EQ(columns[5].low, 1) << "a quiet column holds the count before it";
    EXPECT_DOUBLE_EQ(columns[9].mean, 1.0);
}

struct TicksCase {
    const char *name;
    double from;
    double to;
    int most;
    std::vector<int64_t> ticks;
};

void PrintTo(const TicksCase &c, std::ostream *out)
{
    *out << c.name;
}

class TraceLibraryRoundTicks : public ::testing::TestWithParam<TicksCase> {};

TEST_P(TraceLibraryRoundTicks, AreDistinctRoundAndInRange)
{
    const TicksCase &c = GetParam();
    EXPECT_EQ(pellmar::trace::round_ticks(c.from, c.to, c.most), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, TraceLibraryRoundTicks,
    ::testing::Values(TicksCase{"TwoMs", 0, 2, 8, {0, 1, 2}},  // a run of 2 ms: never "0 0 1 2 2"
                      TicksCase{"OneMs", 0, 1, 5, {0, 1}},
                      TicksCase{"Hundreds", 0, 582, 8, {0, 100, 200, 300, 400, 500}},
                      TicksCase{"EveryMsOfFour", 0, 4, 5, {0, 1, 2, 3, 4}},
                      TicksCase{"EveryTwoMsOfTen", 0, 10, 5, {0, 2, 4, 6, 8, 10}},
                      TicksCase{"TwentiesFromAThousand", 1000, 1100, 8, {1000, 1020, 1040, 1060, 1080, 1100}},
                      TicksCase{"EveryMsFromThree", 3, 9, 8, {3, 4, 5, 6, 7, 8, 9}},
                      // Far from 0, where adding 1 ms to a double adds nothing: still few, still distinct.
                      TicksCase{"AtInt64Max", 9223372036854775807.0, 9223372036854775807.0, 8, {INT64_MAX}},
                      TicksCase{"FarFromZero", 4611686018427387904.0, 4611686018427387914.0, 8,
                                {4611686018427387904}},
                      TicksCase{"AllOfInt64", -9223372036854775808.0, 9223372036854775807.0, 8,
                                {-5000000000000000000, 0, 5000000000000000000}}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// However far from 0, a window is never 0 ms wide, nor a column.
TEST(TraceLibraryTimeColumns, AWindowFarFromZeroStillHasWidth)
{
    for (const double from : {0.0, 9007199254740993.0, 4611686018427387904.0, 9223372036854775807.0}) {
        const TimeColumns columns(from, from, 420);
        EXPECT_GT(columns.ms_per_column(), 0) << from;
        EXPECT_EQ(columns.column_at(from), 0) << from;
    }
}

}  // namespace
