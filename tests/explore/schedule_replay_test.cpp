// SPDX-License-Identifier: MIT
// A schedule as the replay's steps, on schedules written as the scheduler
// words its events: who holds each lock and who waits on each condition
// variable after every step, whom a broadcast or a signal woke, each
// thread's state and items, and the finding on the breaking step only.
#include "explore/explorer/schedule_replay.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace engine = pellmar::explore::engine;
namespace explore = pellmar::explore;

namespace {

using pellmar::trace::ReplayScript;
using pellmar::trace::ReplayState;
using pellmar::trace::ReplayWorker;
using engine::Outcome;
using engine::ScheduleRun;

constexpr std::size_t producer = 0;
constexpr std::size_t consumer_0 = 1;
constexpr std::size_t consumer_1 = 2;

ScheduleRun schedule(std::vector<std::string> events, Outcome outcome, std::string failure = "")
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
        "consumer 0 takes counter_mutex",            // 1
        "consumer 0 releases counter_mutex",         // 2
        "consumer 0 claims a get request",           // 3
        "consumer 0 takes monitor_mutex",            // 4
        "consumer 0 waits on not_empty, count 0",    // 5
        "consumer 1 takes counter_mutex",            // 6
        "consumer 1 releases counter_mutex",         // 7
        "consumer 1 claims a get request",           // 8
        "consumer 1 takes monitor_mutex",            // 9
        "consumer 1 waits on not_empty, count 0",    // 10
        "producer 0 takes counter_mutex",            // 11
        "producer 0 releases counter_mutex",         // 12
        "producer 0 claims a put request",           // 13
        "producer 0 produced item",                  // 14
        "producer 0 takes monitor_mutex",            // 15
        "producer 0 adding item, count now 1",       // 16
        "consumer 0 woken by the broadcast",         // 17
        "consumer 1 woken by the broadcast",         // 18
        "producer 0 releases monitor_mutex",         // 19
        "consumer 1 holds monitor_mutex again, count 1",  // 20
        "consumer 1 removing item, count now 0",     // 21
        "consumer 1 signals not_full, nobody waiting",    // 22
        "consumer 1 releases monitor_mutex",         // 23
        "consumer 1 consumed item",                  // 24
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
        uint64_t items;
    } cases[] = {
        {0, producer, ReplayState::making_item, 0},
        {0, consumer_0, ReplayState::waiting_for_item, 0},
        {1, consumer_0, ReplayState::waiting_for_item, 0},  // the counter's lock is not the monitor's
        {4, consumer_0, ReplayState::holding_monitor, 0},
        {5, consumer_0, ReplayState::waiting_for_item, 0},
        {14, producer, ReplayState::waiting_for_room, 0},
        {15, producer, ReplayState::holding_monitor, 0},
        {16, producer, ReplayState::holding_monitor, 1},
        {17, consumer_0, ReplayState::waiting_for_item, 0},  // woken, it waits for the lock
        {19, producer, ReplayState::making_item, 1},
        {20, consumer_1, ReplayState::holding_monitor, 0},
        {23, consumer_1, ReplayState::using_item, 0},
        {24, consumer_1, ReplayState::waiting_for_item, 1},
    };
    for (const auto &expected : cases) {
        EXPECT_EQ(after.at(expected.step).at(expected.thread).state, expected.state)
            << "step " << expected.step << ", " << script.workers[expected.thread];
        EXPECT_EQ(after.at(expected.step).at(expected.thread).items, expected.items)
            << "step " << expected.step << ", " << script.workers[expected.thread];
    }
}

TEST(ScheduleReplay, ASignalSaysWhomItWokeAndNamesWithSpacesAreKept)
{
    // The scheduler's own names where the program has none.
    const ScheduleRun run = schedule(
        {
            "consumer 0 takes the monitor lock",
            "consumer 0 waits on the condition variable that gets wait on, count 0",
            "producer 0 takes the monitor lock",
            "producer 0 adding item, count now 1",
            "producer 0 signals the condition variable that gets wait on",
            "consumer 0 woken by the signal",
            "producer 0 releases the monitor lock",
            "producer 0 finds no put request left",
        },
        Outcome::passed);
    const ReplayScript script = explore::replay_of(run, {1, 1, 1, 1}, "t");
    EXPECT_EQ(waiters(script, 2, "the condition variable that gets wait on"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(holder(script, 3, "the monitor lock"), producer);
    EXPECT_EQ(script.steps[4].woken, (std::vector<std::size_t>{1})) << "the signal says whom it woke";
    EXPECT_EQ(script.steps[5].woken, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(waiters(script, 6, "the condition variable that gets wait on").empty());
    EXPECT_EQ(threads_after(script).back()[producer].state, ReplayState::ended);
    for (const auto &step : script.steps) {
        EXPECT_TRUE(step.finding.empty()) << "a schedule that passed marks no step";
    }
}

}  // namespace
