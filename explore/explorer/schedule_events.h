// SPDX-License-Identifier: MIT
// A schedule's event in words and as a trace line: the one place where the
// records of the engine (explore/engine/event_record.h) become sentences.
#ifndef PELLMAR_EXPLORE_SCHEDULE_EVENTS_H
#define PELLMAR_EXPLORE_SCHEDULE_EVENTS_H

#include "common/trace_grammar.h"
#include "explore/engine/event_record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pellmar::explore {

// The trace line an act is, if it is one.
std::optional<pellmar::common::EventKind> trace_kind_of(engine::Act act);

// What the event did, after its thread's name: "waits on not_full, count 1".
std::string what_of(const engine::Event &event);
// The whole sentence: "producer 0 waits on not_full, count 1".
std::string words_of(const engine::Event &event);

// "my_monitor.c:41 (simulate_put_with_synch)", "(simulate_put_with_synch)".
std::string words_of(const engine::SourcePlace &place);

// The trace line of an event whose act is one of the four lines of a
// trace, at `time`, with its line feed (common/trace_format.h); "" for any
// other event.
std::string trace_line_of(const engine::Event &event, int64_t time);

}  // namespace pellmar::explore

#endif
