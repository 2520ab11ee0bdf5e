// SPDX-License-Identifier: MIT
#include "trace/waiting_requests.h"

namespace pellmar::trace {

// Steps a xorshift generator, which can never leave zero once there; the non-zero seed keeps it
// out, as no step turns a non-zero state into zero.
uint32_t WaitingRequests::next_priority()
{
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
}

// Counts the passes on the node itself at once and leaves them pending for its children. An empty
// subtree (-1) is ignored, so callers need not test for one.
void WaitingRequests::add(int node, uint64_t passes)
{
    if (node >= 0) {
        nodes_[static_cast<std::size_t>(node)].passes += passes;
        nodes_[static_cast<std::size_t>(node)].pending += passes;
    }
}

void WaitingRequests::push_down(int node)
{
    Node &n = nodes_[static_cast<std::size_t>(node)];
    if (n.pending != 0) {
        add(n.left, n.pending);
        add(n.right, n.pending);
        n.pending = 0;
    }
}

std::pair<int, int> WaitingRequests::split(int node, Key key, bool with_key)
{
    if (node < 0) {
        return {-1, -1};
    }
    // Must come before a child is cut off: the child may end up in the other tree, where passes
    // still pending here would no longer reach it.
    push_down(node);
    Node &n = nodes_[static_cast<std::size_t>(node)];
    if (n.key < key || (with_key && n.key == key)) {
        const auto [low, high] = split(n.right, key, with_key);
        nodes_[static_cast<std::size_t>(node)].right = low;
        return {node, high};
    }
    const auto [low, high] = split(n.left, key, with_key);
    nodes_[static_cast<std::size_t>(node)].left = high;
    return {low, node};
}

// Every key in `low` must be below every key in `high`; only priorities are compared here, so a
// wrong order would go unnoticed.
int WaitingRequests::merge(int low, int high)
{
    if (low < 0) {
        return high;
    }
    if (high < 0) {
        return low;
    }
    if (nodes_[static_cast<std::size_t>(low)].priority > nodes_[static_cast<std::size_t>(high)].priority) {
        push_down(low);
        const int right = merge(nodes_[static_cast<std::size_t>(low)].right, high);
        nodes_[static_cast<std::size_t>(low)].right = right;
        return low;
    }
    push_down(high);
    const int left = merge(low, nodes_[static_cast<std::size_t>(high)].left);
    nodes_[static_cast<std::size_t>(high)].left = left;
    return high;
}

void WaitingRequests::insert(Key key, Request request)
{
    int node = 0;
    // A new request starts at 0 passes, so passes made before it was inserted do not count for it.
    const Node fresh{key, next_priority(), -1, -1, 0, 0, request};
    if (free_.empty()) {
        node = static_cast<int>(nodes_.size());
        nodes_.push_back(fresh);
    } else {
        node = free_.back();
        free_.pop_back();
        nodes_[static_cast<std::size_t>(node)] = fresh;
    }
    const auto [low, high] = split(root_, key, false);
    root_ = merge(merge(low, node), high);
}

std::optional<WaitingRequests::Served> WaitingRequests::take(Key key)
{
    const auto [low, rest] = split(root_, key, false);
    // Keys being unique, `found` is one node or empty. Both splits have pushed down what was
    // pending above it, so its count is complete.
    const auto [found, high] = split(rest, key, true);
    root_ = merge(low, high);
    if (found < 0) {
        return std::nullopt;
    }
    const Node &n = nodes_[static_cast<std::size_t>(found)];
    // Only the index is released; the slot keeps its contents until a later insert() reuses it, so
    // `n` can still be read below.
    free_.push_back(found);
    return Served{n.request, n.passes};
}

void WaitingRequests::pass_below(Key key)
{
    const auto [low, high] = split(root_, key, false);
    // One update at the root of `low` covers the whole subtree. With keys 3, 5 and 9 waiting,
    // passing below 9 counts for 3 and 5 but not for 9 itself.
    add(low, 1);
    root_ = merge(low, high);
}

void WaitingRequests::clear()
{
    nodes_.clear();
    free_.clear();
    root_ = -1;
}

}  // namespace pellmar::trace
