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

// The items explored with this capacity and number of threads: as the
// range says, else capacity + 2 (two producers blocked on a full buffer
// while a third put is to come) up to three threads, and 2 for four or
// more, whose every schedule would take minutes beyond that.
int32_t largest_items(const ExploreRange &range, int32_t capacity, int32_t threads);

// Every configuration of the range: by items, then threads, then capacity.
std::vector<engine::Configuration> configurations_in(const ExploreRange &range);

// The configuration at the top of the range, which --random explores, and
// with no --items enough for every producer to wait on a full buffer with
// one more put to come.
engine::Configuration random_configuration(const ExploreRange &range);

// "2 producers, 1 consumer, capacity 1, 3 items"
std::string describe(const engine::Configuration &configuration);

// The sizes the range covers, for a proof's words: "81 configurations: 1 to
// 3 producers, 1 to 3 consumers, capacity 1 to 3, 1 to capacity + 2 items
// (1 with five threads or more); none larger was explored". A monitor whose
// fault needs more (one that counts its calls, or keeps a table of them) is
// proved only this far.
std::string describe_range(const ExploreRange &range, std::size_t configurations);

}  // namespace pellmar::explore

#endif
