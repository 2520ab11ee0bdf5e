// SPDX-License-Identifier: MIT
// The driver's shared counts, as the workers and the scheduler both see them.
#ifndef PELLMAR_SCHEDULES_DRIVER_STATE_H
#define PELLMAR_SCHEDULES_DRIVER_STATE_H

#include <cstdint>

namespace pellmar::explore::engine {

// The driver's counts that a schedule's state holds: the same five in the
// driver's memory and in the view of a schedule, copied in one piece.
struct BufferCounts {
    int32_t requests_to_put = 0;
    int32_t requests_to_get = 0;
    int32_t in_buffer = 0;
    int32_t puts = 0;  // buffer actions seen, for the end of the schedule
    int32_t gets = 0;

    bool operator==(const BufferCounts &) const = default;
};

// What the workers share, as in the driver: the items, set before the first
// worker starts, and the counts. The counters change only through
// atomic_increment and `in_buffer` only in the buffer actions, under the
// monitor lock.
struct DriverState : BufferCounts {
    int32_t items = 0;
};

DriverState &driver_state();

}  // namespace pellmar::explore::engine

#endif
