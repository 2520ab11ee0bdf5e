// SPDX-License-Identifier: MIT
// The driver's workers without their delays, and its two buffer actions.
#ifndef PELLMAR_SCHEDULES_WORKERS_H
#define PELLMAR_SCHEDULES_WORKERS_H

#include <cstdint>

namespace schedules {

// What the workers share, as in the driver. Set before the first worker
// starts; the counters change only through atomic_increment and `in_buffer`
// only in the buffer actions, under the monitor lock.
struct DriverState {
    int32_t items = 0;
    int32_t requests_to_put = 0;
    int32_t requests_to_get = 0;
    int32_t in_buffer = 0;
    int32_t puts = 0;  // buffer actions seen, for the end of the schedule
    int32_t gets = 0;
};

DriverState &driver_state();

void run_producer(int32_t id);
void run_consumer(int32_t id);

}  // namespace schedules

#endif
