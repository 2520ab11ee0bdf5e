// SPDX-License-Identifier: MIT
// A schedule as the replay page's steps (trace/replay_steps.h), one step an
// event: the count, each thread's state and items, who holds each lock, who
// waits on each condition variable (every one of them named from the
// start), whom a signal woke, where in the user's code the step was made,
// whether it is the driver's own, and the last step of a failing schedule
// marked with the rule it breaks.
//
// A thread's state comes from its own steps: "not started" before its
// first; "claiming a request" in a claim's steps and when its next step is
// one; "waiting on" a condition variable from its wait; "woken, waiting for"
// the lock again from its wake-up; "holding" the lock it took last, outside
// a claim, while it holds one; else "waiting for" the lock its next step
// takes, "between calls" when its next step is another, and "done" once it
// has found no request left. A thread that stands at a call when a
// schedule stops has "no further step": the records do not say which.
#ifndef PELLMAR_EXPLORE_SCHEDULE_REPLAY_H
#define PELLMAR_EXPLORE_SCHEDULE_REPLAY_H

#include "explore/engine/schedule_record.h"
#include "explore/engine/scheduler.h"
#include "explore/explorer/failure_cause.h"
#include "trace/replay_steps.h"

#include <string>

namespace pellmar::explore {

// `title` heads the page: which schedule of which configuration.
pellmar::trace::ReplayScript replay_of(const engine::ScheduleRun &run,
                                       const engine::Configuration &configuration, const std::string &title);

// Adds to `script` the page's overview: `finding` (the verdict's line, or
// what a schedule without failure shows), why (`cause`, as cause_of found
// it), the gallery's mistake with a link to its section of `mistakes_link`
// (a URL of docs/mistakes.md; none when empty), and the cause and symptom
// steps marked.
void add_overview(pellmar::trace::ReplayScript &script, const std::string &finding, const FailureCause &cause,
                  const std::string &mistakes_link);

}  // namespace pellmar::explore

#endif
