// SPDX-License-Identifier: MIT
#include "explore/explorer/schedule_replay.h"

#include "explore/explorer/schedule_events.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace pellmar::explore {

namespace {

using pellmar::trace::ReplayChange;
using pellmar::trace::ReplayCondition;
using pellmar::trace::ReplayLock;
using pellmar::trace::ReplayScript;
using pellmar::trace::ReplayState;
using pellmar::trace::ReplayStep;
using pellmar::trace::ReplayWorker;

using engine::Act;
using engine::Event;
using pellmar::common::EventKind;

bool is_lock_step(Act act)
{
    return act == Act::takes || act == Act::holds_again || act == Act::releases;
}

bool is_woken(Act act)
{
    return act == Act::woken_by_signal || act == Act::woken_by_broadcast || act == Act::woken_spurious;
}

// The locks and condition variables a schedule names, in the order it
// first names them, and which locks are the monitor's.
struct Objects {
    std::vector<std::string> locks;
    std::vector<bool> monitor;  // by lock
    std::vector<std::string> conditions;
};

std::size_t index_in(std::vector<std::string> &names, const std::string &name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) {
        return static_cast<std::size_t>(found - names.begin());
    }
    names.push_back(name);
    return names.size() - 1;
}

Objects objects_of(const std::vector<Event> &events, std::size_t threads)
{
    Objects objects;
    std::vector<std::optional<std::size_t>> holder_of;  // by lock: a thread's index in `held`
    std::vector<std::string> thread_names;
    std::vector<std::vector<std::size_t>> held(threads);
    for (const Event &facts : events) {
        const std::size_t thread = index_in(thread_names, engine::name_of(facts.thread));
        if (thread >= held.size()) {
            held.resize(thread + 1);
        }
        if (is_lock_step(facts.act)) {
            const std::size_t lock = index_in(objects.locks, facts.object);
            objects.monitor.resize(objects.locks.size(), false);
            auto &mine = held[thread];
            mine.erase(std::remove(mine.begin(), mine.end(), lock), mine.end());
            if (facts.act != Act::releases) {
                mine.push_back(lock);
            }
        } else if (facts.act == Act::waits || facts.act == Act::signals || facts.act == Act::broadcasts) {
            index_in(objects.conditions, facts.object);
        }
        if (engine::changes_buffer(facts) || facts.act == Act::waits) {
            for (const std::size_t lock : held[thread]) {
                objects.monitor[lock] = true;
            }
        }
        if (facts.act == Act::waits) {
            held[thread].clear();
        }
    }
    return objects;
}

// The whole of the schedule's state after a step.
struct World {
    std::vector<ReplayWorker> threads;
    std::vector<std::optional<std::size_t>> holders;  // by lock
    std::vector<std::vector<std::size_t>> waiters;    // by condition variable
    int32_t count = 0;
};

bool holds_monitor(const World &world, const Objects &objects, std::size_t thread)
{
    for (std::size_t lock = 0; lock < world.holders.size(); ++lock) {
        if (objects.monitor[lock] && world.holders[lock] == thread) {
            return true;
        }
    }
    return false;
}

// A trace line's step: a producer waits for room from its "produced item",
// a consumer for the next item from its "consumed item"; each buffer
// action is one more item of its thread's.
void apply_line(ReplayWorker &me, EventKind line, ReplayState waiting)
{
    switch (line) {
        case EventKind::produced:
            me.state = waiting;
            break;
        case EventKind::adding:
            ++me.items;
            break;
        case EventKind::removing:
            break;
        case EventKind::consumed:
            ++me.items;
            me.state = waiting;
            break;
    }
}

