// SPDX-License-Identifier: MIT
// A schedule as the replay's steps, on schedules of the engine's records: who holds each lock and who waits
// on each condition variable after every step, whom a broadcast or a signal woke, each thread's state and
// items, and the finding on the breaking step only.
#include "explore/explorer/schedule_replay.h"

#include <gtest/gtest.h>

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

// Positions in the script's list of workers, not thread ids: producers come first, then consumers,
// so with one producer the consumer with id 1 is at position 2. The second schedule has a single
// consumer, and positions 0 and 1 mean the same there.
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

// Makes one event of a hand-written schedule. The event at index i becomes step i + 1 of the
// replay, so the order of these calls is the order of the steps.
engine::Event step(engine::EventThread who, Act act, std::string object = {},
                   std::optional<int32_t> count = {}, std::vector<engine::EventThread> woken = {})
{
    engine::Event event = engine::plain_event(std::move(who), act, std::move(object));
    event.count = count;
    event.woken = std::move(woken);
    return event;
}

// The failure text becomes the run's words, which the replay shows as the finding on its last
// step; a run that passed leaves it empty.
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
    // Entry 0 is the opening state, so entry n is the state after step n, with no shift by one.
    std::vector<std::vector<ReplayWorker>> all{script.opening};
    for (const auto &step : script.steps) {
        // A step lists only the threads it changed, so each entry starts as a copy of the one
        // before, and the rest keep their state and items.
        all.push_back(all.back());
        for (const auto &change : step.changes) {
            all.back().at(change.worker) = change.now;
        }
    }
    return all;
}

// Steps are counted from 1 here, as in the schedule's comments, and shifted to the vector's index.
// An empty result means that the lock is free; a lock the step does not list also gives one, but
// fails the test first, so a misspelt name cannot pass for a free lock.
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

// Counts steps from 1 as holder does, and fails the test in the same way for an unknown name, so
// that an empty list can be trusted to mean nobody waits.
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
        step(C(0), Act::takes, "counter_mutex"),           // 1
        step(C(0), Act::releases, "counter_mutex"),        // 2
        step(C(0), Act::claims),                           // 3
        step(C(0), Act::takes, "monitor_mutex"),           // 4
        step(C(0), Act::waits, "not_empty", 0),            // 5
        step(C(1), Act::takes, "counter_mutex"),           // 6
        step(C(1), Act::releases, "counter_mutex"),        // 7
        step(C(1), Act::claims),                           // 8
        step(C(1), Act::takes, "monitor_mutex"),           // 9
        step(C(1), Act::waits, "not_empty", 0),            // 10
        step(P(0), Act::takes, "counter_mutex"),           // 11
        step(P(0), Act::releases, "counter_mutex"),        // 12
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
    // One step for each of the 24 events. The test stops here if that fails, because the lines
    // below index the steps directly.
    ASSERT_EQ(script.steps.size(), 24U);
    EXPECT_EQ(script.workers, (std::vector<std::string>{"producer 0", "consumer 0", "consumer 1"}));
    EXPECT_EQ(holder(script, 1, "counter_mutex"), consumer_0);
    EXPECT_EQ(holder(script, 4, "monitor_mutex"), consumer_0);
    EXPECT_EQ(holder(script, 5, "monitor_mutex"), std::nullopt);  // the wait lets it go
    EXPECT_EQ(waiters(script, 5, "not_empty"), (std::vector<std::size_t>{consumer_0}));
    // The waiters are listed in the order in which they began to wait: consumer 0 at step 5, then
    // consumer 1 at step 10.
    EXPECT_EQ(waiters(script, 10, "not_empty"), (std::vector<std::size_t>{consumer_0, consumer_1}));
    EXPECT_EQ(holder(script, 15, "monitor_mutex"), producer);
    // Direct indexing counts from 0, so steps[16] is step 17. The schedule has no event for the
    // broadcast itself: each consumer leaves the waiters at its own wake-up, which is why consumer
    // 1 still waits after step 17 and the list is empty only after step 18.
    EXPECT_EQ(script.steps[16].woken, (std::vector<std::size_t>{consumer_0}));
    EXPECT_EQ(waiters(script, 17, "not_empty"), (std::vector<std::size_t>{consumer_1}));
    EXPECT_EQ(script.steps[17].woken, (std::vector<std::size_t>{consumer_1}));
    EXPECT_TRUE(waiters(script, 18, "not_empty").empty());
    // The lock stays free between the producer's release at step 19 and step 20, where consumer 1
    // takes it back; being woken at step 18 did not give it the lock.
    EXPECT_EQ(holder(script, 19, "monitor_mutex"), std::nullopt);
    EXPECT_EQ(holder(script, 20, "monitor_mutex"), consumer_1);
    EXPECT_TRUE(script.steps[21].woken.empty()) << "a signal with nobody waiting wakes no one";
    // The count follows the monitor's own events: 1 after the adding at step 16, then 0 after the
    // removing at step 21.
    EXPECT_EQ(script.steps[15].count, 1);
    EXPECT_EQ(script.steps[20].count, 0);
    // The bound leaves out the last step, the only one that may carry the finding.
    for (std::size_t step = 0; step + 1 < script.steps.size(); ++step) {
        EXPECT_TRUE(script.steps[step].finding.empty()) << "step " << step + 1;
    }
    EXPECT_EQ(script.steps.back().finding, "producer 0 broadcast on not_empty");
}

TEST(ScheduleReplay, EachThreadsStateAndItemsAfterEachStep)
{
    const ReplayScript script = explore::replay_of(broadcast, {1, 2, 1, 1}, "t");
    const auto after = threads_after(script);
    // Step 0 is the opening. The two roles count items at different acts: the producer's total
    // rises at adding, step 16, while the consumer's rises only at consumed, step 24, so after
    // removing at 21 and releasing at 23 it is still 0. Releasing the monitor also means different
    // things: the producer goes back to making an item, and a consumer that has removed one goes
    // on to use it.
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
    // The step indexes after directly, since its entry 0 is the opening state.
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
    // Waiting at step 2 both queues consumer 0 and frees the lock, which is how the producer can
    // hold it at step 3.
    EXPECT_EQ(waiters(script, 2, "the condition variable that gets wait on"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(holder(script, 3, "the monitor lock"), producer);
    // Here the wake-up shows twice: on the signal at step 5, from the event's own woken list, and
    // on step 6, where the consumer itself reports waking.
    EXPECT_EQ(script.steps[4].woken, (std::vector<std::size_t>{1})) << "the signal says whom it woke";
    EXPECT_EQ(script.steps[5].woken, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(waiters(script, 6, "the condition variable that gets wait on").empty());
    // Finding no request left is a thread's last act, so the producer has ended instead of going
    // back to making an item.
    EXPECT_EQ(threads_after(script).back()[producer].state, ReplayState::ended);
    // This loop covers the last step too, unlike the one for the failed schedule.
    for (const auto &step : script.steps) {
        EXPECT_TRUE(step.finding.empty()) << "a schedule that passed marks no step";
    }
}

}  // namespace
