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
#include <vector>

namespace pellmar::trace {

// A worker's state between steps: the stretches of trace/worker_timeline.h,
// "holding the monitor" while it is inside a put or a get, and "ended" once
// it has found no request left.
enum class ReplayState : uint8_t {
    making_item,
    waiting_for_room,
    holding_monitor,
    waiting_for_item,
    using_item,
    start_delay,
    ended,
};
inline constexpr std::size_t replay_state_count = 7;

// "making item", "waiting for room", "holding the monitor", "waiting for an
// item", "using item", "start delay", "ended": the stretches' names as
// stretch_kind_name gives them.
std::string_view replay_state_name(ReplayState state);

struct ReplayWorker {
    ReplayState state = ReplayState::making_item;
    uint64_t items = 0;  // finished so far: put by a producer, consumed by a consumer
};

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
};

struct ReplayScript {
    std::string title;                  // the page's heading: what was run
    std::string step_noun = "step";     // "line" for a trace: "line 12 of 80"
    int32_t capacity = 0;               // the buffer's slots; 0: the highest count shown
    std::vector<std::string> workers;   // their names, in the order of the rows
    std::vector<ReplayWorker> opening;  // every worker before the first step
    int32_t opening_count = 0;
    std::vector<ReplayStep> steps;
};

}  // namespace pellmar::trace

#endif
