// SPDX-License-Identifier: MIT
// The configurations searched, each in a process of its own and as many at
// once as there are processors, and what each search came to, handed on in
// the configurations' order.
#ifndef PELLMAR_EXPLORE_CONFIGURATION_SEARCH_H
#define PELLMAR_EXPLORE_CONFIGURATION_SEARCH_H

#include "explore/engine/finding.h"
#include "explore/engine/monitor_globals.h"
#include "explore/engine/schedule_record.h"
#include "explore/engine/schedule_search.h"
#include "explore/engine/scheduler.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pellmar::explore {

// What one configuration's search came to, as its process reports it.
struct SearchReport {
    uint64_t schedules = 0;
    uint64_t states = 0;
    double seconds = 0;
    std::optional<engine::ScheduleRun> failure;
    std::map<engine::FindingKind, engine::ScheduleRun> departures;
    bool ended = false;        // its process reported in full
    bool out_of_time = false;  // stopped at the deadline, unfinished: nothing above is known
};

// Searches `configurations[i]` within `bounds[i]` for its shortest failure
// and hands each report to `report` with its index, in the
// configurations' order; stops (and ends the searches still running) when
// `report` returns false. At `deadline_ms` (CLOCK_MONOTONIC; 0 for none)
// the searches still running are ended, and each configuration not
// searched by then is reported out of time.
void search_configurations(const std::vector<engine::Configuration> &configurations,
                           const std::vector<engine::Bounds> &bounds, const engine::MonitorGlobals &globals,
                           const engine::SearchOptions &search, int64_t deadline_ms,
                           const std::function<bool(std::size_t, const SearchReport &)> &report);

}  // namespace pellmar::explore

#endif
