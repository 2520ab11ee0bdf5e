// SPDX-License-Identifier: MIT
// The numbers behind the picture, apart from its SVG: which time falls in
// which pixel column, how much of each lane's time each column holds in
// each state, where a worker's items end, the buffer's count in each
// column, and the ticks of an axis. Memory grows with the lanes and the
// columns, never with the events.
#ifndef PELLMAR_TRACE_PLOT_BINNING_H
#define PELLMAR_TRACE_PLOT_BINNING_H

#include "trace/trace_line.h"
#include "trace/worker_timeline.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellmar::trace {

// A window of the run, [from_ms, to_ms], spread evenly over `columns`.
class TimeColumns {
public:
    TimeColumns(double from_ms, double to_ms, int columns);

    int columns() const { return columns_; }
    double from_ms() const { return from_; }
    double to_ms() const { return to_; }
    double ms_per_column() const { return (to_ - from_) / columns_; }

    // The column a time falls in, 0..columns-1; times outside the window
    // fall in its first or last column.
    int column_at(double ms) const;
    double column_start(int column) const { return from_ + column * ms_per_column(); }

    // Cuts [from, to] to the window; false when nothing of it is inside.
    bool clip(double &from, double &to) const;

private:
    double from_;
    double to_;
    int columns_;
};

enum class LaneState : uint8_t { busy, waiting, starting };
inline constexpr std::size_t lane_state_count = 3;

// Making or using an item is busy; waiting for room or for an item is
// waiting; a consumer's start delay is its own state.
LaneState lane_state_of(StretchKind kind);

// Which lane each worker goes into: one each while there are at most
// `most_lanes`, else groups of consecutive ids. Counts are 64-bit: without
// the numbers they come from the highest id seen, and INT32_MAX + 1 must
// not overflow.
struct LaneLayout {
    int64_t producers;
    int64_t consumers;
    int64_t group;  // workers per lane
    int producer_lanes;
    int consumer_lanes;

    static LaneLayout for_workers(int64_t producers, int64_t consumers, int most_lanes);

    int lanes() const { return producer_lanes + consumer_lanes; }
    int lane_of(bool producer, int32_t id) const;
    bool holds_producers(int lane) const { return lane < producer_lanes; }
    // The first and last worker id of a lane, in its role.
    int64_t first_id(int lane) const;
    int64_t last_id(int lane) const;
    int64_t workers_in(int lane) const;
};

// What one column of a lane shows: its commonest state and how much of the
// lane's time (all its workers') that state fills, in quarters rounded to
// the nearest: 1..4. Nothing when that rounds to 0.
struct LaneColumn {
    LaneState state;
    int quarters;
};

class LaneBins {
public:
    // item_ends() is on a scale this many times finer than the lanes'.
    static constexpr int item_end_resolution = 2;

    LaneBins(const LaneLayout &layout, const TimeColumns &columns);

    void add(const Stretch &stretch);

    // The share (0..1) of lane's time in each state in one column.
    std::array<double, lane_state_count> shares(int lane, int column) const;
    std::optional<LaneColumn> shown(int lane, int column) const;

    // Whether any column anywhere shows the state, for the legend.
    bool drawn(LaneState state) const { return drawn_[static_cast<std::size_t>(state)]; }

    // Where the items of a lane's one worker end, by column on the finer
    // scale; empty for grouped lanes.
    const std::vector<bool> &item_ends(int lane) const { return item_ends_[static_cast<std::size_t>(lane)]; }

private:
    using Times = std::array<double, lane_state_count>;
    Times &at(int lane, int column);
    const Times &at(int lane, int column) const;
    void book_item_end(int lane, double ms);

    const LaneLayout &layout_;
    TimeColumns columns_;
    TimeColumns end_columns_;
    std::vector<Times> times_;  // ms per lane and column
    std::vector<std::vector<bool>> item_ends_;
    std::array<bool, lane_state_count> drawn_{};
};

// The buffer's count in each pixel column: the lowest and highest it took
// there, where it stood at the column's end, and its mean over the column's
// time. The count before the first buffer line is 0; lines before the
// window only set the count it opens with.
class CountBins {
public:
    struct Column {
        int32_t low;
        int32_t high;
        int32_t last;
        bool moved;  // the count changed within the column
        double mean;
    };

    explicit CountBins(const TimeColumns &columns);

    void add(const TraceEvent &event);  // buffer lines, in trace order

    // The columns, complete once every line has been added.
    std::vector<Column> finish() const;
    int32_t opening_count() const { return opening_; }

private:
    // Adds count x ms over [from, to) to each column's `area`.
    void book_mean(std::vector<double> &area, double from, double to, int32_t count) const;

    TimeColumns columns_;
    std::vector<Column> bins_;
    std::vector<double> area_;  // count x ms, per column
    int32_t count_ = 0;
    int32_t opening_ = 0;
    double last_ms_;
};

// A time of the picture in whole ms, held to what 64 bits can say.
int64_t whole_ms(double ms);

// Round, distinct, increasing tick values from `from` to `to` (whole
// numbers, about `most` of them at most, steps of 1, 2 or 5 times a power
// of ten), the first at or after `from`.
std::vector<int64_t> round_ticks(double from, double to, int most);

}  // namespace pellmar::trace

#endif
