// SPDX-License-Identifier: MIT
// Each worker's stretches, on a trace that test-pellmar 2 1 2 4 10 20 wrote,
// worked out by hand: every verb draws on these, so they are pinned here
// stretch by stretch.
#include "trace/trace_check.h"
#include "trace/worker_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace pellmar::trace {

// Printed by name, for readable failures.
void PrintTo(const Stretch &s, std::ostream *out)
{
    *out << (is_producer_stretch(s.kind) ? "producer " : "consumer ") << s.id << " " << stretch_kind_name(s.kind)
         << " " << s.start_ms << "-" << s.end_ms << " item " << s.item << (s.cut ? " cut" : "");
    if (!s.in_trace) {
        *out << " (" << s.workers << " workers without a line)";
    }
}

bool operator==(const Stretch &a, const Stretch &b)
{
    return std::tie(a.kind, a.id, a.start_ms, a.end_ms, a.item, a.cut, a.workers, a.in_trace) ==
           std::tie(b.kind, b.id, b.start_ms, b.end_ms, b.item, b.cut, b.workers, b.in_trace);
}

}  // namespace pellmar::trace

namespace {

using pellmar::trace::RunConfig;
using pellmar::trace::Stretch;
using Kind = pellmar::trace::StretchKind;

constexpr char fixture[] =
    "at time 5 producer 0 produced item\n"
    "at time 5 producer 0 adding item, count now 1\n"
    "at time 12 producer 0 produced item\n"
    "at time 12 producer 0 adding item, count now 2\n"
    "at time 20 producer 0 produced item\n"
    "at time 21 consumer 0 removing item, count now 1\n"
    "at time 21 consumer 1 removing item, count now 0\n"
    "at time 21 producer 0 adding item, count now 1\n"
    "at time 27 producer 0 produced item\n"
    "at time 27 producer 0 adding item, count now 2\n"
    "at time 35 consumer 1 consumed item\n"
    "at time 35 consumer 1 removing item, count now 1\n"
    "at time 37 consumer 0 consumed item\n"
    "at time 37 consumer 0 removing item, count now 0\n"
    "at time 42 consumer 1 consumed item\n"
    "at time 50 consumer 0 consumed item\n";

constexpr RunConfig fixture_config{2, 1, 2, 4, 10, 20};

struct Collected {
    std::vector<Stretch> stretches;
    void add(const Stretch &stretch) { stretches.push_back(stretch); }
    void add(const pellmar::trace::TraceEvent &) {}
};

std::vector<Stretch> stretches_of(const std::string &trace, std::optional<RunConfig> config,
                                  bool may_stop_early = false)
{
    Collected collected;
    const auto verdict = pellmar::trace::read_trace(trace, config, may_stop_early, collected);
    EXPECT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
    return collected.stretches;
}

// The first `lines` lines of the fixture.
std::string fixture_lines(int lines)
{
    const std::string text = fixture;
    std::size_t end = 0;
    for (int line = 0; line < lines; ++line) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(0, end);
}

Stretch p0(Kind kind, int64_t from, int64_t to, uint64_t item, bool cut = false)
{
    return {kind, 0, from, to, item, cut};
}

Stretch consumer(int32_t id, Kind kind, int64_t from, int64_t to, uint64_t item, bool cut = false)
{
    return {kind, id, from, to, item, cut};
}

// The stretch of `workers` consumers from `first` on that the trace never shows.
Stretch unseen(Stretch stretch, int64_t workers)
{
    stretch.workers = workers;
    stretch.in_trace = false;
    return stretch;
}

// The fixture's stretches in the order its lines end them; `delay` is where
// the consumers' start delay ends.
std::vector<Stretch> fixture_stretches(int64_t delay)
{
    return {
        p0(Kind::making_item, 0, 5, 1),
        p0(Kind::waiting_for_room, 5, 5, 1),
        p0(Kind::making_item, 5, 12, 2),
        p0(Kind::waiting_for_room, 12, 12, 2),
        p0(Kind::making_item, 12, 20, 3),
        consumer(0, Kind::start_delay, 0, delay, 0),
        consumer(0, Kind::waiting_for_item, delay, 21, 1),
        consumer(1, Kind::start_delay, 0, delay, 0),
        consumer(1, Kind::waiting_for_item, delay, 21, 1),
        p0(Kind::waiting_for_room, 20, 21, 3),
        p0(Kind::making_item, 21, 27, 4),
        p0(Kind::waiting_for_room, 27, 27, 4),
        consumer(1, Kind::using_item, 21, 35, 1),
        consumer(1, Kind::waiting_for_item, 35, 35, 2),
        consumer(0, Kind::using_item, 21, 37, 1),
        consumer(0, Kind::waiting_for_item, 37, 37, 2),
        consumer(1, Kind::using_item, 35, 42, 2),
        consumer(0, Kind::using_item, 37, 50, 2),
    };
}

TEST(TraceLibraryWorkerTimeline, WithTheNumbersTheStartDelayIsTheConsumersBound)
{
    EXPECT_EQ(stretches_of(fixture, fixture_config), fixture_stretches(20));
}

TEST(TraceLibraryWorkerTimeline, WithoutTheNumbersTheStartDelayEndsAtTheFirstRemoval)
{
    EXPECT_EQ(stretches_of(fixture, std::nullopt), fixture_stretches(21));
}

TEST(TraceLibraryWorkerTimeline, AConsumerWithoutAnItemStillHasItsStartDelay)
{
    RunConfig three_consumers = fixture_config;
    three_consumers.num_consumers = 3;
    const auto stretches = stretches_of(fixture, three_consumers);
    ASSERT_EQ(stretches.size(), fixture_stretches(20).size() + 1);
    EXPECT_EQ(stretches.back(), unseen(consumer(2, Kind::start_delay, 0, 20, 0), 1));
}

// Consumers without a line are summed up, one stretch for each run of
// consecutive ids, however many the numbers give: the work and the
// stretches grow with the workers seen, not with the numbers.
TEST(TraceLibraryWorkerTimeline, ConsumersWithoutALineAreSummedUpByRunsOfIds)
{
    const std::string trace =
        "at time 1 producer 0 produced item\n"
        "at time 1 producer 0 adding item, count now 1\n"
        "at time 2 producer 0 produced item\n"
        "at time 2 producer 0 adding item, count now 2\n"
        "at time 3 consumer 3 removing item, count now 1\n"
        "at time 3 consumer 7 removing item, count now 0\n"
        "at time 4 consumer 3 consumed item\n"
        "at time 4 consumer 7 consumed item\n";
    const struct {
        int32_t consumers;
        std::vector<Stretch> unseen_stretches;
    } cases[] = {
        {8,
         {unseen(consumer(0, Kind::start_delay, 0, 3, 0), 3),
          unseen(consumer(4, Kind::start_delay, 0, 3, 0), 3)}},
        {10,
         {unseen(consumer(0, Kind::start_delay, 0, 3, 0), 3),
          unseen(consumer(4, Kind::start_delay, 0, 3, 0), 3),
          unseen(consumer(8, Kind::start_delay, 0, 3, 0), 2)}},
        {INT32_MAX,
         {unseen(consumer(0, Kind::start_delay, 0, 3, 0), 3),
          unseen(consumer(4, Kind::start_delay, 0, 3, 0), 3),
          unseen(consumer(8, Kind::start_delay, 0, 3, 0), INT32_MAX - 8)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.consumers) + " consumers");
        const auto stretches = stretches_of(trace, RunConfig{2, 1, c.consumers, 2, 1, 3});
        ASSERT_GE(stretches.size(), c.unseen_stretches.size());
        EXPECT_EQ(
            std::vector<Stretch>(stretches.end() - static_cast<std::ptrdiff_t>(c.unseen_stretches.size()),
                                 stretches.end()),
            c.unseen_stretches);
        EXPECT_EQ(
            std::count_if(stretches.begin(), stretches.end(), [](const Stretch &s) { return !s.in_trace; }),
            static_cast<std::ptrdiff_t>(c.unseen_stretches.size()));
    }
}

// Stopped after 27 ms: the producer waits for room for its fourth item,
// both consumers use their first; all of it is cut at the last time.
TEST(TraceLibraryWorkerTimeline, ACutShortTraceEndsWhatWasGoingOnAtItsLastTime)
{
    auto expected = fixture_stretches(20);
    expected.resize(11);
    expected.push_back(p0(Kind::waiting_for_room, 27, 27, 4, true));
    expected.push_back(consumer(0, Kind::using_item, 21, 27, 1, true));
    expected.push_back(consumer(1, Kind::using_item, 21, 27, 1, true));
    EXPECT_EQ(stretches_of(fixture_lines(9), fixture_config, true), expected);
}

// Stopped at 20 ms, before any consumer had a line: their start delays
// (known from the numbers) are all that can be said of them.
TEST(TraceLibraryWorkerTimeline, ConsumersNotYetSeenAreInTheirStartDelay)
{
    auto expected = fixture_stretches(20);
    expected.resize(5);
    expected.push_back(p0(Kind::waiting_for_room, 20, 20, 3, true));
    expected.push_back(unseen(consumer(0, Kind::start_delay, 0, 20, 0), 2));
    EXPECT_EQ(stretches_of(fixture_lines(5), fixture_config, true), expected);

    const auto early = stretches_of(fixture_lines(2), fixture_config, true);
    EXPECT_EQ(early.back(), unseen(consumer(0, Kind::start_delay, 0, 5, 0, true), 2))
        << "cut at 5 ms, within the delay";
}

// A worker that has finished an item is at work on its next one, unless
// none is left: after the fourth item the producer has made them all.
TEST(TraceLibraryWorkerTimeline, AWorkerWhoseRoleHasNoItemLeftIsDone)
{
    const auto stretches = stretches_of(fixture_lines(10), fixture_config, true);
    for (const Stretch &stretch : stretches) {
        EXPECT_FALSE(stretch.cut && stretch.kind == Kind::making_item) << testing::PrintToString(stretch);
    }
    const auto unbounded = stretches_of(fixture_lines(10), std::nullopt, true);
    EXPECT_TRUE(std::any_of(unbounded.begin(), unbounded.end(), [](const Stretch &s) {
        return s.cut && s == p0(Kind::making_item, 27, 27, 5, true);
    })) << "without the numbers, more items may come";
}

// A clock set back before the run's first line: the first stretch cannot
// begin at 0, after its end, so it is empty at the line's time.
TEST(TraceLibraryWorkerTimeline, AFirstLineBeforeTheStartGivesAnEmptyStretch)
{
    const auto stretches = stretches_of(
        "at time -5 producer 0 produced item\n"
        "at time -5 producer 0 adding item, count now 1\n"
        "at time -3 consumer 0 removing item, count now 0\n"
        "at time -1 consumer 0 consumed item\n",
        std::nullopt);
    ASSERT_EQ(stretches.size(), 5U);
    EXPECT_EQ(stretches[0], p0(Kind::making_item, -5, -5, 1));
    EXPECT_EQ(stretches[2], consumer(0, Kind::start_delay, -3, -3, 0));
    EXPECT_EQ(stretches[3], consumer(0, Kind::waiting_for_item, -3, -3, 1));
    EXPECT_EQ(stretches[4], consumer(0, Kind::using_item, -3, -1, 1));
}

}  // namespace
