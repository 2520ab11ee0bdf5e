// SPDX-License-Identifier: MIT
// The graph of a search's states: the failure it shows is the shortest,
// then the least by the ways' codes, whatever numbers the states were
// given and whatever order the edges and failures came in (processes side
// by side number them as they happen to run); and a loop without a
// wake-up without a signal is a busy wait even when no process went
// round it whole.
#include "explore/engine/state_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace {

using pellmar::explore::engine::FindingKind;
using pellmar::explore::engine::tree::FoundFailure;
using pellmar::explore::engine::tree::Grown;
using pellmar::explore::engine::tree::no_state;
using pellmar::explore::engine::tree::shortest_failure_path;
using pellmar::explore::engine::tree::spurious_way;

using Edge = std::array<uint32_t, 3>;

struct GraphCase {
    const char *name;
    uint32_t states;
    std::vector<Edge> edges;
    std::vector<FoundFailure> failures;
    FindingKind kind;
    std::vector<uint32_t> path;  // empty: no failure
};

FoundFailure step_failure(FindingKind kind, uint32_t from, uint32_t way, std::vector<uint32_t> own_path)
{
    return FoundFailure{kind, from, way, std::move(own_path)};
}

const uint32_t spurious = spurious_way;

const std::vector<GraphCase> graph_cases{
    {"the shorter of two failures",
     4,
     {{0, 1, 1}, {0, 2, 2}, {1, 3, 3}},
     {step_failure(FindingKind::deadlock, 3, 9, {1, 3, 9}),
      step_failure(FindingKind::item_lost, 2, 7, {2, 7})},
     FindingKind::item_lost,
     {2, 7}},
    {"of two as short, the least by codes, not the first sent",
     3,
     {{0, 5, 1}, {0, 2, 2}},
     {step_failure(FindingKind::deadlock, 1, 1, {5, 1}), step_failure(FindingKind::crash, 2, 4, {2, 4})},
     FindingKind::crash,
     {2, 4}},
    {"a failure's state by its shortest path, not the path that found it",
     4,
     {{0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {0, 2, 3}},
     {step_failure(FindingKind::deadlock, 3, 6, {1, 1, 1, 6})},
     FindingKind::deadlock,
     {2, 6}},
    {"a failure before the first state by its own path",
     1,
     {},
     {step_failure(FindingKind::setup_fault, no_state, 0, {})},
     FindingKind::setup_fault,
     {}},
    {"a loop that no process went round whole",
     3,
     {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}},
     {},
     FindingKind::busy_wait,
     {1, 2, 3}},
    {"a loop of one state", 2, {{0, 1, 1}, {1, 4, 1}}, {}, FindingKind::busy_wait, {1, 4}},
    {"a loop through a wake-up without a signal is no busy wait",
     3,
     {{0, 1, 1}, {1, 2, 2}, {2, spurious | 3, 1}},
     {},
     FindingKind::explorer_error,
     {}},
    {"a loop entered by its state nearest the start",
     4,
     {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 4, 2}, {0, 5, 3}},
     {},
     FindingKind::busy_wait,
     {5, 4, 3}},
    {"a shorter failure before a loop",
     4,
     {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}},
     {step_failure(FindingKind::deadlock, 0, 8, {8})},
     FindingKind::deadlock,
     {8}},
};

class StateGraphTest : public testing::TestWithParam<GraphCase> {};

// The case's graph with its states numbered by `number` (the first state
// stays 0) and its edges and failures in the reverse order.
Grown renumbered(const GraphCase &graph, const std::vector<uint32_t> &number)
{
    Grown grown;
    grown.states = graph.states;
    for (const auto &[from, way, to] : graph.edges) {
        grown.edges.push_back({number[from], way, number[to]});
    }
    std::reverse(grown.edges.begin(), grown.edges.end());
    for (FoundFailure failure : graph.failures) {
        failure.from = failure.from == no_state ? no_state : number[failure.from];
        grown.failures.insert(grown.failures.begin(), failure);
    }
    return grown;
}

TEST_P(StateGraphTest, TheFailureShownIsTheShortestLeastByCodesWhateverTheOrder)
{
    const GraphCase &graph = GetParam();
    std::vector<uint32_t> number(graph.states);
    std::iota(number.begin(), number.end(), 0);
    Grown as_sent = renumbered(graph, number);
    std::reverse(as_sent.edges.begin(), as_sent.edges.end());
    // Every numbering of the states after the first, and the messages in
    // the opposite order.
    do {
        for (const Grown &grown : {as_sent, renumbered(graph, number)}) {
            FindingKind kind = FindingKind::explorer_error;
            EXPECT_EQ(shortest_failure_path(grown, kind), graph.path) << graph.name;
            EXPECT_EQ(kind, graph.kind) << graph.name;
        }
    } while (graph.states > 1 && std::next_permutation(number.begin() + 1, number.end()));
}

INSTANTIATE_TEST_SUITE_P(Graphs, StateGraphTest, testing::ValuesIn(graph_cases));

TEST(StateGraph, ALoopOfTheGraphCanBeLeftOutForTheLoopsTheProcessesFound)
{
    Grown grown;
    grown.states = 3;
    grown.edges = {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}};
    grown.failures = {step_failure(FindingKind::busy_wait, no_state, 0, {1, 2, 3, 2, 3})};
    FindingKind kind = FindingKind::explorer_error;
    EXPECT_EQ(shortest_failure_path(grown, kind, false), (std::vector<uint32_t>{1, 2, 3, 2, 3}));
    EXPECT_EQ(kind, FindingKind::busy_wait);
    EXPECT_EQ(shortest_failure_path(grown, kind), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(StateGraph, EachDepartureIsShownByItsShortestPath)
{
    Grown grown;
    grown.states = 3;
    grown.edges = {{0, 1, 1}, {1, 1, 2}, {0, 2, 2}};
    grown.departure_steps = {step_failure(FindingKind::broadcast, 2, 5, {1, 1, 5}),
                             step_failure(FindingKind::broadcast, 1, 9, {1, 9}),
                             step_failure(FindingKind::signal_after_unlock, 2, 3, {1, 1, 3})};
    pellmar::explore::engine::tree::choose_departures(grown);
    ASSERT_EQ(grown.departures.size(), 2U);
    EXPECT_EQ(grown.departures.at(FindingKind::broadcast), (std::vector<uint32_t>{1, 9}));
    EXPECT_EQ(grown.departures.at(FindingKind::signal_after_unlock), (std::vector<uint32_t>{2, 3}));
}

}  // namespace
