// SPDX-License-Identifier: MIT
// The trace checker itself: a checker that cannot fail proves nothing, so
// each kind of violation has a small trace that must be caught, at its line.
#include "trace/trace_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using pellmar::trace::check_trace;
using pellmar::trace::RunConfig;

// A valid trace of `2 1 1 2 1 1`, as the program could print it.
constexpr char valid_trace[] =
    "at time 1 producer 0 produced item\n"
    "at time 1 producer 0 adding item, count now 1\n"
    "at time 1 consumer 0 removing item, count now 0\n"
    "at time 2 producer 0 produced item\n"
    "at time 2 producer 0 adding item, count now 1\n"
    "at time 2 consumer 0 consumed item\n"
    "at time 2 consumer 0 removing item, count now 0\n"
    "at time 3 consumer 0 consumed item\n";

// In order: capacity 2, one producer, one consumer, two items; the last number is the consumers'
// start delay. The trace keeps to it, as its first removal is at 1 and its first consumed line at
// 2.
constexpr RunConfig valid_config{2, 1, 1, 2, 1, 1};

TEST(TraceLibraryCheck, AcceptsAValidTraceWithAndWithoutItsNumbers)
{
    // Without a config only the rules that need no numbers apply; with it the capacity, the id
    // ranges, the item count and the earliest times are checked as well.
    for (const auto &config : {std::optional<RunConfig>{}, std::optional<RunConfig>{valid_config}}) {
        const auto verdict = check_trace(valid_trace, config);
        EXPECT_TRUE(verdict.ok) << verdict.lines_read << ": " << verdict.reason;
        // Two items, each with one line of every kind, make the eight lines.
        EXPECT_EQ(verdict.lines_of_kind, (std::array<uint64_t, 4>{2, 2, 2, 2}));
    }
}

// Holds for a trace that must be whole, as it must when the third argument is left out. With
// may_stop_early the same empty text is accepted, as the case NothingYet below shows.
TEST(TraceLibraryCheck, EmptyTraceIsNotARun)
{
    // Every run has at least one item, so four lines at least.
    EXPECT_FALSE(check_trace("").ok);
    EXPECT_FALSE(check_trace("", valid_config).ok);
}

// One trace that breaks a rule, with the line and the reason the checker must give for it.
struct Violation {
    // Becomes part of the test's name, so it must be unique in the suite and made of characters
    // GoogleTest allows there.
    const char *name;
    std::string trace;
    // Left empty where the rule needs no numbers, which shows that it is caught without them.
    std::optional<RunConfig> config;
    // Compared with lines_read, which includes the offending line. For a fault seen only at the
    // end, such as an item never added, it is the number of the last line.
    uint64_t line_number;
    std::string reason_part;  // a phrase the reason must contain
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Violation. Without it a failure would print the bytes of the struct.
void PrintTo(const Violation &v, std::ostream *out)
{
    *out << v.name;
}

class TraceLibraryViolation : public ::testing::TestWithParam<Violation> {};

// The line is checked as well as the reason, so a trace refused too early or too late fails even
// if it is refused.
TEST_P(TraceLibraryViolation, IsReportedAtItsLine)
{
    const Violation &v = GetParam();
    const auto verdict = check_trace(v.trace, v.config);
    ASSERT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.lines_read, v.line_number) << verdict.reason;
    EXPECT_NE(verdict.reason.find(v.reason_part), std::string::npos) << verdict.reason;
}

