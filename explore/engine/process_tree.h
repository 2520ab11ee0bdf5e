// SPDX-License-Identifier: MIT
// The search of one configuration as a tree of processes. A schedule's
// process forks at every state with more than one open way on: a child takes
// each way but the last, one after another (the parent waits for each to
// end), and the parent takes the last itself. A state then costs its own
// step alone, at any depth, where a search that runs every schedule again
// from the start pays for every step before it too.
//
// Where a processor is free, a child takes its way beside its parent
// instead, which goes on with the next; a parent with children beside it
// gives its last way to a child too and waits for them all, so that no
// process dies with children still at work. What the processes share is
// written under one lock: the states seen (128-bit digests in a table of
// shared memory, which grows by generations), each running process's path
// (a slot of its own, which the children it waits for use in its stead),
// and the counts. What the search's own process must learn (the edges
// between states, for the shortest failure; the path of each failure and
// of each first departure) is written to a log in shared memory too, which
// it reads once the last process has ended. What the search shows is
// chosen from the edges (state_graph.h), so that it does not depend on the
// order the processes ran in; which states it tells apart, and so how many
// states and schedules it counts, does, a little: one process that takes
// the ways in another order counts differently too.
#ifndef PELLMAR_SCHEDULES_PROCESS_TREE_H
#define PELLMAR_SCHEDULES_PROCESS_TREE_H

#include "explore/engine/abstract_state.h"
#include "explore/engine/finding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pellmar::explore::engine {

struct ScheduleOrder;

namespace tree {

// A way on by what it does, not by its place in the list of ways, which
// depends on the thread that ran last: (worker, the waiter a signal wakes,
// whether it is a wake-up without a signal).
uint32_t way_code(int worker, int waiter, bool spurious);
inline constexpr uint32_t spurious_way = 1U << 24U;
inline bool way_is_spurious(uint32_t code)
{
    return (code & spurious_way) != 0;
}

inline constexpr uint32_t no_state = UINT32_MAX;

struct FoundFailure {
    FindingKind kind = FindingKind::explorer_error;
    uint32_t from = no_state;  // the state it failed from, by its number
    uint32_t way = 0;          // and the way taken there
    std::vector<uint32_t> path;  // every way taken from the start, by code
};

struct Grown {
    uint64_t schedules = 0;  // processes: each ends at a state seen, a finish, a failure or a cut
    uint64_t states = 0;
    std::size_t longest = 0;
    std::array<uint64_t, role_rule_count> rules_taken{};
    std::vector<FoundFailure> failures;
    std::map<FindingKind, std::vector<uint32_t>> departures;  // the first path of each, to its step
    std::vector<FoundFailure> departure_steps;                // as the processes sent them, each its step
    // The ways between states: from, way, to (for the shortest failure).
    std::vector<std::array<uint32_t, 3>> edges;
    std::string error;  // the search itself went wrong
};

struct TreeGoal {
    bool remember_states = true;
    bool stop_at_first = false;  // else search every state, and keep the edges
    bool side_by_side = false;   // with the edges kept, ways beside one another on processors free
};

// Runs the search of `order` (which must ask for a tree) and waits for it;
// its first process runs the schedule with `run` (run_schedule), which asks
// the tree at each step: passed in, so that the two do not call each other.
using ScheduleRunner = void (*)(const ScheduleOrder &order, int record_fd);
Grown grow(const ScheduleOrder &order, const TreeGoal &goal, ScheduleRunner run);

// One thread runs at a time, and a fork copies the process: on one
// processor a switch is plain, and the copies stay where their pages are.
void keep_to_one_processor();

// The processors that this process's searches share with one another, and
// with those of the processes it forks after: `count` free. Each search
// runs on one its caller took (take_processor) and takes the others free
// as it goes; without a share, a search has every processor it may use.
void share_processors(int64_t count);
void take_processor();
void give_processor_back();

// ---- in a schedule's process of the tree ----------------------------------

bool in_tree();
// The state the process has come to: false when the search has seen it
// (the process ends).
bool visit(const std::string &key);
// How many ways a process takes from here; returns the one this process
// goes on with, after the children have taken the ones before (each
// ends before the next starts).
std::size_t branch(std::size_t open_ways);
// The way taken at `step`, by code.
void take_way(std::size_t step, uint32_t way);
// Steps past this are cut: a shorter failure is all that is of interest.
std::size_t step_limit();
void note_rules(const std::vector<std::size_t> &rules);
void note_failure(FindingKind kind);
void note_departure(FindingKind kind);
[[noreturn]] void end_process();

}  // namespace tree

}  // namespace pellmar::explore::engine

#endif