// Applies one event of `thread` (a producer when `producer`).
void apply(World &world, const Objects &objects, const Event &facts, std::size_t thread, bool producer)
{
    ReplayWorker &me = world.threads[thread];
    const ReplayState waiting = producer ? ReplayState::waiting_for_room : ReplayState::waiting_for_item;
    const auto lock = [&] {
        return static_cast<std::size_t>(std::find(objects.locks.begin(), objects.locks.end(), facts.object) -
                                        objects.locks.begin());
    };
    switch (facts.act) {
        case Act::takes:
        case Act::holds_again:
            world.holders[lock()] = thread;
            break;
        case Act::releases:
            if (objects.monitor[lock()] && me.state == ReplayState::holding_monitor) {
                me.state = producer ? ReplayState::making_item : ReplayState::using_item;
            }
            world.holders[lock()].reset();
            break;
        case Act::waits:
            for (auto &holder : world.holders) {
                if (holder == thread) {
                    holder.reset();
                }
            }
            world
                .waiters[static_cast<std::size_t>(
                    std::find(objects.conditions.begin(), objects.conditions.end(), facts.object) -
                    objects.conditions.begin())]
                .push_back(thread);
            me.state = waiting;
            break;
        case Act::woken_by_signal:
        case Act::woken_by_broadcast:
        case Act::woken_spurious:
            for (auto &waiters : world.waiters) {
                waiters.erase(std::remove(waiters.begin(), waiters.end(), thread), waiters.end());
            }
            break;
        case Act::claims:
            me.state = producer ? ReplayState::making_item : ReplayState::waiting_for_item;
            break;
        case Act::finds_none:
            me.state = ReplayState::ended;
            break;
        case Act::produced:
        case Act::adding:
        case Act::removing:
        case Act::consumed:
            apply_line(me, *trace_kind_of(facts.act), waiting);
            break;
        default:
            break;
    }
    if (holds_monitor(world, objects, thread)) {
        me.state = ReplayState::holding_monitor;
    }
    if (facts.count) {
        world.count = *facts.count;
    }
}

}  // namespace

ReplayScript replay_of(const engine::ScheduleRun &run, const engine::Configuration &configuration,
                       const std::string &title)
{
    ReplayScript script;
    script.title = title;
    script.capacity = configuration.capacity;
    for (int32_t id = 0; id < configuration.producers; ++id) {
        script.workers.push_back("producer " + std::to_string(id));
    }
    for (int32_t id = 0; id < configuration.consumers; ++id) {
        script.workers.push_back("consumer " + std::to_string(id));
    }
    const auto producers = static_cast<std::size_t>(configuration.producers);
    for (std::size_t thread = 0; thread < script.workers.size(); ++thread) {
        script.opening.push_back(
            {thread < producers ? ReplayState::making_item : ReplayState::waiting_for_item, 0});
    }
    const std::vector<Event> &events = run.events;
    const Objects objects = objects_of(events, script.workers.size());
    World world{script.opening, std::vector<std::optional<std::size_t>>(objects.locks.size()),
                std::vector<std::vector<std::size_t>>(objects.conditions.size()), 0};
    for (std::size_t index = 0; index < events.size(); ++index) {
        const Event &facts = events[index];
        ReplayStep step;
        step.number = index + 1;
        step.words = words_of(facts);
        const auto thread =
            std::find(script.workers.begin(), script.workers.end(), engine::name_of(facts.thread));
        const World before = world;
        if (thread != script.workers.end()) {
            step.actor = static_cast<std::size_t>(thread - script.workers.begin());
            apply(world, objects, facts, *step.actor, *step.actor < producers);
        }
        step.count = world.count;
        for (std::size_t other = 0; other < world.threads.size(); ++other) {
            if (world.threads[other].state != before.threads[other].state ||
                world.threads[other].items != before.threads[other].items) {
                step.changes.push_back(ReplayChange{other, world.threads[other]});
            }
        }
        for (std::size_t lock = 0; lock < objects.locks.size(); ++lock) {
            step.locks.push_back(ReplayLock{objects.locks[lock], world.holders[lock]});
        }
        for (std::size_t condition = 0; condition < objects.conditions.size(); ++condition) {
            step.conditions.push_back(
                ReplayCondition{objects.conditions[condition], world.waiters[condition]});
        }
        // A signal says whom it wakes, and so does the waiter's own step.
        std::vector<engine::EventThread> woken = facts.woken;
        if (is_woken(facts.act)) {
            woken.push_back(facts.thread);
        }
        for (const engine::EventThread &each : woken) {
            const auto found = std::find(script.workers.begin(), script.workers.end(), engine::name_of(each));
            if (found != script.workers.end()) {
                step.woken.push_back(static_cast<std::size_t>(found - script.workers.begin()));
            }
        }
        if (index + 1 == events.size() && run.outcome == engine::Outcome::failed) {
            step.finding = run.words;
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

}  // namespace pellmar::explore
