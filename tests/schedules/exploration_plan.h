// SPDX-License-Identifier: MIT
// Which configurations are explored, and how far.
#ifndef PELLMAR_SCHEDULES_EXPLORATION_PLAN_H
#define PELLMAR_SCHEDULES_EXPLORATION_PLAN_H

#include "schedules/scheduler.h"

#include <vector>

namespace schedules {

// 1-2 producers, 1-2 consumers, capacity 1-2, 1-3 items, smallest first.
inline std::vector<Configuration> configurations_to_explore()
{
    std::vector<Configuration> found;
    for (int32_t items = 1; items <= 3; ++items) {
        for (int32_t producers = 1; producers <= 2; ++producers) {
            for (int32_t consumers = 1; consumers <= 2; ++consumers) {
                for (int32_t capacity = 1; capacity <= 2; ++capacity) {
                    found.push_back({producers, consumers, capacity, items});
                }
            }
        }
    }
    return found;
}

// At most one wake-up without a signal per schedule: one is what an `if`
// for a `while` needs to fail, and each more multiplies the schedules.
inline constexpr int spurious_wake_ups = 1;
// CHESS's bound, where every schedule would take too long: most
// concurrency faults need no more than two preemptions.
inline constexpr int preemptions_where_bounded = 2;

// Every schedule for one item, or one thread a role, or three threads and
// two items; at most two preemptions beyond that, and one for the largest,
// two of each role and three items, which would take minutes with two.
inline Bounds bounds_for(const Configuration &configuration)
{
    const int32_t threads = configuration.producers + configuration.consumers;
    const bool complete = configuration.items == 1 || threads == 2 || (threads == 3 && configuration.items == 2);
    const bool largest = threads == 4 && configuration.items == 3;
    return Bounds{complete ? -1 : largest ? 1 : preemptions_where_bounded, spurious_wake_ups};
}

}  // namespace schedules

#endif
