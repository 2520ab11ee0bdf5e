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

bool names_condition(Act act)
{
    return act == Act::waits || engine::is_signal(act) || engine::is_wake_up(act);
}

std::size_t index_in(std::vector<std::string> &names, const std::string &name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) {
        return static_cast<std::size_t>(found - names.begin());
    }
    names.push_back(name);
    return names.size() - 1;
}

std::size_t index_of(const std::vector<std::string> &names, const std::string &name)
{
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// The locks and condition variables a schedule names, in the order it
// first names them: all of them known before the first step is shown.
struct Objects {
    std::vector<std::string> locks;
    std::vector<std::string> conditions;
};

Objects objects_of(const std::vector<Event> &events)
{
    Objects objects;
    for (const Event &event : events) {
        if (engine::is_lock_step(event.act)) {
            index_in(objects.locks, event.object);
        } else if (names_condition(event.act)) {
            index_in(objects.conditions, event.object);
        }
    }
    return objects;
}

// For each event, the index of its thread's next event; events.size()
// for its last.
std::vector<std::size_t> next_of_each(const std::vector<Event> &events)
{
    std::vector<std::size_t> next(events.size(), events.size());
    std::vector<std::pair<engine::EventThread, std::size_t>> later;  // each thread's earliest seen so far
    for (std::size_t index = events.size(); index-- > 0;) {
        const auto seen = std::find_if(later.begin(), later.end(), [&](const auto &entry) {
            return entry.first == events[index].thread;
        });
        if (seen != later.end()) {
            next[index] = seen->second;
            seen->second = index;
        } else {
            later.emplace_back(events[index].thread, index);
        }
    }
    return next;
}

// What a thread's own steps so far leave it holding: the locks it took
// outside a claim, the last taken last, and the one a wait let go.
struct Holdings {
    std::vector<std::string> held;
    std::string waited_with;
};

void hold(Holdings &mine, const Event &event)
{
    if (event.in_claim) {
        return;  // a claim's lock is the driver's: the claim is the state
    }
    if (engine::takes_a_lock(event.act)) {
        mine.held.push_back(event.object);
    } else if (event.act == Act::releases) {
        mine.held.erase(std::remove(mine.held.begin(), mine.held.end(), event.object), mine.held.end());
    } else if (event.act == Act::waits) {
        mine.waited_with = mine.held.empty() ? std::string() : mine.held.back();
        mine.held.clear();
    }
}

// A thread's state after its own step `event`, told from that step and
// from its next one (`next`, none when it makes no other): between two
// steps a thread stands at the call of its next, so a thread whose next
// step takes a lock is waiting for that lock, and one whose next step is
// part of a claim is claiming. Only what the records show is said: a
// thread of a schedule that ends before its next step has none.
ReplayWorker state_after(ReplayWorker me, const Event &event, const Event *next, const Holdings &mine)
{
    me.object.clear();
    if (event.act == Act::finds_none) {
        me.state = ReplayState::done;
    } else if (event.act == Act::waits) {
        me.state = ReplayState::waiting_on_condition;
        me.object = event.object;
    } else if (engine::is_wake_up(event.act)) {
        me.state = ReplayState::woken_waiting_for_mutex;
        me.object = next != nullptr && next->act == Act::holds_again ? next->object : mine.waited_with;
    } else if (event.in_claim) {
        me.state = ReplayState::claiming;
    } else if (!mine.held.empty()) {
        me.state = ReplayState::holding_mutex;
        me.object = mine.held.back();
    } else if (next == nullptr) {
        me.state = ReplayState::no_further_step;
    } else if (next->in_claim || next->act == Act::claims) {
        me.state = ReplayState::claiming;
    } else if (next->act == Act::takes) {
        me.state = ReplayState::waiting_for_mutex;
        me.object = next->object;
    } else {
        me.state = ReplayState::between_calls;
    }
    if (event.act == Act::adding || event.act == Act::consumed) {
        ++me.items;  // a producer's items are those it put, a consumer's those it used
    }
    return me;
}

// The whole of the schedule's state after a step.
struct World {
    std::vector<ReplayWorker> threads;
    std::vector<Holdings> holdings;                   // by thread
    std::vector<std::optional<std::size_t>> holders;  // by lock
    std::vector<std::vector<std::size_t>> waiters;    // by condition variable
    int32_t count = 0;
};

// Applies one event of `thread`'s, whose next is `next`.
void apply(World &world, const Objects &objects, const Event &event, const Event *next, std::size_t thread)
{
    switch (event.act) {
        case Act::takes:
        case Act::holds_again:
            world.holders[index_of(objects.locks, event.object)] = thread;
            break;
        case Act::releases:
            world.holders[index_of(objects.locks, event.object)].reset();
            break;
        case Act::waits:
            for (auto &holder : world.holders) {
                if (holder == thread) {
                    holder.reset();
                }
            }
            world.waiters[index_of(objects.conditions, event.object)].push_back(thread);
            break;
        case Act::woken_by_signal:
        case Act::woken_by_broadcast:
        case Act::woken_spurious:
            for (auto &waiters : world.waiters) {
                waiters.erase(std::remove(waiters.begin(), waiters.end(), thread), waiters.end());
            }
            break;
        default:
            break;
    }
    hold(world.holdings[thread], event);
    world.threads[thread] = state_after(world.threads[thread], event, next, world.holdings[thread]);
    if (event.count) {
        world.count = *event.count;
    }
}

std::optional<std::size_t> worker_of(const ReplayScript &script, const engine::EventThread &thread)
{
    const auto found = std::find(script.workers.begin(), script.workers.end(), engine::name_of(thread));
    if (found == script.workers.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - script.workers.begin());
}

// The step's own record: its words, its place in the user's code, whether
// it is the driver's, whom it woke.
ReplayStep step_of(const ReplayScript &script, const Event &event, std::size_t index)
{
    ReplayStep step;
    step.number = index + 1;
    step.words = words_of(event);
    step.actor = worker_of(script, event.thread);
    step.driver = engine::is_driver_step(event);
    if (event.place) {
        step.place = words_of(*event.place);
        if (!event.place->file.empty() && event.place->line > 0) {
            step.source_file = event.place->file;
            step.source_line = event.place->line;
        }
    }
    // A signal says whom it wakes, and so does the waiter's own step.
    std::vector<engine::EventThread> woken = event.woken;
    if (engine::is_wake_up(event.act)) {
        woken.push_back(event.thread);
    }
    for (const engine::EventThread &each : woken) {
        if (const auto worker = worker_of(script, each)) {
            step.woken.push_back(*worker);
        }
    }
    return step;
}

void add_objects(ReplayStep &step, const World &world, const Objects &objects)
{
    for (std::size_t lock = 0; lock < objects.locks.size(); ++lock) {
        step.locks.push_back(ReplayLock{objects.locks[lock], world.holders[lock]});
    }
    for (std::size_t condition = 0; condition < objects.conditions.size(); ++condition) {
        step.conditions.push_back(ReplayCondition{objects.conditions[condition], world.waiters[condition]});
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
    script.opening.assign(script.workers.size(), ReplayWorker{ReplayState::not_started, 0, {}});
    const std::vector<Event> &events = run.events;
    const Objects objects = objects_of(events);
    const std::vector<std::size_t> next = next_of_each(events);
    World world{script.opening, std::vector<Holdings>(script.workers.size()),
                std::vector<std::optional<std::size_t>>(objects.locks.size()),
                std::vector<std::vector<std::size_t>>(objects.conditions.size()), 0};
    ReplayStep opening;
    add_objects(opening, world, objects);
    script.opening_locks = opening.locks;
    script.opening_conditions = opening.conditions;
    for (std::size_t index = 0; index < events.size(); ++index) {
        ReplayStep step = step_of(script, events[index], index);
        if (step.actor) {
            const ReplayWorker before = world.threads[*step.actor];
            apply(world, objects, events[index], next[index] < events.size() ? &events[next[index]] : nullptr,
                  *step.actor);
            if (world.threads[*step.actor] != before) {
                step.changes.push_back(ReplayChange{*step.actor, world.threads[*step.actor]});
            }
        } else if (events[index].count) {
            world.count = *events[index].count;
        }
        step.count = world.count;
        add_objects(step, world, objects);
        if (index + 1 == events.size() && run.outcome == engine::Outcome::failed) {
            step.finding = run.words;
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

void add_overview(ReplayScript &script, const std::string &finding, const FailureCause &cause,
                  const std::string &mistakes_link)
{
    pellmar::trace::ReplayOverview overview;
    overview.finding = finding;
    for (const CauseFact &fact : cause.facts) {
        pellmar::trace::ReplayFact shown{fact.words, {}};
        for (const std::size_t step : fact.steps) {
            shown.steps.push_back(step + 1);
        }
        overview.facts.push_back(std::move(shown));
    }
    if (cause.mistake) {
        const GalleryEntry &entry = gallery_entry(*cause.mistake);
        overview.lesson = entry.title;
        if (!mistakes_link.empty()) {
            overview.lesson_link = mistakes_link + "#" + std::string(entry.anchor);
        }
    }
    for (const std::size_t step : cause.cause_steps) {
        if (step < script.steps.size()) {
            script.steps[step].cause = true;
        }
    }
    if (cause.symptom_step && *cause.symptom_step < script.steps.size()) {
        script.steps[*cause.symptom_step].symptom = true;
    }
    script.overview = std::move(overview);
}

}  // namespace pellmar::explore
