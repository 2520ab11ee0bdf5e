// SPDX-License-Identifier: MIT
// A run told step by step, for the replay page (trace/replay_page.h): the
// model that every producer of steps fills in, a trace's lines
// (trace/trace_replay.h) or a schedule of the explorer, and that the page
// is drawn from, knowing nothing of where the steps came from.
//
// Each step says what it changed: the count after it, the workers whose
// state or items it changed, and in the words of the tool that made it
// what happened. The page keeps the rest from the step before, so that a
// step costs what it changed, not the number of workers.
#ifndef PELLMAR_TRACE_REPLAY_STEPS_H
#define PELLMAR_TRACE_REPLAY_STEPS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellmar::trace {

// A worker's state between steps. A trace's: the stretches of
// trace/worker_timeline.h, "holding the monitor" while it is inside a put
// or a get, and "ended" once it has found no request left. A schedule's,
// from its threads' own calls: before its first step, claiming a request
// (the driver's bookkeeping), at a lock it has not taken yet, waiting on a
// condition variable, woken and at the lock it must take again, holding a
// lock, between its calls, and done once it has found no request left; a
// thread of a schedule that stopped before its next step has none.
enum class ReplayState : uint8_t {
    making_item,
    waiting_for_room,
    holding_monitor,
    waiting_for_item,
    using_item,
    start_delay,
    ended,
    not_started,
    claiming,
    waiting_for_mutex,        // object: the lock
    waiting_on_condition,     // object: the condition variable
    woken_waiting_for_mutex,  // object: the lock
    holding_mutex,            // object: the lock
    between_calls,
    done,
    no_further_step,
};
inline constexpr std::size_t replay_state_count = 16;

struct ReplayWorker {
    // A trace's worker has no object: {state, items} makes one.
    ReplayWorker(ReplayState state_ = ReplayState::making_item, uint64_t items_ = 0, std::string object_ = {})
        : state(state_), items(items_), object(std::move(object_))
    {
    }

    ReplayState state = ReplayState::making_item;
    uint64_t items = 0;  // finished so far: put by a producer, consumed by a consumer
    std::string object;  // the lock or condition variable the state names; empty for the others

    bool operator==(const ReplayWorker &other) const = default;
};

// "making item", "waiting for room", "holding the monitor", "waiting for an
// item", "using item", "start delay", "ended": the stretches' names as
// stretch_kind_name gives them; "not started", "claiming a request",
// "waiting for the lock", "waiting on a condition variable", "woken,
// waiting for the lock again", "holding a lock", "between calls", "done",
// "no further step".
std::string_view replay_state_name(ReplayState state);

// The state with its object named: "waiting for monitor_mutex", "waiting
// on not_empty", "woken, waiting for monitor_mutex again", "holding
// monitor_mutex"; replay_state_name's words without one.
std::string replay_state_words(const ReplayWorker &worker);

// A worker whose state or items a step changed: its index in
// ReplayScript::workers, and what it is after the step.
struct ReplayChange {
    std::size_t worker;
    ReplayWorker now;
};

// A lock and who holds it after the step.
struct ReplayLock {
    std::string name;                   // "monitor_mutex"
    std::optional<std::size_t> holder;  // a worker's index; none when free
};

// A condition variable and who waits on it after the step, in the order
// they began to wait.
struct ReplayCondition {
    std::string name;
    std::vector<std::size_t> waiters;
};

struct ReplayStep {
    uint64_t number = 0;               // the trace's line number, the schedule's step number
    std::string words;                 // what happened, as the tools say it
    int32_t count = 0;                 // in the buffer after the step
    std::optional<std::size_t> actor;  // the worker whose step it is
    std::vector<ReplayChange> changes;
    // Only where the producer knows them; an empty list shows nothing.
    std::vector<ReplayLock> locks;
    std::vector<ReplayCondition> conditions;
    std::vector<std::size_t> woken;  // whom this step's signal or broadcast woke
    std::string finding;             // the rule this step breaks, in words; empty for none
    std::string place;               // where in the user's code: "my_monitor.c:41 (put)"; empty: unknown
    std::string source_file;         // the file of `place`, as a ReplaySource names it
    uint32_t source_line = 0;        // its line, from 1; 0: none
    bool driver = false;             // the driver's own bookkeeping: folded away unless asked for
    bool cause = false;              // a step that caused the failure
    bool symptom = false;            // the step that shows it
};

// A fact of why the run failed, and the steps (by number) it is about.
struct ReplayFact {
    std::string words;
    std::vector<uint64_t> steps;
};

// What the page says before the first step: what failed, why, and the
// lesson that the facts match.
struct ReplayOverview {
    std::string finding;  // "failed: ...", or what a run without failure shows
    std::vector<ReplayFact> facts;
    std::string lesson;       // the classic mistake's title; empty for none
    std::string lesson_link;  // where its explanation is: a URL
};

// A file of the user's, shown beside the state with each worker's line.
struct ReplaySource {
    std::string name;  // as the steps' source_file name it
    std::string text;
};

struct ReplayScript {
    std::string title;                  // the page's heading: what was run
    std::string step_noun = "step";     // "line" for a trace: "line 12 of 80"
    int32_t capacity = 0;               // the buffer's slots; 0: the highest count shown
    std::vector<std::string> workers;   // their names, in the order of the rows
    std::vector<ReplayWorker> opening;  // every worker before the first step
    int32_t opening_count = 0;
    // Every lock and condition variable before the first step; empty when
    // the producer knows none.
    std::vector<ReplayLock> opening_locks;
    std::vector<ReplayCondition> opening_conditions;
    std::vector<ReplayStep> steps;
    std::optional<ReplayOverview> overview;
    std::vector<ReplaySource> sources;
};

}  // namespace pellmar::trace

#endif
