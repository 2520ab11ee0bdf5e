// SPDX-License-Identifier: MIT
#include "explore/schedule_replay.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace explore {

namespace {

using pellmar::trace::ReplayChange;
using pellmar::trace::ReplayCondition;
using pellmar::trace::ReplayLock;
using pellmar::trace::ReplayScript;
using pellmar::trace::ReplayState;
using pellmar::trace::ReplayStep;
using pellmar::trace::ReplayWorker;

// What an event's sentence is understood to say its thread did. A broadcast is read as `signals`
// too. A sentence that matches no known opening stays `other`: it moves no lock, waiter or worker,
// though a count in its words is still taken over.
enum class Act {
    takes,     // object: a lock
    holds,     // takes its lock again after a wait; object: the lock
    releases,  // object: a lock
    waits,     // object: a condition variable; lets its lock go
    signals,   // object: a condition variable
    woken,     // by a signal, a broadcast or neither
    claims,
    finds_none,
    produced,
    adding,
    removing,
    consumed,
    other,
};

// What one event of the schedule says.
struct Facts {
    // Stays empty when the event has fewer than two spaces; no worker has an empty name, so such
    // an event changes no worker.
    std::string thread;  // "producer 0"
    Act act = Act::other;
    std::string object;            // the lock or condition variable named
    std::optional<int32_t> count;  // the count after it, where the words give it
};

// THE ONE PLACE THAT READS THE EVENTS' WORDS. The schedule's record carries
// each event only as the scheduler's sentence ("producer 0 waits on
// not_full, count 1"); this takes it apart into what the rest of the file
// works with. When the record carries each step's thread, act, object and
// count as data, this function is what goes.
Facts facts_of(const std::string &event)
{
    Facts facts;
    // The first two words name the thread. In "producer 0 waits on not_full, count 1" the spaces
    // at 8 and 10 give the thread "producer 0" and leave "waits on not_full, count 1" to be
    // matched below.
    const std::size_t role_end = event.find(' ');
    const std::size_t id_end = role_end == std::string::npos ? role_end : event.find(' ', role_end + 1);
    if (id_end == std::string::npos) {
        return facts;
    }
    facts.thread = event.substr(0, id_end);
    const std::string_view what = std::string_view(event).substr(id_end + 1);
    const auto cut = [](std::string_view text, std::string_view end) {
        // When `end` does not occur, find gives npos and substr keeps the whole text. An end of
        // "\n" therefore means that the object runs to the end of a one-line sentence.
        return std::string(text.substr(0, text.find(end)));
    };
    // The longer marker has to be tried first: ", count " also matches the start of ", count now
    // 2", and strtol would then meet "now 2" and give 0.
    for (const std::string_view marker : {std::string_view(", count now "), std::string_view(", count ")}) {
        if (const std::size_t at = what.find(marker); at != std::string_view::npos) {
            // strtol needs a terminated string. `what` runs to the end of `event`, so its data
            // ends in that string's NUL; a view cut short on the right would not do here. Parsing
            // stops at the first character after the digits.
            facts.count = static_cast<int32_t>(std::strtol(what.data() + at + marker.size(), nullptr, 10));
            break;
        }
    }
    const struct {
        std::string_view opening;
        Act act;
        std::string_view object_end;  // empty: no object
    } acts[] = {
        {"takes ", Act::takes, "\n"},           {"holds ", Act::holds, " again"},
        {"releases ", Act::releases, "\n"},     {"waits on ", Act::waits, ", count"},
        {"signals ", Act::signals, ","},        {"broadcasts on ", Act::signals, ","},
        {"woken ", Act::woken, ""},
        {"claims ", Act::claims, ""},           {"finds no ", Act::finds_none, ""},
        {"produced item", Act::produced, ""},   {"adding item", Act::adding, ""},
        {"removing item", Act::removing, ""},   {"consumed item", Act::consumed, ""},
    };
    for (const auto &act : acts) {
        // The opening has to stand at the very start of the words after the thread's name. No
        // opening in the table begins another, so the order of the rows does not matter.
        if (what.substr(0, act.opening.size()) == act.opening) {
            facts.act = act.act;
            if (!act.object_end.empty()) {
                facts.object = cut(what.substr(act.opening.size()), act.object_end);
            }
            break;
        }
    }
    return facts;
}

// The locks and condition variables a schedule names, in the order it
// first names them, and which locks are the monitor's.
struct Objects {
    std::vector<std::string> locks;
    // Kept the same length as `locks`. A lock counts as the monitor's once some thread holds it
    // while adding or removing an item or when starting a wait; a lock held only around a claim
    // stays false.
    std::vector<bool> monitor;  // by lock
    std::vector<std::string> conditions;
};

// Gives the index of `name`, appending it if it is new. Names are never removed or reordered, so
// an index once given stays good.
std::size_t index_in(std::vector<std::string> &names, const std::string &name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) {
        return static_cast<std::size_t>(found - names.begin());
    }
    names.push_back(name);
    return names.size() - 1;
}

