// SPDX-License-Identifier: MIT
// The scheduler that runs one schedule of the workers over the monitor, in a
// process of its own: it holds every worker at each pthread call of the
// monitor, lets exactly one run at a time, and decides which one goes next.
#ifndef PELLMAR_SCHEDULES_SCHEDULER_H
#define PELLMAR_SCHEDULES_SCHEDULER_H

#include "explore/engine/finding.h"
#include "explore/engine/monitor_globals.h"
#include "explore/engine/schedule_order.h"

namespace pellmar::explore::engine {

// Runs the schedule with this process's thread and writes its record to
// `record_fd` (see schedule_record.h; none when negative); never returns.
// Call in a process that has no other thread.
[[noreturn]] void run_schedule(const ScheduleOrder &order, int record_fd);

}  // namespace pellmar::explore::engine

#endif
