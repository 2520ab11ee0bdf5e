// SPDX-License-Identifier: MIT
// The configurations that pellmar-explore's range holds, in the order they
// are explored, and how each is named in what it says.
#ifndef PELLMAR_EXPLORE_CONFIGURATIONS_H
#define PELLMAR_EXPLORE_CONFIGURATIONS_H

#include "explore/common/explore_options.h"
#include "explore/engine/scheduler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pellmar::explore {

// The items explored with this capacity and these threads: as the range
// says, else up to four threads capacity + the larger side's count, and 2
// at least (every producer blocked on a full buffer, or every consumer on
// an empty one, with one more put or get to come), and beyond, what the
// time allows.
int32_t largest_items(const ExploreRange &range, int32_t capacity, int32_t producers, int32_t consumers);

// Every configuration of the range: by items, then threads, then capacity.
std::vector<engine::Configuration> configurations_in(const ExploreRange &range);

// The configuration at the top of the range, which --random explores, and
// with no --items enough for every producer to wait on a full buffer with
// one more put to come.
engine::Configuration random_configuration(const ExploreRange &range);

// "2 producers, 1 consumer, capacity 1, 3 items"
std::string describe(const engine::Configuration &configuration);

}  // namespace pellmar::explore

#endif
