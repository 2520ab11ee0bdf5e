// SPDX-License-Identifier: MIT
// A schedule's events as values, on the scheduler's own words: whose step,
// which act on which object, the count it leaves; and the trace lines among
// them written in the trace's format, which the trace's parser reads back
// as the same event.
#include "explore/explorer/schedule_events.h"
#include "trace/trace_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace explore = pellmar::explore;

namespace {

using explore::Act;
using explore::event_of;
using explore::ScheduleEvent;
using pellmar::common::EventKind;

TEST(ScheduleEvents, EachActWithItsThreadObjectAndCount)
{
    const struct {
        const char *words;
        const char *thread;
        int32_t id;
        Act act;
        const char *object;
        std::optional<int32_t> count;
    } cases[] = {
        {"producer 1 takes monitor_mutex", "producer 1", 1, Act::takes, "monitor_mutex", std::nullopt},
        {"consumer 0 holds monitor_mutex again, count 2", "consumer 0", 0, Act::holds, "monitor_mutex", 2},
        {"consumer 3 releases counter_mutex", "consumer 3", 3, Act::releases, "counter_mutex", std::nullopt},
        {"producer 0 waits on not_full, count 1", "producer 0", 0, Act::waits, "not_full", 1},
        {"producer 0 signals not_empty, which wakes consumer 1", "producer 0", 0, Act::signals, "not_empty",
         std::nullopt},
        {"producer 0 broadcasts on not_empty, which wakes 2", "producer 0", 0, Act::signals, "not_empty",
         std::nullopt},
        {"consumer 1 woken by the signal", "consumer 1", 1, Act::woken, "", std::nullopt},
        {"producer 0 claims a put request", "producer 0", 0, Act::claims, "", std::nullopt},
        {"consumer 0 finds no get request left", "consumer 0", 0, Act::finds_none, "", std::nullopt},
        {"producer 0 makes an atomic operation on count", "producer 0", 0, Act::other, "", std::nullopt},
        {"deadlock", "", 0, Act::other, "", std::nullopt},
    };
    for (const auto &each : cases) {
        const ScheduleEvent event = event_of(each.words);
        EXPECT_EQ(event.thread, each.thread) << each.words;
        EXPECT_EQ(event.id, each.id) << each.words;
        EXPECT_EQ(event.act, each.act) << each.words;
        EXPECT_EQ(event.object, each.object) << each.words;
        EXPECT_EQ(event.count, each.count) << each.words;
        EXPECT_FALSE(event.line) << each.words;
    }
}

TEST(ScheduleEvents, TraceLinesInTheTracesOwnFormat)
{
    const struct {
        const char *words;
        EventKind kind;
        int32_t id;
        int32_t count;
    } cases[] = {
        {"producer 2 produced item", EventKind::produced, 2, 0},
        {"producer 0 adding item, count now 3", EventKind::adding, 0, 3},
        {"consumer 1 removing item, count now 0", EventKind::removing, 1, 0},
        {"consumer 4 consumed item", EventKind::consumed, 4, 0},
        {"producer 0 adding item, count now -1", EventKind::adding, 0, -1},  // a count out of range shows
    };
    for (const auto &each : cases) {
        const ScheduleEvent event = event_of(each.words);
        ASSERT_EQ(event.act, Act::trace_line) << each.words;
        ASSERT_EQ(event.line, each.kind) << each.words;
        const std::string line = explore::trace_line_of(event, 17);
        EXPECT_EQ(line, "at time 17 " + std::string(each.words) + "\n");
        const auto parsed = pellmar::trace::parse_trace_line(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->kind, each.kind);
        EXPECT_EQ(parsed->time, 17);
        EXPECT_EQ(parsed->id, each.id);
        EXPECT_EQ(parsed->count, each.count);
    }
}

TEST(ScheduleEvents, TheLinesWordsAreALineOnlyInTheirRolesMouth)
{
    // A consumer's "adding item" is no line of a trace: only a producer adds.
    EXPECT_FALSE(event_of("consumer 0 adding item, count now 1").line);
    EXPECT_FALSE(event_of("producer 0 consumed item").line);
}

}  // namespace
