// SPDX-License-Identifier: MIT
// The ideal run on configurations small enough to follow by hand, from the
// first values of rand()'s sequence; and on a table of larger ones, where
// its trace must be one the checker accepts.
#include "common/rand_sequence.h"
#include "common/trace_format.h"
#include "trace/ideal_figures.h"
#include "trace/ideal_run.h"
#include "trace/trace_check.h"

#include "support/run_config_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pellmar::trace::IdealRun;
using pellmar::trace::RunConfig;
using pellmar::trace::TraceEvent;

std::string ideal_trace(const RunConfig &config, int64_t *duration = nullptr)
{
    std::string text;
    IdealRun run(config);
    const int64_t ms = run.run([&](const TraceEvent &event) {
        char line[pellmar::common::trace_line_capacity];
        text.append(line,
                    pellmar::common::format_trace_line(line, event.kind, event.time, event.id, event.count));
    });
    if (duration != nullptr) {
        *duration = ms;
    }
    return text;
}

// The values of rand()'s sequence that the fixtures below use: a worker's
// first block is the next 64 values, so the first worker to draw gets
// values 0..63, the second 64..127, the third 128..191.
struct Draw {
    std::size_t index;
    int value;
};
constexpr Draw draws_used[] = {{0, 1804289383}, {1, 846930886},  {2, 1681692777}, {64, 572660336},
                               {65, 1159126505}, {66, 805750846}, {128, 1610120709}, {129, 791698927},
                               {130, 631704567}};

TEST(TraceLibraryIdealRunFixture, DrawsAreThoseOfRandsSequence)
{
    pellmar::common::RandSequence sequence;
    std::vector<int> values;
    for (int i = 0; i < 131; ++i) {
        values.push_back(sequence.next());
    }
    for (const Draw &draw : draws_used) {
        EXPECT_EQ(values[draw.index], draw.value) << "value " << draw.index;
    }
}

struct Fixture {
    const char *name;
    RunConfig config;
    int64_t duration_ms;
    const char *trace;
};

void PrintTo(const Fixture &f, std::ostream *out)
{
    *out << f.name << " (" << pellmar::common::run_numbers_text(f.config) << ")";
}

