// SPDX-License-Identifier: MIT
// Overtakes counted on hand-made traces whose answers are worked out by
// hand: who asked first, who was served first, and what does not count.
#include "trace/overtakes.h"
#include "trace/trace_check.h"
#include "trace/trace_stats.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using pellmar::trace::OvertakeCounter;
using pellmar::trace::OvertakeTally;
using pellmar::trace::RunConfig;
using pellmar::trace::TraceEvent;

// "1 2 2 4 10 5": producer 1 produces into a full buffer at line 3, producer
// 0 after it at line 4, and producer 0 adds first (line 6); consumer 0's
// delay ends at 7 with the buffer empty (line 8), consumer 1's at 8 (line
// 9), and consumer 1 removes first (line 11).
std::string overtake_of_each_role()
{
    std::ifstream file(OVERTAKE_TRACE);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

constexpr RunConfig each_role_config{1, 2, 2, 4, 10, 5};

// Feeds the events of a valid trace; on_event sees the counter after each.
template <typename OnEvent>
OvertakeCounter count(const std::string &trace, std::optional<RunConfig> config, OnEvent &&on_event)
{
    struct Sink {
        OvertakeCounter &counter;
        OnEvent &on_event;
        void add(const TraceEvent &event)
        {
            counter.add(event);
            on_event(counter);
        }
        void add(const pellmar::trace::Stretch &) {}
    };
    OvertakeCounter counter(config, 8);
    Sink sink{counter, on_event};
    const auto verdict = pellmar::trace::read_trace(trace, config, false, sink);
    EXPECT_TRUE(verdict.ok) << pellmar::trace::describe(verdict) << "\n" << trace;
    return counter;
}

OvertakeCounter count(const std::string &trace, std::optional<RunConfig> config)
{
    return count(trace, config, [](const OvertakeCounter &) {});
}

void expect_tally(const std::optional<OvertakeTally> &tally, uint64_t overtakes, uint64_t passed,
                  const char *what)
{
    ASSERT_TRUE(tally.has_value()) << what;
    EXPECT_EQ(tally->overtakes, overtakes) << what;
    EXPECT_EQ(tally->workers_passed, passed) << what;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(TraceLibraryOvertakes, OneOfEachRoleAndWhoPassedWhom)
{
    struct Served {
        uint64_t line;
        std::vector<std::pair<int32_t, uint64_t>> passers;
    };
    std::vector<Served> served;
    uint64_t line = 0;
    const auto counter = count(overtake_of_each_role(), each_role_config, [&](const OvertakeCounter &c) {
        ++line;
        if (c.last_overtakes() > 0) {
            Served s{line, {}};
            for (const auto &passer : c.last_passers()) {
                s.passers.emplace_back(passer.id, passer.line);
            }
            served.push_back(s);
        }
    });
    expect_tally(counter.producers(), 1, 1, "producers");
    expect_tally(counter.consumers(), 1, 1, "consumers");
    // Producer 1 is served at line 10, passed by producer 0's add at line 6;
    // consumer 0 at line 14, passed by consumer 1's removal at line 11.
    ASSERT_EQ(served.size(), 2U);
    EXPECT_EQ(served[0].line, 10U);
    EXPECT_EQ(served[0].passers, (std::vector<std::pair<int32_t, uint64_t>>{{0, 6}}));
    EXPECT_EQ(served[1].line, 14U);
    EXPECT_EQ(served[1].passers, (std::vector<std::pair<int32_t, uint64_t>>{{1, 11}}));
}

TEST(TraceLibraryOvertakes, WithoutTheNumbersOnlyTheProducers)
{
    // The highest count, 1, stands for full.
    const auto counter = count(overtake_of_each_role(), std::nullopt);
    expect_tally(counter.producers(), 1, 1, "producers");
    EXPECT_FALSE(counter.consumers().has_value());
}

TEST(TraceLibraryOvertakes, WhatIsNoOvertake)
{
    const std::string trace = overtake_of_each_role();
    const struct {
        const char *what;
        std::string trace;
        RunConfig config;
        uint64_t producers;
        uint64_t consumers;
    } cases[] = {
        // Room for two: producer 1 never had to wait, so producer 0's add
        // first was a race, not an overtake.
        {"a buffer that was not full", trace, {2, 2, 2, 4, 10, 5}, 0, 1},
        // Both consumers' delays end in the same ms: neither asked first.
        {"delays ending in the same ms",
         replaced(trace, "at time 8 consumer 1 consumed item", "at time 7 consumer 1 consumed item"),
         each_role_config, 1, 0},
    };
    for (const auto &c : cases) {
        const auto counter = count(c.trace, c.config);
        expect_tally(counter.producers(), c.producers, c.producers, c.what);
        expect_tally(counter.consumers(), c.consumers, c.consumers, c.what);
    }
}

TEST(TraceLibraryOvertakes, AConsumerNeverServedAgainWasNotPassed)
{
    // Consumer 0's delay ends at 6 with the buffer empty, consumer 1's at 8,
    // and consumer 1 removes at 9; but consumer 0 removes nothing after:
    // its claim failed, and it did not wait.
    const std::string trace =
        "at time 1 producer 0 produced item\n"
        "at time 1 producer 0 adding item, count now 1\n"
        "at time 5 consumer 0 removing item, count now 0\n"
        "at time 6 consumer 0 consumed item\n"
        "at time 6 producer 0 produced item\n"
        "at time 6 producer 0 adding item, count now 1\n"
        "at time 6 consumer 1 removing item, count now 0\n"
        "at time 8 consumer 1 consumed item\n"
        "at time 9 producer 0 produced item\n"
        "at time 9 producer 0 adding item, count now 1\n"
        "at time 9 consumer 1 removing item, count now 0\n"
        "at time 10 consumer 1 consumed item\n";
    expect_tally(count(trace, RunConfig{1, 1, 2, 3, 10, 5}).consumers(), 0, 0, "consumers");
}

TEST(TraceLibraryOvertakes, EachPairOnce)
{
    // Producer 2 produces into a full buffer first, then producers 1 and 0;
    // both add before it: two overtakes, one worker passed.
    const std::string trace =
        "at time 1 producer 0 produced item\n"
        "at time 1 producer 0 adding item, count now 1\n"
        "at time 2 producer 2 produced item\n"
        "at time 3 producer 1 produced item\n"
        "at time 4 producer 0 produced item\n"
        "at time 5 consumer 0 removing item, count now 0\n"
        "at time 5 producer 1 adding item, count now 1\n"
        "at time 7 consumer 0 consumed item\n"
        "at time 7 consumer 0 removing item, count now 0\n"
        "at time 7 producer 0 adding item, count now 1\n"
        "at time 9 consumer 0 consumed item\n"
        "at time 9 consumer 0 removing item, count now 0\n"
        "at time 9 producer 2 adding item, count now 1\n"
        "at time 11 consumer 0 consumed item\n"
        "at time 11 consumer 0 removing item, count now 0\n"
        "at time 13 consumer 0 consumed item\n";
    const auto counter = count(trace, RunConfig{1, 3, 1, 4, 10, 5});
    expect_tally(counter.producers(), 2, 1, "producers");
    expect_tally(counter.consumers(), 0, 0, "consumers");
}

TEST(TraceLibraryOvertakes, InTheSummary)
{
    pellmar::trace::StatsCollector stats(each_role_config);
    const auto verdict = pellmar::trace::read_trace(overtake_of_each_role(), each_role_config, false, stats);
    ASSERT_TRUE(verdict.ok);
    const auto report = stats.finish();
    const std::string text = pellmar::trace::format_stats_text(report);
    EXPECT_NE(text.find("waiting for room: mean 2.0 ms, max 6 ms\n"
                        "            overtakes: 1 (each pair once), 1 of 2 workers ever passed\n"),
              std::string::npos)
        << text;
    const std::string json = pellmar::trace::format_stats_json(report);
    EXPECT_NE(json.find("\"overtakes\": {\"overtakes\": 1, \"workers_passed\": 1}, \"per_worker\""),
              std::string::npos)
        << json;
    pellmar::trace::StatsCollector without(std::nullopt);
    ASSERT_TRUE(pellmar::trace::read_trace(overtake_of_each_role(), std::nullopt, false, without).ok);
    EXPECT_NE(pellmar::trace::format_stats_json(without.finish()).find("\"overtakes\": null"),
              std::string::npos);
}

}  // namespace
