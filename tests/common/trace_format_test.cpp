// SPDX-License-Identifier: MIT
// The trace lines are formatted by hand: they must be byte for byte what
// printf makes of the four formats.
#include "common/trace_format.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>

namespace {

using pellmar::common::EventKind;

// Checks a hand-written formatter against snprintf. The function here builds the expected line for
// one event, and the test compares it with what format_trace_line wrote for the same four values.
// The produced and consumed formats leave the count out, so for those kinds every count has to
// give the same line.
std::string by_printf(EventKind kind, int64_t time, int32_t id, int32_t count)
{
    // Ample room: the longest line, a removing event with the minimum of all three numbers, takes
    // 87 characters and a terminator.
    char line[256];
    switch (kind) {
        case EventKind::produced:
            std::snprintf(line, sizeof line, "at time %" PRId64 " producer %d produced item\n", time, id);
            break;
        case EventKind::adding:
            std::snprintf(line, sizeof line, "at time %" PRId64 " producer %d adding item, count now %d\n",
                          time, id, count);
            break;
        case EventKind::removing:
            std::snprintf(line, sizeof line, "at time %" PRId64 " consumer %d removing item, count now %d\n",
                          time, id, count);
            break;
        case EventKind::consumed:
            std::snprintf(line, sizeof line, "at time %" PRId64 " consumer %d consumed item\n", time, id);
            break;
    }
    return line;
}

TEST(CommonTraceFormat, EveryKindMatchesPrintfAtTheEdgesOfItsNumbers)
{
    const int64_t times[] = {0, 1, -1, 999, 1734567890123, INT64_MAX, INT64_MIN};
    const int32_t numbers[] = {0, 7, -1, 10, INT32_MAX, INT32_MIN};
    for (const EventKind kind : pellmar::common::event_kinds) {
        for (const int64_t time : times) {
            for (const int32_t id : numbers) {
                for (const int32_t count : numbers) {
                    char line[pellmar::common::trace_line_capacity];
                    const std::size_t size = pellmar::common::format_trace_line(line, kind, time, id, count);
                    // The string is cut by the returned size, so a wrong length fails as surely as
                    // a wrong character. Each kind is tried with 7 * 6 * 6 = 252 combinations.
                    ASSERT_EQ(std::string(line, size), by_printf(kind, time, id, count));
                }
            }
        }
    }
}

}  // namespace
