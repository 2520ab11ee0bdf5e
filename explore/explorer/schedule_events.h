// SPDX-License-Identifier: MIT
// An event of a schedule as a value: whose step it is, what it did, to
// which lock or condition variable, the count it leaves, and the trace
// line it is, if it is one. The trace, the picture and the replay page of
// a schedule are all drawn from these values.
#ifndef PELLMAR_EXPLORE_SCHEDULE_EVENTS_H
#define PELLMAR_EXPLORE_SCHEDULE_EVENTS_H

#include "common/trace_grammar.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pellmar::explore {

enum class Act {
    takes,     // object: a lock
    holds,     // takes its lock again after a wait; object: the lock
    releases,  // object: a lock
    waits,     // object: a condition variable; lets its lock go
    signals,   // object: a condition variable (a signal or a broadcast)
    woken,     // by a signal, a broadcast or neither
    claims,
    finds_none,
    trace_line,  // one of the four lines of a trace: `line` says which
    other,
};

struct ScheduleEvent {
    std::string thread;  // "producer 0"; empty for the main thread's setup
    int32_t id = 0;      // the thread's id within its role
    std::string what;    // the event's words after the thread's name
    Act act = Act::other;
    std::optional<pellmar::common::EventKind> line;  // with Act::trace_line
    std::string object;                              // the lock or condition variable named
    std::optional<int32_t> count;                    // the count after it, where the event says it
};

// The event of the schedule's words.
ScheduleEvent event_of(const std::string &words);

// The trace line of a trace_line event, at `time`, with its line feed, in
// the trace's own format (common/trace_format.h).
std::string trace_line_of(const ScheduleEvent &event, int64_t time);

}  // namespace pellmar::explore

#endif
