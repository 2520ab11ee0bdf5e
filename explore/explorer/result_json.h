// SPDX-License-Identifier: MIT
// The explorer's part of a monitor's JSON record (--json): each
// configuration explored and what it came to, the finding with its
// schedule's steps, the departures. The front end adds what only it knows
// (the tool, the monitor's files, the range, the build) around it; the
// record's shape is the schema's (docs/pellmar-explore-result.schema.json).
#ifndef PELLMAR_EXPLORE_RESULT_JSON_H
#define PELLMAR_EXPLORE_RESULT_JSON_H

#include "explore/common/json.h"
#include "explore/engine/event_record.h"
#include "explore/engine/schedule_record.h"
#include "explore/engine/scheduler.h"
#include "explore/explorer/configuration_search.h"

#include <string>

namespace pellmar::explore {

// One step of a schedule, the engine's record of it field by field: its
// thread, act, object, the count it leaves, the threads it woke, whether
// it is the driver's claim, the place in the monitor's source (null where
// the step has none), and its words as the text shows them.
Json step_json(const engine::Event &event);

// A finding: its kind's code (engine::word_of: "deadlock"), its words,
// its schedule's steps and, for a failure of `configuration`, why it
// happened (explore/explorer/failure_cause.h): the facts with the steps
// they name, the cause and symptom steps (numbered from 1), and the
// gallery's mistake with its section in `gallery`.
Json finding_json(const engine::ScheduleRun &run, const engine::Configuration &configuration,
                  const std::string &gallery);

// A configuration's line of the record: its numbers, its search's size
// and time, and what it came to ("passed", "failed", "out of time"), with
// its finding when it failed.
Json configuration_json(const engine::Configuration &configuration, const SearchReport &report,
                        const std::string &search, const std::string &gallery);

}  // namespace pellmar::explore

#endif
