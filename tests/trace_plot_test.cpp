// SPDX-License-Identifier: MIT
// The picture on traces at the edges of what a valid trace may hold.
#include "trace/trace_plot.h"
#include "trace/trace_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using pellmar_trace::TraceEvent;

std::vector<TraceEvent> events_of(const std::string &trace)
{
    pellmar_trace::TraceChecker checker;
    std::vector<TraceEvent> events;
    for (std::size_t at = 0, end = 0; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
        EXPECT_TRUE(checker.feed(std::string_view(trace).substr(at, end - at)));
        events.push_back(checker.last_event());
    }
    EXPECT_TRUE(checker.finish().ok);
    return events;
}

// Found by fuzzing: without the numbers, the worker count comes from the
// highest id, and INT32_MAX + 1 overflowed.
TEST(TracePlot, LargestIdsAndTimesAreDrawnInGroupedLanes)
{
    const auto events = events_of(
        "at time -9223372036854775808 producer 2147483647 produced item\n"
        "at time 1 producer 2147483647 adding item, count now 1\n"
        "at time 1 consumer 2147483647 removing item, count now 0\n"
        "at time 9223372036854775807 consumer 2147483647 consumed item\n");
    const std::string svg = pellmar_trace::render_svg(events, std::nullopt);
    // 2^31 workers of each role, 64 lanes in all: 2^26 workers a lane.
    EXPECT_NE(svg.find("each lane: 67108864 workers"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">producers 0-67108863</text>"), std::string::npos);
    EXPECT_NE(svg.find(">consumers 0-67108863</text>"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace
