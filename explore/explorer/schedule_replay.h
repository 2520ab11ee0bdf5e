// SPDX-License-Identifier: MIT
// A schedule as the replay page's steps (trace/replay_steps.h), one step an
// event: the count, each thread's state and items, who holds each lock, who
// waits on each condition variable, whom a signal woke, and the last step
// of a failing schedule marked with the rule it breaks.
//
// A thread's state: a producer is "making item" from its claim, "waiting
// for room" from its "produced item" until it holds the monitor lock, and
// whenever it waits on a condition variable, "holding the monitor" while it
// holds it, and "making item" again once it lets it go; a consumer is
// "waiting for an item" until it holds the monitor lock and whenever it
// waits, "using item" from its release until "consumed item"; a thread
// that finds no request left has "ended". The monitor lock is the one a
// thread holds when it adds, removes or waits; a program's other locks
// (the request counters') are shown but hold no one "in the monitor".
#ifndef PELLMAR_EXPLORE_SCHEDULE_REPLAY_H
#define PELLMAR_EXPLORE_SCHEDULE_REPLAY_H

#include "explore/engine/schedule_record.h"
#include "explore/engine/scheduler.h"
#include "trace/replay_steps.h"

#include <string>

namespace pellmar::explore {

// `title` heads the page: which schedule of which configuration.
pellmar::trace::ReplayScript replay_of(const engine::ScheduleRun &run,
                                       const engine::Configuration &configuration,
                                       const std::string &title);

}  // namespace pellmar::explore

#endif
