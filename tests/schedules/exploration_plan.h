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

inline Bounds bounds_for(const Configuration &)
{
    return Bounds{-1, 1};
}

}  // namespace schedules

#endif
