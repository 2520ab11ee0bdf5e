// SPDX-License-Identifier: MIT
#include "explore/explorer/configurations.h"

#include "trace/text_format.h"

#include <algorithm>

namespace pellmar::explore {

using engine::Configuration;

int32_t largest_items(const ExploreRange &range, int32_t capacity, int32_t producers, int32_t consumers)
{
    if (range.largest_items > 0) {
        return range.largest_items;
    }
    // Up to four threads, the buffer full and every producer waiting (or
    // empty and every consumer), and never fewer than two waiting; beyond,
    // one item (--thorough: two).
    if (producers + consumers <= 4) {
        return capacity + std::max({2, producers, consumers});
    }
    return range.thorough ? 2 : 1;
}

std::vector<Configuration> configurations_in(const ExploreRange &range)
{
    std::vector<Configuration> found;
    for (int32_t capacity = 1; capacity <= range.largest_capacity; ++capacity) {
        const int32_t most_of_a_side = std::max({2, range.largest_producers, range.largest_consumers});
        for (int32_t item = 1; item <= std::max(range.largest_items, capacity + most_of_a_side); ++item) {
            for (int32_t producers = 1; producers <= range.largest_producers; ++producers) {
                for (int32_t consumers = 1; consumers <= range.largest_consumers; ++consumers) {
                    if (item > largest_items(range, capacity, producers, consumers)) {
                        continue;
                    }
                    found.push_back({producers, consumers, capacity, item});
                }
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Configuration &left, const Configuration &right) {
        const int32_t left_threads = left.producers + left.consumers;
        const int32_t right_threads = right.producers + right.consumers;
        return left.items != right.items ? left.items < right.items : left_threads < right_threads;
    });
    return found;
}

Configuration random_configuration(const ExploreRange &range)
{
    const int32_t items = range.largest_items > 0
                              ? range.largest_items
                              : std::min(most_items, range.largest_capacity + range.largest_producers + 1);
    return {range.largest_producers, range.largest_consumers, range.largest_capacity, items};
}

std::string describe(const Configuration &configuration)
{
    using pellmar::trace::counted;
    return counted(configuration.producers, "producer", "producers") + ", " +
           counted(configuration.consumers, "consumer", "consumers") + ", capacity " +
           std::to_string(configuration.capacity) + ", " + counted(configuration.items, "item", "items");
}

}  // namespace pellmar::explore
