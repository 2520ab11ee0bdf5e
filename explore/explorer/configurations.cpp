// SPDX-License-Identifier: MIT
#include "explore/explorer/configurations.h"

#include "trace/text_format.h"

#include <algorithm>

namespace pellmar::explore {

using engine::Configuration;

// Turns an ExploreRange into the concrete configurations to search and into the words that
// describe them. A limit on items, which depends on capacity and thread count unless the range
// sets its own, decides what the enumeration keeps before it is sorted smallest first. The range's
// description states that same limit in prose without calling the rule, so a change to one must be
// made in the other. No state is kept between calls.
int32_t largest_items(const ExploreRange &range, int32_t capacity, int32_t threads)
{
    if (range.largest_items > 0) {
        return range.largest_items;
    }
    // Up to four threads, the buffer full and two puts waiting; beyond, what
    // the time allows: one item (--thorough: two).
    if (threads <= 4) {
        return capacity + 2;
    }
    return range.thorough ? 2 : 1;
}

std::vector<Configuration> configurations_in(const ExploreRange &range)
{
    std::vector<Configuration> found;
    for (int32_t capacity = 1; capacity <= range.largest_capacity; ++capacity) {
        // The bound only has to reach the highest limit that largest_items can give for this
        // capacity; the check inside drops the rest. With capacity 1, no item limit set and five
        // threads, items 2 and 3 are skipped, or only 3 when thorough.
        for (int32_t item = 1; item <= std::max(range.largest_items, capacity + 2); ++item) {
            for (int32_t producers = 1; producers <= range.largest_producers; ++producers) {
                for (int32_t consumers = 1; consumers <= range.largest_consumers; ++consumers) {
                    if (item > largest_items(range, capacity, producers + consumers)) {
                        continue;
                    }
                    found.push_back({producers, consumers, capacity, item});
                }
            }
        }
    }
    // Capacity is not compared, so the stable sort is what keeps the loops' order among ties:
    // smaller capacity first, then fewer producers.
    std::stable_sort(found.begin(), found.end(), [](const Configuration &left, const Configuration &right) {
        const int32_t left_threads = left.producers + left.consumers;
        const int32_t right_threads = right.producers + right.consumers;
        return left.items != right.items ? left.items < right.items : left_threads < right_threads;
    });
    return found;
}

// Nothing is drawn here: the result is the range's largest corner.
Configuration random_configuration(const ExploreRange &range)
{
    // A limit set in the range is taken as it is; only the derived number is capped by most_items.
    // Capacity 2 with 3 producers gives 6, if the cap allows it.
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

namespace {

// "1 to 3 producers", or "1 consumer" where the range has that size alone.
std::string sizes_up_to(int32_t largest, const char *one, const char *many)
{
    return largest == 1 ? pellmar::trace::counted(1, one, many)
                        : "1 to " + std::to_string(largest) + " " + many;
}

// The items of each configuration, as largest_items gives them.
std::string items_of(const ExploreRange &range)
{
    if (range.largest_items > 0) {
        return sizes_up_to(range.largest_items, "item", "items");
    }
    std::string items = range.largest_capacity == 1 ? "1 to 3 items" : "1 to capacity + 2 items";
    // The range's largest thread count decides, matching the four-thread boundary in
    // largest_items.
    if (range.largest_producers + range.largest_consumers > 4) {
        items += range.thorough ? " (2 with five threads or more)" : " (1 with five threads or more)";
    }
    return items;
}

}  // namespace

// The count comes from the caller and is not checked against the range.
std::string describe_range(const ExploreRange &range, std::size_t configurations)
{
    using pellmar::trace::counted;
    return counted(static_cast<int32_t>(configurations), "configuration", "configurations") + ": " +
           sizes_up_to(range.largest_producers, "producer", "producers") + ", " +
           sizes_up_to(range.largest_consumers, "consumer", "consumers") + ", capacity " +
           (range.largest_capacity == 1 ? std::string("1")
                                        : "1 to " + std::to_string(range.largest_capacity)) +
           ", " + items_of(range) + "; none larger was explored";
}

}  // namespace pellmar::explore
