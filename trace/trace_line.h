// SPDX-License-Identifier: MIT
// One line of a test-pellmar trace, and the six numbers of the run.
#ifndef PELLMAR_TRACE_TRACE_LINE_H
#define PELLMAR_TRACE_TRACE_LINE_H

#include "common/run_numbers.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar_trace {

// The numbers are test-pellmar's own; the tool names them here so that its
// code reads them as its own too.
using pellmar::RunConfig;

enum class EventKind : uint8_t { produced, adding, removing, consumed };
inline constexpr std::size_t event_kind_count = 4;

struct TraceEvent {
    EventKind kind;
    int64_t time;   // ms since the run started
    int32_t id;     // producer id for produced/adding, consumer id otherwise
    int32_t count;  // "count now" of adding/removing lines; 0 for the others
};

// The text that names a kind in its line: "produced item", "adding item", ...
std::string_view event_kind_name(EventKind kind);

inline bool is_producer_kind(EventKind kind)
{
    return kind == EventKind::produced || kind == EventKind::adding;
}
inline bool is_buffer_kind(EventKind kind)
{
    return kind == EventKind::adding || kind == EventKind::removing;
}
inline std::size_t index_of(EventKind kind)
{
    return static_cast<std::size_t>(kind);
}

// Parses one line without its line feed. Accepts exactly what the program's
// formats print (canonical decimal numbers), nothing more.
std::optional<TraceEvent> parse_trace_line(std::string_view line);

}  // namespace pellmar_trace

#endif