// Goes through the whole schedule before any step is replayed, because what marks a lock as the
// monitor's comes after the event that takes it. With the marks complete, `apply` can show a
// worker as holding the monitor from its very first take.
Objects objects_of(const std::vector<Facts> &events, std::size_t threads)
{
    Objects objects;
    std::vector<std::optional<std::size_t>> holder_of;  // by lock: a thread's index in `held`
    std::vector<std::string> thread_names;
    std::vector<std::vector<std::size_t>> held(threads);
    for (const Facts &facts : events) {
        // Threads are numbered here in the order they first appear, which need not be the order of
        // the replay's workers. A name beyond the expected number of threads makes `held` grow.
        const std::size_t thread = index_in(thread_names, facts.thread);
        if (thread >= held.size()) {
            held.resize(thread + 1);
        }
        if (facts.act == Act::takes || facts.act == Act::holds || facts.act == Act::releases) {
            const std::size_t lock = index_in(objects.locks, facts.object);
            objects.monitor.resize(objects.locks.size(), false);
            auto &mine = held[thread];
            // Removing the lock first serves both cases: a release ends here, and a take or hold
            // adds it back exactly once.
            mine.erase(std::remove(mine.begin(), mine.end(), lock), mine.end());
            if (facts.act != Act::releases) {
                mine.push_back(lock);
            }
        } else if (facts.act == Act::waits || facts.act == Act::signals) {
            index_in(objects.conditions, facts.object);
        }
        if (facts.act == Act::adding || facts.act == Act::removing || facts.act == Act::waits) {
            // With locks nested, each one the thread holds at this moment is marked, not only the
            // innermost.
            for (const std::size_t lock : held[thread]) {
                objects.monitor[lock] = true;
            }
        }
        if (facts.act == Act::waits) {
            // The marking above has to come before this, since a wait is itself evidence of which
            // locks are the monitor's. The "holds ... again" event puts the lock back.
            held[thread].clear();
        }
    }
    return objects;
}

// The whole of the schedule's state after a step.
struct World {
    std::vector<ReplayWorker> threads;
    // Empty while the lock is free.
    std::vector<std::optional<std::size_t>> holders;  // by lock
    // Threads stand in the order in which they began to wait.
    std::vector<std::vector<std::size_t>> waiters;    // by condition variable
    int32_t count = 0;
};

bool holds_monitor(const World &world, const Objects &objects, std::size_t thread)
{
    for (std::size_t lock = 0; lock < world.holders.size(); ++lock) {
        // An empty holder compares unequal to every thread, so a free lock never matches.
        if (objects.monitor[lock] && world.holders[lock] == thread) {
            return true;
        }
    }
    return false;
}

// Applies one event of `thread` (a producer when `producer`).
void apply(World &world, const Objects &objects, const Facts &facts, std::size_t thread, bool producer)
{
    ReplayWorker &me = world.threads[thread];
    const ReplayState waiting = producer ? ReplayState::waiting_for_room : ReplayState::waiting_for_item;
    // The search always succeeds for the acts that use it, provided `objects` was built from the
    // same events: `objects_of` has entered the name of every lock taken, held again or released.
    const auto lock = [&] {
        return static_cast<std::size_t>(std::find(objects.locks.begin(), objects.locks.end(), facts.object) -
                                        objects.locks.begin());
    };
    switch (facts.act) {
        case Act::takes:
        case Act::holds:
            world.holders[lock()] = thread;
            break;
        case Act::releases:
            // Only letting go of the monitor moves the worker on, a producer to its next item and
            // a consumer to using the one it took. Releasing another lock, such as one around a
            // claim, leaves the state alone.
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
        case Act::woken:
            // The wake-up's facts carry no object, so the thread is taken off every condition's
            // list. Its state stays waiting until it has its lock again.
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
            me.state = waiting;
            break;
        case Act::adding:
            // A producer's item is counted when it is added, a consumer's only when it is
            // consumed, so an item removed but still in use is not yet in the consumer's total.
            ++me.items;
            break;
        case Act::consumed:
            ++me.items;
            me.state = waiting;
            break;
        case Act::removing:
        case Act::signals:
        case Act::other:
            break;
    }
    // Runs after every event and overrides the state chosen above: a worker that has a monitor
    // lock is shown as holding it, whatever else it does meanwhile. This is also what sets the
    // state after `takes` and `holds`, which only record the holder.
    if (holds_monitor(world, objects, thread)) {
        me.state = ReplayState::holding_monitor;
    }
    // An event that gives no count leaves the last known one standing.
    if (facts.count) {
        world.count = *facts.count;
    }
}

}  // namespace

ReplayScript replay_of(const schedules::ScheduleRun &run, const schedules::Configuration &configuration,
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
    // Producers come first in `workers`, so an index below `producers` means a producer. The same
    // test picks the role passed to `apply`.
    for (std::size_t thread = 0; thread < script.workers.size(); ++thread) {
        script.opening.push_back(
            {thread < producers ? ReplayState::making_item : ReplayState::waiting_for_item, 0});
    }
    std::vector<Facts> events;
    events.reserve(run.events.size());
    std::transform(run.events.begin(), run.events.end(), std::back_inserter(events), facts_of);
    const Objects objects = objects_of(events, script.workers.size());
    World world{script.opening, std::vector<std::optional<std::size_t>>(objects.locks.size()),
                std::vector<std::vector<std::size_t>>(objects.conditions.size()), 0};
    for (std::size_t index = 0; index < events.size(); ++index) {
        const Facts &facts = events[index];
        ReplayStep step;
        step.number = index + 1;
        step.words = run.events[index];
        const auto thread = std::find(script.workers.begin(), script.workers.end(), facts.thread);
        // A copy from before the event, against which the changes of this step are found.
        const World before = world;
        // An event of a thread that is not among the workers still becomes a step, with its words
        // but no actor, and the state carries over unchanged.
        if (thread != script.workers.end()) {
            step.actor = static_cast<std::size_t>(thread - script.workers.begin());
            apply(world, objects, facts, *step.actor, *step.actor < producers);
        }
        step.count = world.count;
        for (std::size_t other = 0; other < world.threads.size(); ++other) {
            // Workers are recorded as differences, so their state at a step is the opening with
            // all changes up to it applied. Locks and conditions below are written out in full at
            // each step, in the same order every time.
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
        // A signal's waiter is woken at the next step; the signal says whom.
        const bool woke_someone =
            facts.act == Act::signals && index + 1 < events.size() && events[index + 1].act == Act::woken;
        // For a signal followed directly by a wake-up this is the next event; otherwise it is the
        // event itself, which passes the test below only if it is a wake-up. The thread is thus
        // named at both steps, and at the signal's step it is still listed among the condition's
        // waiters.
        const Facts &woken = woke_someone ? events[index + 1] : facts;
        if (woken.act == Act::woken) {
            const auto found = std::find(script.workers.begin(), script.workers.end(), woken.thread);
            if (found != script.workers.end()) {
                step.woken.push_back(static_cast<std::size_t>(found - script.workers.begin()));
            }
        }
        // The failure belongs to the schedule as a whole and is shown on its last step.
        if (index + 1 == events.size() && run.outcome == schedules::Outcome::failed) {
            step.finding = run.failure;
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

}  // namespace explore
