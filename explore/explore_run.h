// SPDX-License-Identifier: MIT
// The exploration that pellmar-explore runs over a user's monitor, linked
// into one program with it: the configurations of the range, smallest
// first, each searched until the shortest failing schedule is known, and
// the report.
#ifndef PELLMAR_EXPLORE_EXPLORE_RUN_H
#define PELLMAR_EXPLORE_EXPLORE_RUN_H

#include "explore/explore_options.h"
#include "explore/engine/schedule_record.h"
#include "explore/engine/scheduler.h"

#include <cstdio>
#include <string>
#include <vector>

namespace explore {

// The items explored with this capacity and number of threads: as the
// range says, else capacity + 2 (two producers blocked on a full buffer
// while a third put is to come) up to three threads, and 2 for four or
// more, whose every schedule would take minutes beyond that.
int32_t largest_items(const ExploreRange &range, int32_t capacity, int32_t threads);

// Every configuration of the range: by items, then threads, then capacity.
std::vector<schedules::Configuration> configurations_in(const ExploreRange &range);

// "2 producers, 1 consumer, capacity 1, 3 items"
std::string describe(const schedules::Configuration &configuration);

// Exit status: 0 no failure, 1 a failure or a schedule that does not end,
// 2 the monitor makes a call that the explorer does not control.
// With a failure, writes its trace and picture where the options say.
int explore_and_report(const ExploreOptions &options, std::FILE *out, std::FILE *err);

}  // namespace explore

#endif
