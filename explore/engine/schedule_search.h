// SPDX-License-Identifier: MIT
// Search over the schedules of one configuration, depth first, as a tree of
// processes (process_tree.h): a process forks at each state with more than
// one way on, so no schedule is run again from the start, except the one
// shown, for its record. By default the search remembers every state it
// has reached (with what decides the ways on under a bound: the thread that
// ran last and the budget used), and a process stops at the first state
// seen before; stateless, it runs every schedule to its end. The search
// that runs each schedule again from the start in a fresh child process,
// as CHESS re-runs its test, remains for comparing state sets and for the
// stateless sleep sets, the project's own checks of the search.
#ifndef PELLMAR_SCHEDULES_SCHEDULE_SEARCH_H
#define PELLMAR_SCHEDULES_SCHEDULE_SEARCH_H

#include "explore/engine/schedule_record.h"
#include "explore/engine/scheduler.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace pellmar::explore::engine {

// Forks, runs the schedule in the child, and reads its record back.
ScheduleRun run_in_child(const ScheduleOrder &order);

enum class SearchGoal {
    first_failure,     // stop at the first failing schedule
    shortest_failure,  // go on, cutting every schedule at the shortest failure so far
};

inline constexpr unsigned default_hang_bound_s = 10;
// The bound in force in this process and those it forks: set by each
// search from its options, and by a caller that runs schedules itself.
void set_hang_bound(unsigned seconds);
unsigned hang_bound();

struct SearchOptions {
    bool remember_states = true;
    // Sleep sets, in a search that does not remember states: off unless
    // asked for, since with the bounds on preemptions and on wake-ups
    // without a signal, and with a thread made to go on through its
    // releases, they lose states (`compare` shows how many).
    bool sleep_sets = false;
    // Collect the states reached, without the search's context, in
    // SearchResult::reported: for comparing two searches; their abstract
    // states (the counts a line, comma-separated) with `report_abstract`.
    bool report_states = false;
    bool report_abstract = false;
    uint32_t conjuncts_skipped = 0;  // bit i: the i-th conjunct of the invariant is not checked
    bool rules_unchecked = false;    // steps not held to the abstraction's rules
    bool abstraction = false;        // hold states and steps to the abstraction at all
    bool discipline = false;         // departures from pellmar's discipline are failures
    // How long a worker may run between two of its calls before it counts
    // as hung (pellmar-explore --hang-bound): generous, since a step is a
    // few instructions of the monitor's own, but a spin with no call costs
    // it, on every schedule that reaches the spin.
    unsigned hang_bound_s = default_hang_bound_s;
    // Ways taken by processes beside one another where processors are free
    // (a search for the shortest failure that remembers states): faster,
    // the same verdict and failure, but the states and schedules counted
    // differ a little from run to run: which states the key tells apart
    // depends a little on the order they are first reached in.
    bool side_by_side = false;
};

struct SearchResult {
    uint64_t schedules = 0;   // run to their end, a failure, a cut or a state seen before
    uint64_t states = 0;      // distinct states remembered
    std::size_t longest = 0;  // steps of the longest schedule run
    std::optional<ScheduleRun> failure;
    // The first schedule of each departure from the discipline, cut after
    // the step where it departs; its finding in `kind` and `failure`.
    std::map<FindingKind, ScheduleRun> departures;
    double seconds = 0;
    std::array<uint64_t, role_rule_count> rules_taken{};  // by the steps not replayed
    std::unordered_set<std::string> reported;
};

SearchResult search_schedules(const Configuration &configuration, const Bounds &bounds, SearchGoal goal,
                              const MonitorGlobals &globals, const SearchOptions &options = {});

}  // namespace pellmar::explore::engine

#endif
