// SPDX-License-Identifier: MIT
// What one schedule is told to do: the configuration of threads and items,
// the bounds of the search, and where its choices come from.
#ifndef PELLMAR_SCHEDULES_SCHEDULE_ORDER_H
#define PELLMAR_SCHEDULES_SCHEDULE_ORDER_H

#include "explore/engine/monitor_globals.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pellmar::explore::engine {

struct Configuration {
    int32_t producers;
    int32_t consumers;
    int32_t capacity;
    int32_t items;
};

// How far a schedule may stray from running each thread until it blocks.
struct Bounds {
    int max_preemptions;  // switches away from a thread that could go on; negative: no bound
    int max_spurious;     // wake-ups without a signal in one schedule; negative: no bound
    // May a newcomer take the mutex that a woken waiter wants? POSIX says
    // yes; no is only for showing what an explorer without it would miss.
    bool lost_reacquire = true;
};

// A schedule chosen by priorities (probabilistic concurrency testing): at
// every step after the replay, the thread of the highest priority that can
// run goes; at the step numbers of `change_steps`, the thread that runs has
// its priority lowered below every other's, the i-th change to i. Wake-ups
// without a signal are not taken; which waiter a signal wakes is drawn from
// `seed`.
struct PriorityPlan {
    std::vector<int> priorities;  // a worker's, by its index (producers, then consumers)
    std::vector<std::size_t> change_steps;
    uint64_t seed = 0;
};

// What a schedule is told to do: the choices to replay, then the first one
// within the bounds at every later step; it stops unfinished after
// `step_limit` steps. With `visited` (each state seen, with the fewest steps
// it was reached in), it also stops at the first state after the replay
// that the search has seen before (in as few steps or fewer, with
// `revisit_shallower`), and reports every new one. With `reported`, it
// reports every state after the replay that is not in it yet, without the
// search's context (for comparing state sets), or its abstract state with
// `report_abstract`. `conjuncts_skipped` (bit i for the i-th conjunct) are
// not checked, nor, with `rules_unchecked`, that each step is a run of the
// abstraction's rules.
struct ScheduleOrder {
    Configuration configuration;
    Bounds bounds;
    std::vector<uint32_t> replay;
    std::size_t step_limit;
    MonitorGlobals globals;
    bool sleep_sets = false;
    const std::unordered_map<std::string, std::size_t> *visited = nullptr;
    bool revisit_shallower = false;
    const std::unordered_set<std::string> *reported = nullptr;
    bool report_abstract = false;
    uint32_t conjuncts_skipped = 0;
    bool rules_unchecked = false;
    const PriorityPlan *priorities = nullptr;  // chosen by priorities after the replay, not the first way on
    // Departures from pellmar's discipline end the schedule as failures;
    // else each is recorded and the schedule goes on.
    bool discipline = false;
    // Every state held to the invariant of the proof's abstraction and
    // every step to its rules: the project's own checks of pellmar.cpp.
    bool abstraction = false;
    // A process of the search's tree (process_tree.h), which remembers the
    // states seen there with `tree_remembers`, instead of `visited`.
    bool tree = false;
    bool tree_remembers = false;
    // `replay` holds each way by its code (tree::way_code), not its place.
    bool replay_by_way = false;
};

}  // namespace pellmar::explore::engine

#endif
