// SPDX-License-Identifier: MIT
// pellmar-explore --random: schedules of the configuration at the top of
// the range, each chosen by random thread priorities, instead of every
// schedule of every configuration.
#ifndef PELLMAR_EXPLORE_RANDOM_SCHEDULES_H
#define PELLMAR_EXPLORE_RANDOM_SCHEDULES_H

#include "explore/common/explore_options.h"
#include "explore/engine/monitor_globals.h"

#include <cstdio>

namespace pellmar::explore {

// The exit status as explore_and_report's (explore_run.h).
int explore_randomly(const ExploreOptions &options, const engine::MonitorGlobals &globals, std::FILE *out,
                     std::FILE *err);

}  // namespace pellmar::explore

#endif
