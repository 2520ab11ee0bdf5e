// SPDX-License-Identifier: MIT
// Stateless search over the schedules of one configuration, depth first:
// every schedule is run again from the start in a fresh child process, as
// CHESS re-runs its test, replaying the choices of the one before up to the
// deepest that still has an untried alternative within the bounds.
#ifndef PELLMAR_SCHEDULES_SCHEDULE_SEARCH_H
#define PELLMAR_SCHEDULES_SCHEDULE_SEARCH_H

#include "schedules/schedule_record.h"
#include "schedules/scheduler.h"

#include <cstdint>
#include <optional>

namespace schedules {

// Forks, runs the schedule in the child, and reads its record back.
ScheduleRun run_in_child(const ScheduleOrder &order);

enum class SearchGoal {
    first_failure,     // stop at the first failing schedule
    shortest_failure,  // go on, cutting every schedule at the shortest failure so far
};

struct SearchResult {
    uint64_t schedules = 0;  // run to their end, a failure or a cut
    std::size_t longest = 0;  // steps of the longest schedule run
    std::optional<ScheduleRun> failure;
    double seconds = 0;
};

SearchResult search_schedules(const Configuration &configuration, const Bounds &bounds, SearchGoal goal,
                              const MonitorGlobals &globals);

}  // namespace schedules

#endif
