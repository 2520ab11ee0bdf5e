// SPDX-License-Identifier: MIT
// Which configurations are explored, and how far.
#ifndef PELLMAR_SCHEDULES_EXPLORATION_PLAN_H
#define PELLMAR_SCHEDULES_EXPLORATION_PLAN_H

#include "explore/engine/scheduler.h"

#include <vector>

namespace pellmar::explore::engine {

// 1-2 producers, 1-2 consumers, capacity 1-2, and up to capacity + 2 items:
// the fewest with which two producers can both be blocked on a full buffer
// while a third put is still to come, as a lost wake-up needs. Smallest
// first.
inline std::vector<Configuration> configurations_to_explore()
{
    std::vector<Configuration> found;
    for (int32_t items = 1; items <= 4; ++items) {
        for (int32_t producers = 1; producers <= 2; ++producers) {
            for (int32_t consumers = 1; consumers <= 2; ++consumers) {
                for (int32_t capacity = 1; capacity <= 2; ++capacity) {
                    if (items <= capacity + 2) {
                        found.push_back({producers, consumers, capacity, items});
                    }
                }
            }
        }
    }
    return found;
}

// Every schedule, with wake-ups without a signal anywhere and as often as
// they come: the search remembers the states it has reached, so neither
// needs a bound.
inline Bounds bounds_for(const Configuration &)
{
    return Bounds{-1, -1};
}

}  // namespace pellmar::explore::engine

#endif
