// SPDX-License-Identifier: MIT
// The rules of the monitor's locks and signals, as the search loop uses them.
#ifndef PELLMAR_SCHEDULES_MONITOR_RULES_H
#define PELLMAR_SCHEDULES_MONITOR_RULES_H

#include "explore/engine/schedule_state.h"
#include "explore/engine/sleep_set.h"

#include <vector>

namespace pellmar::explore::engine {

// Lets worker `index` run until it stops at its next call or ends, then
// checks that call against the monitor's rules.
void run_worker(int index);
bool enabled(const Worker &worker);
std::vector<int> waiters_on(const pthread_cond_t *cond);
// Whether the worker's call only gives something up, so that it goes
// straight on (see the definition).
bool only_releases(const Worker &worker, int index);
// Takes the step, then runs its thread to its next call.
void take(const Alternative &alternative);
// A put or get that gave its buffer action and no signal.
void depart_unsignalled(const Worker &worker);
// A thread's operation runs from its claim to its next one.
void begin_operation(Worker &worker);
// The calls of init_synch and end_synch, checked as they come.
void setup_lock(const pthread_mutex_t *mutex);
void setup_unlock(const pthread_mutex_t *mutex);

}  // namespace pellmar::explore::engine

#endif
