// SPDX-License-Identifier: MIT
// Which items a picture's lane shows in each column, so that a stretch of
// colour can say what it is in the words of the stretches themselves:
// "making item 3", "using items 4-6". Kept for lanes of one worker only
// (a grouped lane's items are many workers'); memory grows with the lanes
// and the columns, not with the items.
#ifndef PELLMAR_TRACE_LANE_ITEMS_H
#define PELLMAR_TRACE_LANE_ITEMS_H

#include "trace/plot_binning.h"
#include "trace/worker_timeline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellmar::trace {

class LaneItems {
public:
    LaneItems(const LaneLayout &layout, const TimeColumns &columns);

    void add(const Stretch &stretch);

    // The lowest and highest item of the lane's stretches in `state` over
    // columns [first, end), if it knows any.
    std::optional<std::pair<uint32_t, uint32_t>> items(int lane, LaneState state, int first, int end) const;

private:
    struct Span {
        uint32_t low = UINT32_MAX;
        uint32_t high = 0;
    };
    std::size_t index(int lane, LaneState state, int column) const;

    const LaneLayout &layout_;
    TimeColumns columns_;
    std::vector<Span> spans_;  // by lane, state and column; empty for grouped lanes
};

// What a stretch of colour in a lane of `producers` (else consumers) in
// `state` is, as the stretches are named: "making item 3", "making items
// 3-5", "waiting for room", "start delay"; "making items" without items.
std::string lane_state_words(bool producers, LaneState state,
                             const std::optional<std::pair<uint32_t, uint32_t>> &items);

}  // namespace pellmar::trace

#endif
