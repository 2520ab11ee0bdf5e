// SPDX-License-Identifier: MIT
#include "trace/lane_items.h"

#include <algorithm>

namespace pellmar::trace {

// Records the lowest and highest item number of the stretches that touch each lane, state and
// column, then merges those ranges over neighbouring columns and puts them into words. add() has
// to see the stretches before items() is asked, and lane_state_words() takes what items() returns.
// The table is filled only when a lane is one worker; left empty, it makes both methods return at
// once. The layout is held by reference and must outlive the object, while the columns are copied.
LaneItems::LaneItems(const LaneLayout &layout, const TimeColumns &columns)
    : layout_(layout), columns_(columns)
{
    if (layout.group == 1) {
        spans_.resize(static_cast<std::size_t>(layout.lanes()) * lane_state_count *
                      static_cast<std::size_t>(columns.columns()));
    }
}

std::size_t LaneItems::index(int lane, LaneState state, int column) const
{
    return (static_cast<std::size_t>(lane) * lane_state_count + static_cast<std::size_t>(state)) *
               static_cast<std::size_t>(columns_.columns()) +
           static_cast<std::size_t>(column);
}

void LaneItems::add(const Stretch &stretch)
{
    auto from = static_cast<double>(stretch.start_ms);
    auto to = static_cast<double>(stretch.end_ms);
    // A stretch with item 0 is left out, as it would pull the span's low down to 0.
    if (spans_.empty() || stretch.item == 0 || !columns_.clip(from, to)) {
        return;
    }
    const int lane = layout_.lane_of(is_producer_stretch(stretch.kind), stretch.id);
    // lane_of() checks no range, so an id outside the layout is dropped here before it can index
    // past the table.
    if (lane < 0 || lane >= layout_.lanes()) {
        return;
    }
    const auto item = static_cast<uint32_t>(std::min<uint64_t>(stretch.item, UINT32_MAX));
    const LaneState state = lane_state_of(stretch.kind);
    const int first = columns_.column_at(from);
    int last = columns_.column_at(to);
    // With 10 ms columns from 0, a stretch of 5 to 20 gets last = 2, but column 2 starts at 20, so
    // only columns 0 and 1 are marked.
    if (last > first && columns_.column_start(last) >= to) {
        --last;  // ends where that column begins
    }
    for (int column = first; column <= last; ++column) {
        Span &span = spans_[index(lane, state, column)];
        span.low = std::min(span.low, item);
        span.high = std::max(span.high, item);
    }
}

std::optional<std::pair<uint32_t, uint32_t>> LaneItems::items(int lane, LaneState state, int first,
                                                              int end) const
{
    if (spans_.empty()) {
        return std::nullopt;
    }
    // An untouched span has low above high, so merging it changes nothing, and a range without
    // items still shows low above high at the end.
    Span all;
    for (int column = std::max(first, 0); column < std::min(end, columns_.columns()); ++column) {
        const Span &span = spans_[index(lane, state, column)];
        all.low = std::min(all.low, span.low);
        all.high = std::max(all.high, span.high);
    }
    if (all.low > all.high) {
        return std::nullopt;
    }
    return std::pair{all.low, all.high};
}

std::string lane_state_words(bool producers, LaneState state,
                             const std::optional<std::pair<uint32_t, uint32_t>> &items)
{
    if (state == LaneState::starting) {
        return "start delay";
    }
    if (state == LaneState::waiting) {
        return producers ? "waiting for room" : "waiting for an item";
    }
    std::string words = producers ? "making item" : "using item";
    if (!items) {
        return words + "s";
    }
    if (items->first == items->second) {
        return words + " " + std::to_string(items->first);
    }
    return words + "s " + std::to_string(items->first) + "-" + std::to_string(items->second);
}

}  // namespace pellmar::trace
