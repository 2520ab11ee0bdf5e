// SPDX-License-Identifier: MIT
// The state of the schedule that runs, as the search loop sees it.
#ifndef PELLMAR_SCHEDULES_SCHEDULE_KEY_H
#define PELLMAR_SCHEDULES_SCHEDULE_KEY_H

#include "explore/engine/abstract_state.h"
#include "explore/engine/abstract_step.h"
#include "explore/engine/schedule_state.h"
#include "explore/engine/schedule_view.h"
#include "explore/engine/sleep_set.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pellmar::explore::engine {

ScheduleView view_of_schedule();
Granted granted_of(const Worker &worker, const Alternative &alternative);
Sizes sizes_of(const Configuration &configuration);
// Everything that decides a state's ways on: the view, the search's
// context, the monitor's data and each worker's frames.
std::string search_key(const ScheduleView &view);
// Stops the schedule at a state the search has seen (reached in `steps`);
// reports a new one.
void remember_state(const ScheduleView &view, const std::string &raw_key, std::size_t steps,
                    std::unordered_map<std::string, std::size_t> &seen_here,
                    std::unordered_set<std::string> &reported_here);
void record_rules(const std::vector<RoleRule> &taken);

}  // namespace pellmar::explore::engine

#endif
