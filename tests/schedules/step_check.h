// SPDX-License-Identifier: MIT
// The explorer's states held to the proof: the invariant at every state, and
// every step a run of the abstraction's rules.
#ifndef PELLMAR_SCHEDULES_STEP_CHECK_H
#define PELLMAR_SCHEDULES_STEP_CHECK_H

#include "schedules/abstract_step.h"
#include "schedules/schedule_view.h"

#include <string>
#include <vector>

namespace schedules {

// What breaks in `view`, in words; empty when it keeps the invariant.
std::string check_state_against_invariant(const ScheduleView &view, const Sizes &sizes);

// What is wrong with the step of thread `stepped` (the invariant after it,
// then whether it is a run of rules), in words; empty when nothing is, and
// then the rules it took are in `taken`.
std::string check_step(const ScheduleView &before, const ScheduleView &after, std::size_t stepped, Granted granted,
                       int32_t woken, const Sizes &sizes, std::vector<RoleRule> &taken);

}  // namespace schedules

#endif
