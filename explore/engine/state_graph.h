// SPDX-License-Identifier: MIT
// The graph of the states a search met, read once its last process has
// ended: the ways between states (process_tree.h's edges) give each state
// its shortest path from the first, and among paths of one length the
// least by the ways' codes. What the search shows is chosen from these
// paths, so that it is the same whatever order the search's processes
// ran in, one at a time or many side by side.
#ifndef PELLMAR_SCHEDULES_STATE_GRAPH_H
#define PELLMAR_SCHEDULES_STATE_GRAPH_H

#include "explore/engine/process_tree.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace pellmar::explore::engine::tree {

class StateGraph {
public:
    explicit StateGraph(const Grown &grown);

    // The path to a failure of a step from a state, or the failure's own
    // path where it must be (one before the first state, or from a state
    // the edges do not reach).
    std::vector<uint32_t> path_of(const FoundFailure &failure) const;
    // A loop of ways without a wake-up without a signal among them, which
    // the threads can go round for ever, and the shortest path into it:
    // the path to its first state and once round (none when there is none).
    std::optional<std::vector<uint32_t>> busy_wait() const;

private:
    struct Way {
        uint32_t code;
        uint32_t to;
    };
    std::vector<uint32_t> path_to(uint32_t state) const;
    std::vector<uint32_t> loop_from(uint32_t state) const;
    bool reached(uint32_t state) const;
    bool goes_to_itself(uint32_t state) const;

    std::vector<std::size_t> first_;  // state s's ways: ways_[first_[s]] to ways_[first_[s + 1]]
    std::vector<Way> ways_;           // by state, then code
    std::vector<uint32_t> distance_;
    std::vector<std::pair<uint32_t, uint32_t>> came_from_;  // the state and the way
    std::vector<uint32_t> order_;                           // the states as the breadth-first walk met them
};

// The shortest failure in `grown` by the graph: the least of its failures'
// paths by length, then by the ways' codes, and with `loops_of_graph` the
// busy waits that the graph holds among them, which processes side by side
// can miss (each sees only its part of a loop); empty when there is none.
std::vector<uint32_t> shortest_failure_path(const Grown &grown, FindingKind &kind,
                                            bool loops_of_graph = true);

// The first path of each departure in `grown.departure_steps`, chosen as a
// failure's is: into `grown.departures`.
void choose_departures(Grown &grown);

}  // namespace pellmar::explore::engine::tree

#endif
