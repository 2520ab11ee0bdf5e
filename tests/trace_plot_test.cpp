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

// Found by fuzzing: without the numbers, the worker count comes from the
// highest id, and INT32_MAX + 1 overflowed.
TEST(TracePlot, LargestIdsAndTimesAreDrawnInGroupedLanes)
{
    const std::string trace(
        "at time -9223372036854775808 producer 2147483647 produced item\n"
        "at time 1 producer 2147483647 adding item, count now 1\n"
        "at time 1 consumer 2147483647 removing item, count now 0\n"
        "at time 9223372036854775807 consumer 2147483647 consumed item\n");
    ASSERT_TRUE(pellmar_trace::check_trace(trace).ok);
    const std::string svg = pellmar_trace::render_svg(trace, std::nullopt);
    // 2^31 workers of each role, 128 lanes in all: 2^25 workers a lane.
    EXPECT_NE(svg.find("each lane: 33554432 workers"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">producers 0-33554431</text>"), std::string::npos);
    EXPECT_NE(svg.find(">consumers 2113929216-2147483647</text>"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace
