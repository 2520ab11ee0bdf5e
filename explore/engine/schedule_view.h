// SPDX-License-Identifier: MIT
// What the scheduler knows of a schedule between two steps: where each thread
// stands and what it keeps of its own operation, the locks, the driver's
// counts and the signals given. From it come the abstract state that the
// invariant is checked on, and the key under which the search remembers
// the state.
#ifndef PELLMAR_SCHEDULES_SCHEDULE_VIEW_H
#define PELLMAR_SCHEDULES_SCHEDULE_VIEW_H

#include "explore/engine/abstract_state.h"
#include "explore/engine/driver_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pellmar::explore::engine {

// A thread's waits and signals in one operation are told apart up to this
// many; a monitor that acts differently only after more is not.
inline constexpr int32_t per_operation_kept = 3;

struct ThreadView {
    Role role = Role::producer;
    int32_t id = 0;
    Place place = Place::claim;
    uint8_t call = 0;                 // the call it stands at (the scheduler's kind)
    uint8_t object = 0;               // the mutex or condition variable that call names
    int32_t waits = 0;                // waits begun in its current operation
    int32_t signals = 0;              // signals given in its current operation
    bool buffer_action_done = false;  // in its current operation
};

struct ScheduleView {
    std::vector<ThreadView> threads;
    int32_t monitor_owner = -1;
    int32_t counter_owner = -1;
    BufferCounts driver;  // in_buffer kept by the buffer actions; the monitor's own count is not read
    SignalCounts signals;
};

std::string name_of(const ThreadView &thread);

// The count is the driver's: the abstraction judges the monitor by its
// buffer actions.
AbstractState abstract_of(const ScheduleView &view);

// What the search must remember beside the view for the ways on to be the
// same: the thread that ran last and the budget used, where they matter.
struct SearchContext {
    int32_t current = -1;
    int32_t preemptions = 0;
    int32_t spurious = 0;
};

// Two states with the same key have the same ways on: every field above,
// the per-operation counts cut at `per_operation_kept`.
std::string state_key(const ScheduleView &view, const SearchContext &context);

}  // namespace pellmar::explore::engine

#endif