const Fixture fixtures[] = {
    // 1 1 1 3 5 2: the buffer is empty whenever the consumer asks.
    // The producer draws first (at 0): values 0..; delays r mod 5 + 1:
    //   1804289383 -> 4, 846930886 -> 2, 1681692777 -> 3.
    // The consumer draws second (at 4): values 64..; delays r mod 2 + 1:
    //   572660336 -> 1, 1159126505 -> 2, 805750846 -> 1.
    // 0: producer claims item 1, sleeps 4. 2: consumer's start delay ends;
    // it claims a get, the buffer is empty, it waits. 4: produced, added,
    // and handed at once to the waiting consumer; the producer claims item 2
    // (sleeps 2), the consumer sleeps 1. 5: consumed; it claims and waits.
    // 6: produced, added, removed; the producer claims item 3 (sleeps 3),
    // the consumer sleeps 2. 8: consumed; waits. 9: produced, added,
    // removed; the producer's claim fails; the consumer sleeps 1. 10:
    // consumed; its claim fails. The run ends at 10.
    {"EmptyBuffer",
     {1, 1, 1, 3, 5, 2},
     10,
     "at time 4 producer 0 produced item\n"
     "at time 4 producer 0 adding item, count now 1\n"
     "at time 4 consumer 0 removing item, count now 0\n"
     "at time 5 consumer 0 consumed item\n"
     "at time 6 producer 0 produced item\n"
     "at time 6 producer 0 adding item, count now 1\n"
     "at time 6 consumer 0 removing item, count now 0\n"
     "at time 8 consumer 0 consumed item\n"
     "at time 9 producer 0 produced item\n"
     "at time 9 producer 0 adding item, count now 1\n"
     "at time 9 consumer 0 removing item, count now 0\n"
     "at time 10 consumer 0 consumed item\n"},
    // 1 2 1 3 2 4: the buffer fills and two producers wait for room.
    // At 0 producer 0 draws first (values 0..), then producer 1 (64..);
    // delays r mod 2 + 1: producer 0 1804289383 -> 2; producer 1
    // 572660336 -> 1, 1159126505 -> 2. The consumer draws third (at 4,
    // values 128..), r mod 4 + 1: 1610120709 -> 2, 791698927 -> 4,
    // 631704567 -> 4.
    // 0: producer 0 claims item 1 (sleeps 2), producer 1 item 2 (sleeps 1).
    // 1: producer 1 adds (count 1), claims item 3 (sleeps 2). 2: producer 0
    // finds the buffer full and waits. 3: producer 1 waits behind it.
    // 4: the consumer's start delay ends; it removes (count 0), and the
    // freed place goes to producer 0, which waited longest; the consumer
    // sleeps 2; producer 0's next claim fails. 6: consumed; removed, and
    // producer 1 adds; the consumer sleeps 4; producer 1's claim fails.
    // 10: consumed; the last item removed; sleeps 4. 14: consumed; its
    // claim fails. The run ends at 14.
    {"FullBufferServesTheLongestWaitingFirst",
     {1, 2, 1, 3, 2, 4},
     14,
     "at time 1 producer 1 produced item\n"
     "at time 1 producer 1 adding item, count now 1\n"
     "at time 2 producer 0 produced item\n"
     "at time 3 producer 1 produced item\n"
     "at time 4 consumer 0 removing item, count now 0\n"
     "at time 4 producer 0 adding item, count now 1\n"
     "at time 6 consumer 0 consumed item\n"
     "at time 6 consumer 0 removing item, count now 0\n"
     "at time 6 producer 1 adding item, count now 1\n"
     "at time 10 consumer 0 consumed item\n"
     "at time 10 consumer 0 removing item, count now 0\n"
     "at time 14 consumer 0 consumed item\n"},
    // 2 3 2 2 1 1: every delay is 1 ms, so everything happens at 1 and 2,
    // in the order producers before consumers, lower ids first. 0:
    // producers 0 and 1 claim the two items; producer 2's claim fails. 1:
    // producer 0 then producer 1 report and add (counts 1, 2), then
    // consumers 0 and 1, their start delay over, remove (counts 1, 0). 2:
    // both report. The run ends at 2.
    {"EqualTimesProducersFirstLowerIdsFirst",
     {2, 3, 2, 2, 1, 1},
     2,
     "at time 1 producer 0 produced item\n"
     "at time 1 producer 0 adding item, count now 1\n"
     "at time 1 producer 1 produced item\n"
     "at time 1 producer 1 adding item, count now 2\n"
     "at time 1 consumer 0 removing item, count now 1\n"
     "at time 1 consumer 1 removing item, count now 0\n"
     "at time 2 consumer 0 consumed item\n"
     "at time 2 consumer 1 consumed item\n"},
};

class TraceLibraryIdealRunByHand : public ::testing::TestWithParam<Fixture> {};

TEST_P(TraceLibraryIdealRunByHand, GivesTheTraceWorkedOut)
{
    const Fixture &fixture = GetParam();
    int64_t duration = 0;
    EXPECT_EQ(ideal_trace(fixture.config, &duration), fixture.trace);
    EXPECT_EQ(duration, fixture.duration_ms);
    EXPECT_EQ(pellmar::trace::ideal_duration_ms(fixture.config), fixture.duration_ms);
}

TEST_P(TraceLibraryIdealRunByHand, TheCheckerAcceptsIt)
{
    const Fixture &fixture = GetParam();
    const auto verdict = pellmar::trace::check_trace(fixture.trace, fixture.config);
    EXPECT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
}

INSTANTIATE_TEST_SUITE_P(Table, TraceLibraryIdealRunByHand, ::testing::ValuesIn(fixtures),
                         [](const auto &test) { return std::string(test.param.name); });

