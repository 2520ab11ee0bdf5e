// SPDX-License-Identifier: MIT
// The requests waiting to be served, ordered by when they asked, each with
// how often it has been passed; passing every request that asked before a
// given one takes O(log n), however many that is, so that counting
// overtakes costs the same on a run where thousands wait as on one where
// none does. A treap whose nodes carry a pending count for their subtree.
#ifndef PELLMAR_TRACE_WAITING_REQUESTS_H
#define PELLMAR_TRACE_WAITING_REQUESTS_H

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace pellmar::trace {

class WaitingRequests {
public:
    // When a request asked: a line number, or a time and a line number.
    using Key = std::pair<int64_t, uint64_t>;

    struct Request {
        int32_t id;
        uint64_t asked_line;  // the line of the trace that made it wait
    };
    struct Served {
        Request request;
        uint64_t passes;
    };

    // Keys are unique.
    void insert(Key key, Request request);
    // Takes out the request of `key`, with how often it was passed.
    std::optional<Served> take(Key key);
    // Every request whose key is below `key` is passed once more.
    void pass_below(Key key);
    void clear();

private:
    struct Node {
        Key key;
        uint32_t priority;
        int left = -1;
        int right = -1;
        uint64_t passes = 0;
        uint64_t pending = 0;  // passes still to be handed to both subtrees
        Request request;
    };

    void add(int node, uint64_t passes);
    void push_down(int node);
    // The tree split into keys below `key` (below or equal, when
    // `with_key`) and the rest.
    std::pair<int, int> split(int node, Key key, bool with_key);
    int merge(int low, int high);
    uint32_t next_priority();

    std::vector<Node> nodes_;
    std::vector<int> free_;
    int root_ = -1;
    uint32_t random_ = 2463534242U;  // xorshift state: any fixed seed will do
};

}  // namespace pellmar::trace

#endif
