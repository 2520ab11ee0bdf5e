// SPDX-License-Identifier: MIT
// Which rules of the counter abstraction one step of the explorer took: the
// pthread call it was granted is the first rule, and what the thread's code
// does after it, up to its next call, adds the rules that need no call (the
// test that passes, the count's change).
#ifndef PELLMAR_SCHEDULES_ABSTRACT_STEP_H
#define PELLMAR_SCHEDULES_ABSTRACT_STEP_H

#include "explore/engine/abstract_state.h"

#include <optional>
#include <vector>

namespace pellmar::explore::engine {

// The call a step was granted, as the abstraction sees it.
enum class Granted {
    claim,          // counter_mutex taken: the claim, whole
    claim_release,  // counter_mutex given back: nothing the abstraction sees
    lock,           // monitor_mutex taken by a newcomer
    relock,         // monitor_mutex taken again by a woken waiter
    wait,
    signal,
    unlock,    // monitor_mutex given back
    spurious,  // a waiter woken without a signal
    other,     // a call the abstraction has no rule for
};

struct StepSeen {
    Role role;
    Place from;  // where the stepping thread stood before
    Place to;    // and after
    Granted granted;
    int32_t woken;  // waiters a signal woke
};

// The run of rules that leads from `before` to `after` in this step, or
// nothing when there is none.
std::optional<std::vector<RoleRule>> rules_of_step(const AbstractState &before, const AbstractState &after,
                                                   const StepSeen &step, const Sizes &sizes);

}  // namespace pellmar::explore::engine

#endif
