// SPDX-License-Identifier: MIT
// The explorer's states held to the proof: the invariant at every state, and
// every step a run of the abstraction's rules.
#ifndef PELLMAR_SCHEDULES_STEP_CHECK_H
#define PELLMAR_SCHEDULES_STEP_CHECK_H

#include "explore/engine/abstract_step.h"
#include "explore/engine/schedule_view.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::explore::engine {

// How the words of a broken invariant begin.
inline constexpr std::string_view invariant_broken = "the invariant breaks: ";

// What breaks in `view`, in words; empty when it keeps the invariant.
// The conjuncts in `skipped` (bit i for the i-th) are not checked.
std::string check_state_against_invariant(const ScheduleView &view, const Sizes &sizes, uint32_t skipped);

// What is wrong with the step of thread `stepped` (the invariant after it,
// then whether it is a run of rules), in words; empty when nothing is, and
// then the rules it took are in `taken`.
std::string check_step(const ScheduleView &before, const ScheduleView &after, std::size_t stepped,
                       Granted granted, int32_t woken, const Sizes &sizes, uint32_t skipped,
                       std::vector<RoleRule> &taken);

}  // namespace pellmar::explore::engine

#endif
