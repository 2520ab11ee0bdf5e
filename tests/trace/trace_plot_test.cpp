// SPDX-License-Identifier: MIT
// The picture on traces at the edges of what a valid trace may hold.
#include "trace/trace_plot.h"
#include "trace/trace_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using pellmar::trace::TraceEvent;

// Found by fuzzing: without the numbers, the worker count comes from the
// highest id, and INT32_MAX + 1 overflowed.
TEST(TraceLibraryPlot, LargestIdsAndTimesAreDrawnInGroupedLanes)
{
    const std::string trace(
        "at time -9223372036854775808 producer 2147483647 produced item\n"
        "at time 1 producer 2147483647 adding item, count now 1\n"
        "at time 1 consumer 2147483647 removing item, count now 0\n"
        "at time 9223372036854775807 consumer 2147483647 consumed item\n");
    ASSERT_TRUE(pellmar::trace::check_trace(trace).ok);
    const std::string svg = pellmar::trace::render_svg(trace, std::nullopt);
    // 2^31 workers of each role, 128 lanes in all: 2^25 workers a lane.
    EXPECT_NE(svg.find("each lane: 33554432 workers"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">producers 0-33554431</text>"), std::string::npos);
    EXPECT_NE(svg.find(">consumers 2113929216-2147483647</text>"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace

namespace {

using pellmar::trace::RunConfig;

bool has(const std::string &svg, const std::string &part)
{
    return svg.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string &svg, const std::string &part)
{
    std::size_t found = 0;
    for (std::size_t at = svg.find(part); at != std::string::npos; at = svg.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// One item through the buffer for each consumer of `config`, in turn, from
// a producer each; times rise by 2 ms an item.
std::string one_item_each(const RunConfig &config)
{
    std::string trace;
    for (int32_t i = 0; i < config.num_items; ++i) {
        const std::string t = std::to_string(config.max_consumer_delay + 2 * i);
        const std::string p = std::to_string(i % config.num_producers);
        const std::string c = std::to_string(i % config.num_consumers);
        trace += "at time " + t + " producer " + p + " produced item\n";
        trace += "at time " + t + " producer " + p + " adding item, count now 1\n";
        trace += "at time " + t + " consumer " + c + " removing item, count now 0\n";
        trace += "at time " + std::to_string(config.max_consumer_delay + 2 * i + 1) + " consumer " + c +
                 " consumed item\n";
    }
    return trace;
}

// 50 + 50 workers: a lane and a label each, none grouped.
TEST(TraceLibraryPlot, EveryLaneIsLabelledAndLanesAreGroupedOnlyPastWhatFits)
{
    const RunConfig config{1, 50, 50, 100, 1, 1};
    const std::string svg = pellmar::trace::render_svg(one_item_each(config), config);
    EXPECT_FALSE(has(svg, "each lane: ")) << "100 workers fit one lane each";
    for (const char *label : {">producer 0</text>", ">producer 49</text>", ">consumer 0</text>", ">consumer 1</text>",
                              ">consumer 49</text>"}) {
        EXPECT_TRUE(has(svg, label)) << label;
    }
    EXPECT_EQ(occurrences(svg, "<rect class=\"hover\""), 100U) << "every lane says what it is when hovered";
}

// A worker's back-to-back items are told apart by a tick where it finished
// one, and the subtitle counts in words.
TEST(TraceLibraryPlot, ItemEndsAreTickedAndOneItemIsOneItem)
{
    const RunConfig few{1, 1, 1, 5, 1, 1};
    const std::string svg = pellmar::trace::render_svg(one_item_each(few), few);
    EXPECT_TRUE(has(svg, "<path class=\"item-end\" d=\"M")) << svg;
    EXPECT_TRUE(has(svg, "white tick: an item done"));
    EXPECT_TRUE(has(svg, ">5 items in 10 ms</text>"));
    const RunConfig one{1, 1, 1, 1, 1, 1};
    EXPECT_TRUE(has(pellmar::trace::render_svg(one_item_each(one), one), ">1 item in 2 ms</text>"));
}

// The legend shows what the lanes show: here nobody waits (each item is
// produced, added and removed at once, the next as the last is used up).
TEST(TraceLibraryPlot, TheLegendShowsOnlyWhatIsDrawn)
{
    const RunConfig config{1, 1, 1, 2, 1, 1};
    const std::string svg = pellmar::trace::render_svg(
        "at time 1 producer 0 produced item\n"
        "at time 1 producer 0 adding item, count now 1\n"
        "at time 1 consumer 0 removing item, count now 0\n"
        "at time 2 producer 0 produced item\n"
        "at time 2 producer 0 adding item, count now 1\n"
        "at time 2 consumer 0 consumed item\n"
        "at time 2 consumer 0 removing item, count now 0\n"
        "at time 3 consumer 0 consumed item\n",
        config);
    EXPECT_TRUE(has(svg, "busy (making or using an item)"));
    EXPECT_TRUE(has(svg, "consumer start delay"));
    EXPECT_FALSE(has(svg, "waiting (for room, or for an item)")) << "no worker of this trace waits";
}

// The count axis has round ticks from 0 to the capacity, the time axis
// distinct ones even for a run of 2 ms.
TEST(TraceLibraryPlot, AxesHaveDistinctRoundTicks)
{
    const RunConfig config{4, 1, 1, 1, 1, 1};
    const std::string svg = pellmar::trace::render_svg(one_item_each(config), config);
    for (const char *tick : {">0</text>", ">1</text>", ">2</text>", ">3</text>", ">4</text>"}) {
        EXPECT_TRUE(has(svg, tick)) << tick;
    }
    EXPECT_EQ(occurrences(svg, "class=\"tick\" x=\"550\" y=\"262\">1</text>"), 1U) << "time tick 1 once, mid-axis";
}

}  // namespace
