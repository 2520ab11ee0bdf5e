// SPDX-License-Identifier: MIT
// A schedule as the replay's steps, on schedules of the engine's records: who holds each lock and who waits
// on each condition variable after every step and before the first, whom a broadcast or a signal woke, each
// thread's state and items, the driver's steps, the step's place in the user's code, the cause and symptom
// marked and the overview, and the user's files as the page takes them.
#include "explore/explorer/schedule_replay.h"
#include "explore/explorer/source_texts.h"
#include "trace/replay_page.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace engine = pellmar::explore::engine;
namespace explore = pellmar::explore;

namespace {

using engine::Act;
using engine::Outcome;
using engine::ScheduleRun;
using pellmar::trace::ReplayScript;
using pellmar::trace::ReplayState;
using pellmar::trace::ReplayWorker;

constexpr std::size_t producer = 0;
constexpr std::size_t consumer_0 = 1;
constexpr std::size_t consumer_1 = 2;

engine::EventThread P(int32_t id)
{
    return {engine::ThreadRole::producer, id, {}};
}

engine::EventThread C(int32_t id)
{
    return {engine::ThreadRole::consumer, id, {}};
}

engine::Event step(engine::EventThread who, Act act, std::string object = {},
                   std::optional<int32_t> count = {}, std::vector<engine::EventThread> woken = {})
{
    engine::Event event = engine::plain_event(std::move(who), act, std::move(object));
    event.count = count;
    event.woken = std::move(woken);
    return event;
}

// A step of a claim: the driver's bookkeeping.
engine::Event claim(engine::EventThread who, Act act, std::string object = {})
{
    engine::Event event = step(std::move(who), act, std::move(object));
    event.in_claim = true;
    return event;
}

ScheduleRun schedule(std::vector<engine::Event> events, Outcome outcome, std::string failure = "")
{
    ScheduleRun run;
    run.outcome = outcome;
    run.words = std::move(failure);
    run.events = std::move(events);
    return run;
}

// Every thread after each step, from 1: the changes folded in, as the page
// folds them.
std::vector<std::vector<ReplayWorker>> threads_after(const ReplayScript &script)
{
    std::vector<std::vector<ReplayWorker>> all{script.opening};
    for (const auto &step : script.steps) {
        all.push_back(all.back());
        for (const auto &change : step.changes) {
            all.back().at(change.worker) = change.now;
        }
    }
    return all;
}

std::optional<std::size_t> holder(const ReplayScript &script, std::size_t step, const std::string &lock)
{
    for (const auto &held : script.steps.at(step - 1).locks) {
        if (held.name == lock) {
            return held.holder;
        }
    }
    ADD_FAILURE() << "no lock " << lock << " at step " << step;
    return std::nullopt;
}

std::vector<std::size_t> waiters(const ReplayScript &script, std::size_t step, const std::string &condition)
{
    for (const auto &waited : script.steps.at(step - 1).conditions) {
        if (waited.name == condition) {
            return waited.waiters;
        }
    }
    ADD_FAILURE() << "no condition variable " << condition << " at step " << step;
    return {};
}

// Two consumers wait; the producer's put broadcasts and both wake.
const ScheduleRun broadcast = schedule(
    {
        claim(C(0), Act::takes, "counter_mutex"),          // 1
        claim(C(0), Act::releases, "counter_mutex"),       // 2
        step(C(0), Act::claims),                           // 3
        step(C(0), Act::takes, "monitor_mutex"),           // 4
        step(C(0), Act::waits, "not_empty", 0),            // 5
        claim(C(1), Act::takes, "counter_mutex"),          // 6
        claim(C(1), Act::releases, "counter_mutex"),       // 7
        step(C(1), Act::claims),                           // 8
        step(C(1), Act::takes, "monitor_mutex"),           // 9
        step(C(1), Act::waits, "not_empty", 0),            // 10
        claim(P(0), Act::takes, "counter_mutex"),          // 11
        claim(P(0), Act::releases, "counter_mutex"),       // 12
        step(P(0), Act::claims),                           // 13
        step(P(0), Act::produced),                         // 14
        step(P(0), Act::takes, "monitor_mutex"),           // 15
        step(P(0), Act::adding, "", 1),                    // 16
        step(C(0), Act::woken_by_broadcast, "not_empty"),  // 17
        step(C(1), Act::woken_by_broadcast, "not_empty"),  // 18
        step(P(0), Act::releases, "monitor_mutex"),        // 19
        step(C(1), Act::holds_again, "monitor_mutex", 1),  // 20
        step(C(1), Act::removing, "", 0),                  // 21
        step(C(1), Act::signals, "not_full"),              // 22
        step(C(1), Act::releases, "monitor_mutex"),        // 23
        step(C(1), Act::consumed),                         // 24
    },
    Outcome::failed, "producer 0 broadcast on not_empty");

TEST(ScheduleReplay, LocksWaitersAndWakeUpsAfterEachStep)
{
    const ReplayScript script = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    ASSERT_EQ(script.steps.size(), 24U);
    EXPECT_EQ(script.workers, (std::vector<std::string>{"producer 0", "consumer 0", "consumer 1"}));
    EXPECT_EQ(holder(script, 1, "counter_mutex"), consumer_0);
    EXPECT_EQ(holder(script, 4, "monitor_mutex"), consumer_0);
    EXPECT_EQ(holder(script, 5, "monitor_mutex"), std::nullopt);  // the wait lets it go
    EXPECT_EQ(waiters(script, 5, "not_empty"), (std::vector<std::size_t>{consumer_0}));
    EXPECT_EQ(waiters(script, 10, "not_empty"), (std::vector<std::size_t>{consumer_0, consumer_1}));
    EXPECT_EQ(holder(script, 15, "monitor_mutex"), producer);
    EXPECT_EQ(script.steps[16].woken, (std::vector<std::size_t>{consumer_0}));
    EXPECT_EQ(waiters(script, 17, "not_empty"), (std::vector<std::size_t>{consumer_1}));
    EXPECT_EQ(script.steps[17].woken, (std::vector<std::size_t>{consumer_1}));
    EXPECT_TRUE(waiters(script, 18, "not_empty").empty());
    EXPECT_EQ(holder(script, 19, "monitor_mutex"), std::nullopt);
    EXPECT_EQ(holder(script, 20, "monitor_mutex"), consumer_1);
    EXPECT_TRUE(script.steps[21].woken.empty()) << "a signal with nobody waiting wakes no one";
    EXPECT_EQ(script.steps[15].count, 1);
    EXPECT_EQ(script.steps[20].count, 0);
    for (std::size_t step = 0; step + 1 < script.steps.size(); ++step) {
        EXPECT_TRUE(script.steps[step].finding.empty()) << "step " << step + 1;
    }
    EXPECT_EQ(script.steps.back().finding, "producer 0 broadcast on not_empty");
}

TEST(ScheduleReplay, EachThreadsStateAndItemsAfterEachStep)
{
    const ReplayScript script = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    const auto after = threads_after(script);
    const struct {
        std::size_t step;
        std::size_t thread;
        ReplayState state;
        std::string object;
        uint64_t items;
    } cases[] = {
        {0, producer, ReplayState::not_started, "", 0},
        {0, consumer_1, ReplayState::not_started, "", 0},
        {1, consumer_0, ReplayState::claiming, "", 0},  // holding the counter's lock is the claim
        {2, consumer_0, ReplayState::claiming, "", 0},
        {3, consumer_0, ReplayState::waiting_for_mutex, "monitor_mutex", 0},  // its next step takes it
        {4, consumer_0, ReplayState::holding_mutex, "monitor_mutex", 0},
        {5, consumer_0, ReplayState::waiting_on_condition, "not_empty", 0},
        {10, producer, ReplayState::not_started, "", 0},
        {13, producer, ReplayState::between_calls, "", 0},  // its next step is "produced item"
        {14, producer, ReplayState::waiting_for_mutex, "monitor_mutex", 0},
        {15, producer, ReplayState::holding_mutex, "monitor_mutex", 0},
        {16, producer, ReplayState::holding_mutex, "monitor_mutex", 1},
        {16, consumer_0, ReplayState::waiting_on_condition, "not_empty", 0},  // woken only at its own step
        // Without a next step, the lock its wait let go.
        {17, consumer_0, ReplayState::woken_waiting_for_mutex, "monitor_mutex", 0},
        {18, consumer_1, ReplayState::woken_waiting_for_mutex, "monitor_mutex", 0},
        {19, producer, ReplayState::no_further_step, "", 1},
        {20, consumer_1, ReplayState::holding_mutex, "monitor_mutex", 0},
        {23, consumer_1, ReplayState::between_calls, "", 0},
        {24, consumer_1, ReplayState::no_further_step, "", 1},
        {24, consumer_0, ReplayState::woken_waiting_for_mutex, "monitor_mutex", 0},
    };
    for (const auto &expected : cases) {
        const ReplayWorker &shown = after.at(expected.step).at(expected.thread);
        const std::string where =
            "step " + std::to_string(expected.step) + ", " + script.workers[expected.thread];
        EXPECT_EQ(shown.state, expected.state) << where;
        EXPECT_EQ(shown.object, expected.object) << where;
        EXPECT_EQ(shown.items, expected.items) << where;
    }
}

TEST(ScheduleReplay, StatesInWords)
{
    const struct {
        ReplayWorker worker;
        std::string words;
    } cases[] = {
        {{ReplayState::not_started, 0, {}}, "not started"},
        {{ReplayState::claiming, 0, {}}, "claiming a request"},
        {{ReplayState::waiting_for_mutex, 0, "monitor_mutex"}, "waiting for monitor_mutex"},
        {{ReplayState::waiting_on_condition, 0, "not_full"}, "waiting on not_full"},
        {{ReplayState::woken_waiting_for_mutex, 0, "m"}, "woken, waiting for m again"},
        {{ReplayState::woken_waiting_for_mutex, 0, {}}, "woken, waiting for the lock again"},
        {{ReplayState::holding_mutex, 0, "m"}, "holding m"},
        {{ReplayState::done, 0, {}}, "done"},
        {{ReplayState::waiting_for_room, 0, {}}, "waiting for room"},
    };
    for (const auto &expected : cases) {
        EXPECT_EQ(pellmar::trace::replay_state_words(expected.worker), expected.words);
    }
}

TEST(ScheduleReplay, EveryLockAndConditionVariableIsListedFromTheStart)
{
    const ReplayScript script = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    ASSERT_EQ(script.opening_locks.size(), 2U);
    EXPECT_EQ(script.opening_locks[0].name, "counter_mutex");
    EXPECT_EQ(script.opening_locks[1].name, "monitor_mutex");
    EXPECT_FALSE(script.opening_locks[0].holder || script.opening_locks[1].holder);
    ASSERT_EQ(script.opening_conditions.size(), 2U);
    EXPECT_EQ(script.opening_conditions[0].name, "not_empty");
    EXPECT_EQ(script.opening_conditions[1].name, "not_full") << "first named at step 22";
    EXPECT_TRUE(script.opening_conditions[1].waiters.empty());
    EXPECT_TRUE(waiters(script, 1, "not_full").empty()) << "listed at every step";
}

TEST(ScheduleReplay, TheDriversStepsAreFlagged)
{
    const ReplayScript script = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    const std::vector<std::size_t> drivers{1, 2, 3, 6, 7, 8, 11, 12, 13, 14, 24};
    for (std::size_t number = 1; number <= script.steps.size(); ++number) {
        const bool expected = std::find(drivers.begin(), drivers.end(), number) != drivers.end();
        EXPECT_EQ(script.steps[number - 1].driver, expected) << "step " << number;
    }
}

TEST(ScheduleReplay, AStepNamesItsPlaceInTheUsersCode)
{
    engine::Event placed = step(P(0), Act::takes, "m");
    placed.place = engine::SourcePlace{"my_monitor.c", 41, "put"};
    engine::Event unnamed = step(P(0), Act::releases, "m");
    unnamed.place = engine::SourcePlace{"", 0, "put"};  // object code without line tables
    const ReplayScript script = explore::replay_of(
        schedule({placed, unnamed, step(P(0), Act::finds_none)}, Outcome::passed), {1, 1, 0, 1}, "t");
    EXPECT_EQ(script.steps[0].place, "my_monitor.c:41 (put)");
    EXPECT_EQ(script.steps[0].source_file, "my_monitor.c");
    EXPECT_EQ(script.steps[0].source_line, 41U);
    EXPECT_EQ(script.steps[1].place, "(put)");
    EXPECT_EQ(script.steps[1].source_line, 0U) << "no line to mark";
    EXPECT_TRUE(script.steps[2].place.empty());
}

TEST(ScheduleReplay, TheOverviewSaysWhyAndMarksTheCauseAndTheSymptom)
{
    ReplayScript script = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    explore::FailureCause cause;
    cause.facts = {{"consumer 1 waits", {9}}, {"the producer signals", {15, 21}}};
    cause.cause_steps = {9, 21};
    cause.symptom_step = 23;
    cause.mistake = explore::Mistake::wrong_condition_variable;
    explore::add_overview(script, "failed: it broke", cause, "file:///doc/mistakes.md");
    ASSERT_TRUE(script.overview);
    EXPECT_EQ(script.overview->finding, "failed: it broke");
    ASSERT_EQ(script.overview->facts.size(), 2U);
    EXPECT_EQ(script.overview->facts[1].words, "the producer signals");
    EXPECT_EQ(script.overview->facts[1].steps, (std::vector<uint64_t>{16, 22})) << "by number, from 1";
    const auto &entry = explore::gallery_entry(explore::Mistake::wrong_condition_variable);
    EXPECT_EQ(script.overview->lesson, entry.title);
    EXPECT_EQ(script.overview->lesson_link, "file:///doc/mistakes.md#" + std::string(entry.anchor));
    for (std::size_t index = 0; index < script.steps.size(); ++index) {
        EXPECT_EQ(script.steps[index].cause, index == 9 || index == 21) << "step " << index + 1;
        EXPECT_EQ(script.steps[index].symptom, index == 23) << "step " << index + 1;
    }

    ReplayScript unlinked = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    explore::add_overview(unlinked, "failed: it broke", cause, "");
    EXPECT_EQ(unlinked.overview->lesson, entry.title);
    EXPECT_TRUE(unlinked.overview->lesson_link.empty()) << "no gallery found: no link";

    ReplayScript passed = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    explore::add_overview(passed, "no failure in this schedule", explore::FailureCause{},
                          "file:///doc/mistakes.md");
    EXPECT_TRUE(passed.overview->facts.empty());
    EXPECT_TRUE(passed.overview->lesson.empty() && passed.overview->lesson_link.empty());
    for (const auto &each : passed.steps) {
        EXPECT_FALSE(each.cause || each.symptom);
    }
}

TEST(ScheduleReplay, ASignalSaysWhomItWokeAndNamesWithSpacesAreKept)
{
    // The scheduler's own names where the program has none.
    const ScheduleRun run = schedule(
        {
            step(C(0), Act::takes, "the monitor lock"),
            step(C(0), Act::waits, "the condition variable that gets wait on", 0),
            step(P(0), Act::takes, "the monitor lock"),
            step(P(0), Act::adding, "", 1),
            step(P(0), Act::signals, "the condition variable that gets wait on", std::nullopt, {C(0)}),
            step(C(0), Act::woken_by_signal, "the condition variable that gets wait on"),
            step(P(0), Act::releases, "the monitor lock"),
            step(P(0), Act::finds_none),
        },
        Outcome::passed);
    const ReplayScript script = explore::replay_of(run, {1, 1, 1, 1}, "t");
    EXPECT_EQ(waiters(script, 2, "the condition variable that gets wait on"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(holder(script, 3, "the monitor lock"), producer);
    EXPECT_EQ(script.steps[4].woken, (std::vector<std::size_t>{1})) << "the signal says whom it woke";
    EXPECT_EQ(script.steps[5].woken, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(waiters(script, 6, "the condition variable that gets wait on").empty());
    EXPECT_EQ(threads_after(script).back()[producer].state, ReplayState::done);
    for (const auto &step : script.steps) {
        EXPECT_TRUE(step.finding.empty()) << "a schedule that passed marks no step";
    }
}

std::string written(const pellmar_test::TempDir &dir, const std::string &name, const std::string &bytes)
{
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
}

TEST(SourceTexts, OnlyTextThatFitsIsShown)
{
    const struct {
        std::string bytes;
        bool text;
    } cases[] = {
        {"int count;\n", true},
        {"// caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n", true},
        {"", true},
        {std::string("a\0b", 3), false},  // object code has NULs
        {"\xff\xfe", false},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
    };
    for (const auto &expected : cases) {
        EXPECT_EQ(explore::is_text(expected.bytes), expected.text) << expected.bytes;
    }
    const pellmar_test::TempDir dir;
    const std::string kept = written(dir, "m.c", "int count;\n");
    const std::string object = written(dir, "m.o",
                                       std::string("\x7f"
                                                   "ELF\0\0",
                                                   6));
    const std::string big = written(dir, "big.c", std::string(explore::most_source_bytes + 1, 'x'));
    const auto sources = explore::source_texts({dir.file("gone.c"), object, big, kept, dir.file("")});
    ASSERT_EQ(sources.size(), 1U) << "unreadable, not text, too big and a directory are left out";
    EXPECT_EQ(sources[0].name, kept);
    EXPECT_EQ(sources[0].text, "int count;\n");
}

TEST(SourceTexts, ASourceCannotEndThePagesScript)
{
    ReplayScript script = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    script.sources = {{"m.c", "/* </script><script>alert(1)</script> */\n"}};
    const std::string page = pellmar::trace::replay_page(script);
    std::size_t ends = 0;
    for (std::size_t at = page.find("</script>"); at != std::string::npos;
         at = page.find("</script>", at + 1)) {
        ++ends;
    }
    EXPECT_EQ(ends, 2U) << "the data's and the script's own ends only";
    EXPECT_NE(page.find("\\u003c/script>\\u003cscript>alert(1)"), std::string::npos);
}

}  // namespace
