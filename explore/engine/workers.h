// SPDX-License-Identifier: MIT
// The driver's workers without their delays, and its two buffer actions.
#ifndef PELLMAR_SCHEDULES_WORKERS_H
#define PELLMAR_SCHEDULES_WORKERS_H

#include "explore/engine/driver_state.h"

#include <cstdint>

namespace pellmar::explore::engine {

void run_producer(int32_t id);
void run_consumer(int32_t id);

}  // namespace pellmar::explore::engine

#endif
