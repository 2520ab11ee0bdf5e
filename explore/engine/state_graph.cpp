// SPDX-License-Identifier: MIT
#include "explore/engine/state_graph.h"

#include <algorithm>
#include <deque>

namespace pellmar::explore::engine::tree {

namespace {

// Turns the numbered states and coded edges of a grown search into a compact graph and picks from
// it the path to show. The constructor sorts the edges and walks breadth first from state 0; the
// queries then read the tables that walk left behind, so they need no further search to rebuild a
// shortest path. A busy wait is a reachable loop without spurious wake-ups, found as a strongly
// connected component. The two free functions at the end build a graph of their own and keep the
// best path under one common order.
constexpr uint32_t unreached = UINT32_MAX;

// The order in which paths are shown: the shorter first, then the least by
// the ways' codes.
bool before(const std::vector<uint32_t> &left, const std::vector<uint32_t> &right)
{
    // Length decides before codes do: {9} comes before {1, 2}, and {1, 3} before {2, 0}. Equal
    // paths are not before each other, so a caller that replaces only on true keeps the earlier
    // one.
    return left.size() != right.size() ? left.size() < right.size() : left < right;
}

}  // namespace

StateGraph::StateGraph(const Grown &grown)
{
    const std::size_t states = grown.states;
    std::vector<std::array<uint32_t, 3>> edges;
    edges.reserve(grown.edges.size());
    for (const auto &edge : grown.edges) {
        // An edge with an end outside the numbered states is dropped here, as both ends index the
        // tables below unchecked.
        if (edge[0] < states && edge[2] < states) {
            edges.push_back(edge);
        }
    }
    // Groups the edges by their source, which the offsets in first_ rely on, and by code within a
    // source, which the breadth-first order relies on.
    std::sort(edges.begin(), edges.end());
    first_.assign(states + 1, 0);
    for (const auto &edge : edges) {
        // Counted one place up, so that the running sum turns counts into starts: for three states
        // with edges 0-1, 0-2 and 2-1 the counts {0, 2, 0, 1} become {0, 2, 2, 3}, and state 1 has
        // the empty range 2 to 2.
        ++first_[edge[0] + 1];
    }
    for (std::size_t state = 0; state < states; ++state) {
        first_[state + 1] += first_[state];
    }
    ways_.reserve(edges.size());
    for (const auto &[from, code, to] : edges) {
        ways_.push_back({code, to});
    }
    // Breadth first from the first state (number 0), each state's ways in
    // the order of their codes: a state is met first by the least of its
    // shortest paths, and the states are met in that order.
    distance_.assign(states, unreached);
    came_from_.assign(states, {no_state, 0});
    if (states == 0) {
        return;
    }
    distance_[0] = 0;
    order_.push_back(0);
    // order_ is the queue as well as the result; it grows during the walk, hence the index rather
    // than an iterator.
    for (std::size_t next = 0; next < order_.size(); ++next) {
        const uint32_t state = order_[next];
        for (std::size_t at = first_[state]; at < first_[state + 1]; ++at) {
            const Way &way = ways_[at];
            if (distance_[way.to] == unreached) {
                distance_[way.to] = distance_[state] + 1;
                came_from_[way.to] = {state, way.code};
                order_.push_back(way.to);
            }
        }
    }
}

bool StateGraph::reached(uint32_t state) const
{
    return state < distance_.size() && distance_[state] != unreached;
}

std::vector<uint32_t> StateGraph::path_to(uint32_t state) const
{
    // Walks the predecessors back to state 0, whose own path is empty. The state must be reached:
    // otherwise its predecessor is no_state and the chain does not lead to 0.
    std::vector<uint32_t> path;
    for (; state != 0; state = came_from_[state].first) {
        path.push_back(came_from_[state].second);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<uint32_t> StateGraph::path_of(const FoundFailure &failure) const
{
    // Without a reached state to start from, the path stored with the failure is the only one
    // there is.
    if (failure.from == no_state || !reached(failure.from)) {
        return failure.path;
    }
    std::vector<uint32_t> path = path_to(failure.from);
    path.push_back(failure.way);
    return path;
}

// The shortest way round from `state` back to it without a wake-up without
// a signal, the least by codes among those.
std::vector<uint32_t> StateGraph::loop_from(uint32_t state) const
{
    std::vector<std::pair<uint32_t, uint32_t>> came(distance_.size(), {unreached, 0});
    std::vector<uint32_t> queue{state};
    // The start counts as met, so it is not queued again; a way back to it is caught by the test
    // on way.to instead.
    came[state] = {state, 0};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const uint32_t at_state = queue[next];
        for (std::size_t at = first_[at_state]; at < first_[at_state + 1]; ++at) {
            const Way &way = ways_[at];
            if (way_is_spurious(way.code)) {
                continue;
            }
            if (way.to == state) {
                // Built from the last way backwards: for 4 to 7 by a and 7 to 4 by b it starts as
                // {b}, gains a, and is reversed to {a, b}.
                std::vector<uint32_t> loop{way.code};
                for (uint32_t back = at_state; back != state; back = came[back].first) {
                    loop.push_back(came[back].second);
                }
                std::reverse(loop.begin(), loop.end());
                return loop;
            }
            if (came[way.to].first == unreached) {
                came[way.to] = {at_state, way.code};
                queue.push_back(way.to);
            }
        }
    }
    return {};
}

bool StateGraph::goes_to_itself(uint32_t state) const
{
    for (std::size_t at = first_[state]; at < first_[state + 1]; ++at) {
        if (ways_[at].to == state && !way_is_spurious(ways_[at].code)) {
            return true;
        }
    }
    return false;
}

std::optional<std::vector<uint32_t>> StateGraph::busy_wait() const
{
    // Tarjan's strongly connected components over the ways without a
    // wake-up without a signal; of the states in a component that holds a
    // loop, the one met first by the breadth-first walk.
    const std::size_t states = distance_.size();
    std::vector<uint32_t> rank(states, unreached);
    for (std::size_t at = 0; at < order_.size(); ++at) {
        rank[order_[at]] = static_cast<uint32_t>(at);
    }
    std::vector<uint32_t> index(states, unreached);
    std::vector<uint32_t> low(states, 0);
    std::vector<bool> on_stack(states, false);
    std::vector<uint32_t> stack;
    std::vector<std::pair<uint32_t, std::size_t>> calls;  // a state and the next of its ways to follow
    uint32_t next_index = 0;
    uint32_t best = unreached;  // by rank
    // Starting from state 0 alone could miss states that are reached only through a spurious
    // wake-up, as those ways are skipped here.
    for (const uint32_t root : order_) {
        if (index[root] != unreached) {
            continue;
        }
        calls.emplace_back(root, first_[root]);
        index[root] = low[root] = next_index++;
        stack.push_back(root);
        on_stack[root] = true;
        while (!calls.empty()) {
            auto &[state, at] = calls.back();
            if (at < first_[state + 1]) {
                const Way &way = ways_[at++];
                if (way_is_spurious(way.code)) {
                    continue;
                }
                if (index[way.to] == unreached) {
                    index[way.to] = low[way.to] = next_index++;
                    stack.push_back(way.to);
                    on_stack[way.to] = true;
                    // May move the elements of calls, so state and at must not be used after this;
                    // the next round binds them afresh.
                    calls.emplace_back(way.to, first_[way.to]);
                } else if (on_stack[way.to]) {
                    low[state] = std::min(low[state], index[way.to]);
                }
                continue;
            }
            const uint32_t done = state;
            calls.pop_back();
            if (!calls.empty()) {
                // What a recursive call would hand back on return. With ways 0-1, 1-2 and 2-1,
                // low[2] becomes 1 and state 2 stays on the stack until state 1 finishes and takes
                // both off as one component.
                low[calls.back().first] = std::min(low[calls.back().first], low[done]);
            }
            if (low[done] != index[done]) {
                continue;
            }
            // A component: a loop when it has two states or more, or a way
            // from its one state to itself.
            std::vector<uint32_t> component;
            uint32_t member = unreached;
            do {
                member = stack.back();
                stack.pop_back();
                on_stack[member] = false;
                component.push_back(member);
            } while (member != done);
            const bool loops = component.size() > 1 || goes_to_itself(done);
            for (const uint32_t state_in : component) {
                if (loops && rank[state_in] < (best == unreached ? unreached : rank[best])) {
                    best = state_in;
                }
            }
        }
    }
    if (best == unreached) {
        return std::nullopt;
    }
    // The path up to the loop may hold spurious wake-ups; only the loop itself may not.
    std::vector<uint32_t> path = path_to(best);
    const std::vector<uint32_t> loop = loop_from(best);
    path.insert(path.end(), loop.begin(), loop.end());
    return path;
}

std::vector<uint32_t> shortest_failure_path(const Grown &grown, FindingKind &kind, bool loops_of_graph)
{
    const StateGraph graph(grown);
    std::optional<std::vector<uint32_t>> best;
    auto consider = [&](std::vector<uint32_t> path, FindingKind its_kind) {
        // On a tie the earlier candidate stays, so a recorded failure wins over an equal busy
        // wait. With no candidate, kind is left untouched and the result is empty.
        if (!best || before(path, *best)) {
            best = std::move(path);
            kind = its_kind;
        }
    };
    for (const FoundFailure &failure : grown.failures) {
        consider(graph.path_of(failure), failure.kind);
    }
    if (loops_of_graph) {
        if (std::optional<std::vector<uint32_t>> loop = graph.busy_wait()) {
            consider(std::move(*loop), FindingKind::busy_wait);
        }
    }
    return best.value_or(std::vector<uint32_t>{});
}

void choose_departures(Grown &grown)
{
    if (grown.departure_steps.empty()) {
        return;
    }
    const StateGraph graph(grown);
    for (const FoundFailure &departure : grown.departure_steps) {
        std::vector<uint32_t> path = graph.path_of(departure);
        // An entry already there for this kind is left alone by try_emplace, and then competes
        // with the new path below.
        const auto [found, added] = grown.departures.try_emplace(departure.kind, path);
        if (!added && before(path, found->second)) {
            found->second = std::move(path);
        }
    }
}

}  // namespace pellmar::explore::engine::tree