// Configurations of every shape: more workers than items, a buffer larger
// than the run, long delays, many workers.
const RunConfig shapes[] = {
    {1, 1, 1, 2000, 1, 1},    {4, 3, 2, 40, 20, 50},   {10, 4, 4, 20000, 2, 2}, {1, 7, 3, 500, 9, 2},
    {100, 2, 9, 300, 3, 40},  {5, 50, 1, 20, 1, 1},    {3, 1, 50, 20, 1, 1},    {1000, 30, 30, 900, 7, 7},
    {2, 200, 200, 5000, 1, 1}, {1, 1, 1, 1, 2147483647, 2147483647},
};

class TraceLibraryIdealRunShapes : public ::testing::TestWithParam<RunConfig> {};

TEST_P(TraceLibraryIdealRunShapes, ItsTraceIsValidAndEndsAtItsDuration)
{
    const RunConfig config = GetParam();
    int64_t duration = 0;
    const std::string trace = ideal_trace(config, &duration);
    const auto verdict = pellmar::trace::check_trace(trace, config);
    ASSERT_TRUE(verdict.ok) << pellmar::trace::describe(verdict);
    const std::string last = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    EXPECT_EQ(last.substr(0, last.find(" consumer")), "at time " + std::to_string(duration)) << last;
}

TEST_P(TraceLibraryIdealRunShapes, TheSameNumbersGiveTheSameTrace)
{
    EXPECT_EQ(ideal_trace(GetParam()), ideal_trace(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, TraceLibraryIdealRunShapes, ::testing::ValuesIn(shapes),
                         pellmar_test::RunConfigName());

// With one producer and one consumer whose delays are all 1 ms, the two
// form a pipeline that hands over every item at once: N items end at N + 1.
TEST(TraceLibraryIdealRun, SerialRunOfOneMsDelaysEndsOneMsAfterItsItems)
{
    for (const int32_t items : {1, 2, 17, 2000}) {
        EXPECT_EQ(pellmar::trace::ideal_duration_ms({1, 1, 1, items, 1, 1}), items + 1) << items;
    }
}

struct BoundCase {
    RunConfig config;
    double producers;  // P * 1000 / ((Dp + 1) / 2)
    double consumers;
    const char *bottleneck;
};

TEST(TraceLibraryIdealFigures, EachRoleIsBoundByItsCountOverItsMeanDelay)
{
    const BoundCase cases[] = {
        {{4, 3, 2, 40, 20, 50}, 3 * 1000 / 10.5, 2 * 1000 / 25.5, "consumers"},
        {{1, 1, 8, 40, 9, 1}, 1 * 1000 / 5.0, 8 * 1000 / 1.0, "producers"},
        {{1, 2, 2, 40, 3, 3}, 2 * 1000 / 2.0, 2 * 1000 / 2.0, "neither"},
    };
    for (const BoundCase &c : cases) {
        const auto figures = pellmar::trace::ideal_figures(c.config, 1000, 40.0);
        EXPECT_DOUBLE_EQ(figures.producers_items_per_second, c.producers);
        EXPECT_DOUBLE_EQ(figures.consumers_items_per_second, c.consumers);
        EXPECT_STREQ(pellmar::trace::bottleneck(figures), c.bottleneck);
    }
}

TEST(TraceLibraryIdealFigures, TextNamesTheIdealTheRatioAndTheBoundInUnderEightyColumns)
{
    const RunConfig extreme{1, 2147483647, 2147483647, 1, 1, 2147483646};
    const struct {
        pellmar::trace::IdealFigures figures;
        std::vector<std::string> wanted;
    } cases[] = {
        {pellmar::trace::ideal_figures({4, 3, 2, 40, 20, 50}, 552, 72.46),
         {"ideal       537 ms; this run 1.03 x ideal\n", "consumers bound it at 78 items/s;",
          "producers could do 286;", "this run 72"}},
        {pellmar::trace::ideal_figures(extreme, 3000000000, 1e-9),
         {"producers could do 2147483647000;", "this run 0\n"}},
    };
    for (const auto &c : cases) {
        const std::string text = pellmar::trace::format_ideal_text(c.figures);
        for (const std::string &part : c.wanted) {
            EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80U) << line;
        }
    }
}

}  // namespace
