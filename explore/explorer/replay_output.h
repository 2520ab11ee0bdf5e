// SPDX-License-Identifier: MIT
// pellmar-explore --replay: the page of the schedule it reports, written
// where the trace and the picture are (failure_report.cpp).
#ifndef PELLMAR_EXPLORE_REPLAY_OUTPUT_H
#define PELLMAR_EXPLORE_REPLAY_OUTPUT_H

#include "explore/common/explore_options.h"
#include "explore/engine/monitor_globals.h"
#include "explore/engine/schedule_record.h"
#include "explore/engine/scheduler.h"

#include <cstdio>
#include <string>
#include <vector>

namespace pellmar::explore {

// What the page shows besides the schedule: the monitor's files as the
// user named them, read when the page is written (explorer/source_texts.h),
// and the gallery of mistakes that a failure's lesson links to ("" for
// none).
struct ReplayContext {
    std::vector<std::string> monitor_files;
    std::string gallery_path;
};

// Writes the page of `run` to `path` (made or replaced), headed by
// `title`, with its overview (a failing run's cause: explorer/
// failure_cause.h); "" or why not. A schedule of more steps than the page
// holds is shown by its last ones.
std::string write_replay(const std::string &path, const engine::ScheduleRun &run,
                         const engine::Configuration &configuration, const std::string &title,
                         const ReplayContext &context);

// The page's context from the explorer's options.
ReplayContext replay_context(const ExploreOptions &options);

// With no failure to show, and --replay given: writes the page of the
// schedule of `configuration` that a search runs first (each thread goes
// on until it blocks), run again whole, and says so on `out`. The search's
// longest would be better; its record does not keep one. Returns 0, or 2
// when the page cannot be written, said on `err`.
int replay_without_failure(const ExploreOptions &options, const engine::Configuration &configuration,
                           const engine::MonitorGlobals &globals, std::FILE *out, std::FILE *err);

}  // namespace pellmar::explore

#endif