// The four lines of one item, from which many cases below are put together. Changing a time or a
// count here changes what those cases break.
const std::string p0_produced = "at time 1 producer 0 produced item\n";
const std::string p0_adding = "at time 1 producer 0 adding item, count now 1\n";
const std::string c0_removing = "at time 1 consumer 0 removing item, count now 0\n";
// At 2 and not 1, because with a start delay of 1 a consumed line before 2 is refused.
const std::string c0_consumed = "at time 2 consumer 0 consumed item\n";
// A whole valid run of one item. It has to stay below its four parts, as strings at namespace
// scope are initialised in the order they are defined.
const std::string one_item = p0_produced + p0_adding + c0_removing + c0_consumed;
// One of everything, so that a second item is already one too many and the only valid id of either
// role is 0.
constexpr RunConfig one_item_config{1, 1, 1, 1, 1, 1};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TraceLibraryViolation,
    ::testing::Values(
        Violation{"NotATraceLine", p0_produced + "hello\n", std::nullopt, 2, "not a trace line"},
        Violation{"TrailingText", "at time 1 producer 0 produced item!\n", std::nullopt, 1,
                  "not a trace line"},
        Violation{"LeadingZero", "at time 01 producer 0 produced item\n", std::nullopt, 1,
                  "not a trace line"},
        Violation{"IdBeyondInt32", "at time 1 producer 2147483648 produced item\n", std::nullopt, 1,
                  "not a trace line"},
        Violation{"CountSkips", p0_produced + "at time 1 producer 0 adding item, count now 2\n", std::nullopt,
                  2, "expected 1"},
        Violation{"CountBelowZero", "at time 1 consumer 0 removing item, count now -1\n", std::nullopt, 1,
                  "count below 0"},
        Violation{"CountAboveCapacity",
                  p0_produced + p0_adding + "at time 1 producer 1 produced item\n" +
                      "at time 1 producer 1 adding item, count now 2\n",
                  RunConfig{1, 2, 1, 2, 1, 1}, 4, "above capacity"},
        Violation{"BufferTimeFalls",
                  "at time 5 producer 0 produced item\nat time 5 producer 0 adding item, count now 1\n"
                  "at time 4 consumer 0 removing item, count now 0\n",
                  std::nullopt, 3, "falls from 5 to 4"},
        Violation{"AddingBeforeProducing", p0_adding, std::nullopt, 1, "not produced"},
        Violation{"ProducingTwice", p0_produced + p0_produced, std::nullopt, 2, "before finishing"},
        Violation{"ConsumingBeforeRemoving", c0_consumed, std::nullopt, 1, "not removed"},
        Violation{"RemovingTwice",
                  p0_produced + p0_adding + p0_produced + "at time 1 producer 0 adding item, count now 2\n" +
                      c0_removing.substr(0, c0_removing.size() - 2) + "1\n" + c0_removing,
                  std::nullopt, 6, "before finishing"},
        Violation{"ProducerIdOutOfRange", "at time 1 producer 1 produced item\n", one_item_config, 1,
                  "out of range 0..0"},
        Violation{"ConsumerIdOutOfRange",
                  p0_produced + p0_adding + "at time 1 consumer 3 removing item, count now 0\n",
                  one_item_config, 3, "out of range"},
        Violation{"NegativeId", "at time 1 producer -1 produced item\n", std::nullopt, 1, "negative"},
        Violation{"TooManyItems", one_item + p0_produced, one_item_config, 5, "more than 1"},
        Violation{"ProducerBeforeTimeOne", "at time 0 producer 0 produced item\n", one_item_config, 1,
                  "before 1"},
        Violation{"RemovingBeforeStartDelay", p0_produced + p0_adding + c0_removing,
                  RunConfig{1, 1, 1, 1, 1, 5}, 3, "before 5"},
        Violation{"ConsumedBeforeStartDelayPlusOne",
                  p0_produced + p0_adding + "at time 5 consumer 0 removing item, count now 0\n" +
                      "at time 5 consumer 0 consumed item\n",
                  RunConfig{1, 1, 1, 1, 1, 5}, 4, "before 6"},
        Violation{"ProducedNeverAdded", one_item + p0_produced, std::nullopt, 5, "never added"},
        Violation{"RemovedNeverConsumed", p0_produced + p0_adding + c0_removing, std::nullopt, 3,
                  "never consumed"},
        Violation{"BufferNotEmptyAtEnd", p0_produced + p0_adding, std::nullopt, 2, "still holds 1"},
        Violation{"TooFewItems", one_item, RunConfig{1, 1, 1, 2, 1, 1}, 4, "expected 2"},
        Violation{"ProducerTimeFalls",
                  "at time 5 producer 0 produced item\nat time 7 producer 0 adding item, count now 1\n"
                  "at time 6 producer 0 produced item\n",
                  std::nullopt, 3, "producer 0's time falls from 7 to 6"},
        Violation{"ConsumerTimeFalls",
                  p0_produced + p0_adding + "at time 4 consumer 0 removing item, count now 0\n" +
                      "at time 3 consumer 0 consumed item\n",
                  std::nullopt, 4, "consumer 0's time falls from 4 to 3"},
        Violation{"NegativeZeroTime", "at time -0 producer 0 produced item\n", std::nullopt, 1,
                  "not a trace line"},
        Violation{"NegativeZeroId", "at time 1 producer -0 produced item\n", std::nullopt, 1,
                  "not a trace line"},
        Violation{"NegativeZeroCount", p0_produced + "at time 1 producer 0 adding item, count now -0\n",
                  std::nullopt, 2, "not a trace line"},
        Violation{"LastLineCutShort", one_item.substr(0, one_item.size() - 1), std::nullopt, 4, "cut short"},
        Violation{"LastLineCutInside", one_item.substr(0, one_item.size() - 6), std::nullopt, 4,
                  "cut short"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// The beginning of a run, read with `may_stop_early`: what a run stopped
// at any point leaves is accepted, and says that it was cut short; the
// rules of every line still hold.
struct Beginning {
    // Also the suffix of the test's name, with the same limits as in Violation.
    const char *name;
    std::string trace;
    std::optional<RunConfig> config;
    bool ok;
    // Looked at only when ok is true; the refused cases just fill it with false.
    bool cut_short;
    // For an accepted trace the dropped line is not counted: StoppedMidLine reads 7 of its 8
    // lines. For a refused one the offending line is.
    uint64_t lines;
    // Empty stands for no line dropped, and both last_line_dropped and dropped_line are checked
    // against it.
    std::string dropped;  // the last line left out, if any
};

void PrintTo(const Beginning &b, std::ostream *out)
{
    *out << b.name;
}

class TraceLibraryBeginning : public ::testing::TestWithParam<Beginning> {};

// Passes true for may_stop_early, which lifts the rules about how a run ends but not those that
// each line must keep.
TEST_P(TraceLibraryBeginning, IsJudgedByTheRulesOfEveryLine)
{
    const Beginning &b = GetParam();
    const auto verdict = check_trace(b.trace, b.config, true);
    EXPECT_EQ(verdict.ok, b.ok) << pellmar::trace::describe(verdict);
    EXPECT_EQ(verdict.lines_read, b.lines);
    // A refused trace is judged by its line count alone; what was cut or dropped is compared only
    // for accepted ones.
    if (b.ok) {
        EXPECT_EQ(verdict.cut_short, b.cut_short);
        EXPECT_EQ(verdict.last_line_dropped, !b.dropped.empty());
        EXPECT_EQ(verdict.dropped_line, b.dropped);
    }
}

// A std::string copy of the array, so that the cases can cut it with find and substr.
const std::string valid_text = valid_trace;

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TraceLibraryBeginning,
    ::testing::Values(
        Beginning{"WholeRun", valid_text, valid_config, true, false, 8, ""},
        Beginning{"FirstThreeLines", valid_text.substr(0, valid_text.find("at time 2")), valid_config, true, true,
                  3, ""},
        Beginning{"NothingYet", "", valid_config, true, true, 0, ""},
        Beginning{"StoppedMidLine", valid_text.substr(0, valid_text.size() - 6), valid_config, true, true, 7,
                  "at time 3 consumer 0 consumed"},
        Beginning{"StoppedMidFirstLine", "at time 1 prod", std::nullopt, true, true, 0, "at time 1 prod"},
        Beginning{"LineRulesStillHold", p0_produced + "at time 1 producer 0 adding item, count now 2\n",
                  std::nullopt, false, false, 2, ""},
        Beginning{"WorkerTimesStillHold",
                  "at time 5 producer 0 produced item\nat time 4 producer 0 adding item, count now 1\n",
                  std::nullopt, false, false, 2, ""},
        Beginning{"NumbersStillHold", one_item + p0_produced, one_item_config, false, false, 5, ""}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// The parser takes one line without its newline and judges it alone: a count of 7 is fine here,
// though no buffer lines lead up to it.
TEST(TraceLibraryParseLine, ReadsEachFormat)
{
    using pellmar::trace::EventKind;
    const auto adding = pellmar::trace::parse_trace_line("at time -12 producer 3 adding item, count now 7");
    // Fatal, because the optional is dereferenced below and that is undefined when it is empty.
    ASSERT_TRUE(adding);
    EXPECT_EQ(adding->kind, EventKind::adding);
    EXPECT_EQ(adding->time, -12);
    EXPECT_EQ(adding->id, 3);
    EXPECT_EQ(adding->count, 7);
    // The largest time and id that fit their types are still read; one more in the id, 2147483648,
    // is the case IdBeyondInt32 above.
    const auto consumed =
        pellmar::trace::parse_trace_line("at time 9223372036854775807 consumer 2147483647 consumed item");
    ASSERT_TRUE(consumed);
    EXPECT_EQ(consumed->kind, EventKind::consumed);
    EXPECT_EQ(consumed->time, INT64_MAX);
    EXPECT_EQ(consumed->id, INT32_MAX);
}

}  // namespace
