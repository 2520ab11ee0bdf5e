// SPDX-License-Identifier: MIT
// What pellmar-explore says of a failing schedule and of the departures
// from pellmar's discipline: the finding's words, the schedule step by
// step, and the trace, the picture and the page that the options ask for.
#ifndef PELLMAR_EXPLORE_FAILURE_REPORT_H
#define PELLMAR_EXPLORE_FAILURE_REPORT_H

#include "explore/common/explore_options.h"
#include "explore/engine/finding.h"
#include "explore/engine/schedule_record.h"
#include "explore/engine/scheduler.h"

#include <cstdio>
#include <map>
#include <utility>

namespace pellmar::explore {

// The failure on `out`, headed by its finding and why it happened (the
// facts of its schedule, and the gallery's mistake they show, in
// `options.gallery_path`), with the schedule's steps under `which`
// ("shortest schedule"), the cause and the symptom marked; a call the
// explorer cannot control or the explorer's own failure on `err`. The exit
// status: 1, or 2 for those two.
int report_failure(const engine::ScheduleRun &failure, const engine::Configuration &configuration,
                   const ExploreOptions &options, const char *which, std::FILE *out, std::FILE *err);

// The trace, the picture and the page of the failing schedule, where the
// options ask for them, each named on `out`. The exit status: 1, or 2 when
// a file cannot be written, said on `err`.
int write_pictures(const engine::ScheduleRun &failure, const engine::Configuration &configuration,
                   const ExploreOptions &options, std::FILE *out, std::FILE *err);

// Each departure from pellmar's discipline, with the first schedule where
// it happens; none of them is a fault.
void report_departures(
    const std::map<engine::FindingKind, std::pair<engine::Configuration, engine::ScheduleRun>> &departures,
    std::FILE *out);

}  // namespace pellmar::explore

#endif
