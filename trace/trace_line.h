// SPDX-License-Identifier: MIT
// One line of a test-pellmar trace, and the six numbers of the run.
#ifndef PELLMAR_TRACE_TRACE_LINE_H
#define PELLMAR_TRACE_TRACE_LINE_H

#include "common/run_numbers.h"
#include "common/trace_grammar.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar::trace {

// The numbers and the kinds of line are test-pellmar's own; the tool names
// them here so that its code reads them as its own too.
using common::RunConfig;

using common::event_kind_count;
using common::event_kind_name;
using common::EventKind;
using common::index_of;
using common::is_buffer_kind;
using common::is_producer_kind;

struct TraceEvent {
    EventKind kind;
    int64_t time;   // ms since the run started
    int32_t id;     // producer id for produced/adding, consumer id otherwise
    int32_t count;  // "count now" of adding/removing lines; 0 for the others
};

// Parses one line without its line feed. Accepts exactly what the program's
// formats print (canonical decimal numbers), nothing more.
std::optional<TraceEvent> parse_trace_line(std::string_view line);

}  // namespace pellmar::trace

#endif
