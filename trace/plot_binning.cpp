// SPDX-License-Identifier: MIT
#include "trace/plot_binning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pellmar::trace {

// At least 1 ms wide, and wider than the rounding of times so far from 0
// that from + 1 is from again: a column is never 0 ms wide.
TimeColumns::TimeColumns(double from_ms, double to_ms, int columns)
    : from_(from_ms),
      to_(std::max({to_ms, from_ms + 1, std::nextafter(from_ms, HUGE_VAL)})),
      columns_(std::max(1, columns))
{
}

// Clamped before the cast: times far outside the run (a clock set back)
// must not overflow an int.
int TimeColumns::column_at(double ms) const
{
    const double column = std::floor((ms - from_) / ms_per_column());
    // With 10 columns, a time at the window's end computes to column 10 and is put into column 9,
    // the last.
    return static_cast<int>(std::clamp(column, 0.0, static_cast<double>(columns_ - 1)));
}

// Narrows both arguments in place, even when it returns false. For a window of 100 to 200, a
// stretch of 50 to 150 becomes 100 to 150; one of 200 to 250 becomes 200 to 200 and gives false,
// as does any stretch of no length.
bool TimeColumns::clip(double &from, double &to) const
{
    from = std::max(from, from_);
    to = std::min(to, to_);
    return to > from;
}

// Producer and consumer kinds share the three states, so the role has to come from
// is_producer_stretch() or the lane.
LaneState lane_state_of(StretchKind kind)
{
    switch (kind) {
        case StretchKind::making_item:
        case StretchKind::using_item:
            return LaneState::busy;
        case StretchKind::waiting_for_room:
        case StretchKind::waiting_for_item:
            return LaneState::waiting;
        case StretchKind::start_delay:
            return LaneState::starting;
    }
    return LaneState::busy;
}

// ---- lanes ----------------------------------------------------------------

LaneLayout LaneLayout::for_workers(int64_t producers, int64_t consumers, int most_lanes)
{
    // Rounded up: 10 producers and 5 consumers in at most 8 lanes give (15 + 7) / 8 = 2 workers a
    // lane. The lower bound of 1 keeps a run without workers from making the group 0, by which
    // lane_of() divides. most_lanes must be above 0.
    const int64_t group = std::max<int64_t>(1, (producers + consumers + most_lanes - 1) / most_lanes);
    // Each role rounds up by itself, so no lane mixes producers and consumers. The sum can
    // therefore be one more than most_lanes: 9 and 5 workers with most_lanes 7 give groups of 2
    // and 5 + 3 = 8 lanes.
    const auto lanes_for = [&](int64_t workers) { return static_cast<int>((workers + group - 1) / group); };
    return {producers, consumers, group, lanes_for(producers), lanes_for(consumers)};
}

// Consumer lanes follow the producer lanes: with groups of 2 and 5 producer lanes, consumer 3 is
// in lane 5 + 1 = 6. The id is not checked against the layout.
int LaneLayout::lane_of(bool producer, int32_t id) const
{
    const auto lane = static_cast<int>(id / group);
    return producer ? lane : producer_lanes + lane;
}

int64_t LaneLayout::first_id(int lane) const
{
    return (holds_producers(lane) ? lane : lane - producer_lanes) * group;
}

// Inclusive, and cut off at the role's size: with 9 producers in groups of 2, lane 4 starts at id
// 8 and also ends there, as min(10, 9) - 1 = 8.
int64_t LaneLayout::last_id(int lane) const
{
    return std::min(first_id(lane) + group, holds_producers(lane) ? producers : consumers) - 1;
}

LaneBins::LaneBins(const LaneLayout &layout, const TimeColumns &columns)
    : layout_(layout),
      columns_(columns),
      end_columns_(columns.from_ms(), columns.to_ms(), columns.columns() * item_end_resolution),
      times_(static_cast<std::size_t>(layout.lanes()) * static_cast<std::size_t>(columns.columns())),
      item_ends_(static_cast<std::size_t>(layout.lanes()))
{
    // In grouped lanes the inner vectors stay empty, which is how book_item_end() knows to mark
    // nothing.
    if (layout.group == 1) {
        for (auto &ends : item_ends_) {
            ends.assign(static_cast<std::size_t>(end_columns_.columns()), false);
        }
    }
}

int64_t LaneLayout::workers_in(int lane) const
{
    return last_id(lane) - first_id(lane) + 1;
}

// A stretch of several workers (those the trace never shows) counts once
// for each of them, in whichever lanes they are.
void LaneBins::add(const Stretch &stretch)
{
    const bool producer = is_producer_stretch(stretch.kind);
    const int first_lane = layout_.lane_of(producer, stretch.id);
    // Inclusive, and widened to 64 bits before adding, so that a large id plus many workers cannot
    // overflow.
    const int64_t last_id = int64_t{stretch.id} + stretch.workers - 1;
    const bool ends_item = !stretch.cut && (stretch.kind == StretchKind::waiting_for_room ||
                                            stretch.kind == StretchKind::using_item);
    // Booked before the clipping: a wait for room of 0 ms has no time to draw and is turned away
    // by clip(), yet its item's end still has to be marked.
    if (ends_item) {
        book_item_end(first_lane, static_cast<double>(stretch.end_ms));
    }
    auto from = static_cast<double>(stretch.start_ms);
    auto to = static_cast<double>(stretch.end_ms);
    if (!columns_.clip(from, to)) {
        return;
    }
    const auto state = static_cast<std::size_t>(lane_state_of(stretch.kind));
    const int first = columns_.column_at(from);
    // The end is exclusive. Stepping one double back towards the start keeps a stretch that ends
    // exactly where a column begins out of that column.
    const int last = columns_.column_at(std::nextafter(to, from));
    const int role_end = producer ? layout_.producer_lanes : layout_.lanes();
    // role_end keeps a producer stretch from running on into the consumer lanes.
    for (int lane = first_lane; lane < role_end && layout_.first_id(lane) <= last_id; ++lane) {
        // The overlap of two inclusive id ranges: in groups of 4, a stretch of workers 3 to 6
        // counts 1 in lane 0 and 3 in lane 1.
        const int64_t in_lane = std::min(last_id, layout_.last_id(lane)) -
                                std::max<int64_t>(stretch.id, layout_.first_id(lane)) + 1;
        for (int column = first; column <= last; ++column) {
            const double start = std::max(from, columns_.column_start(column));
            const double end = std::min(to, columns_.column_start(column + 1));
            // Adds worker-milliseconds. With 10 ms columns from 0, a stretch of 5 to 25 by one
            // worker adds 5, 10 and 5. The lower bound of 0 guards against rounding at the column
            // edges.
            at(lane, column)[state] += std::max(0.0, end - start) * static_cast<double>(in_lane);
        }
    }
    drawn_[state] = true;
}

void LaneBins::book_item_end(int lane, double ms)
{
    auto &ends = item_ends_[static_cast<std::size_t>(lane)];
    // Times outside the window are left out, since column_at() would clamp them into the first or
    // last mark. The marks are flags, so ends that share a fine column show as one.
    if (!ends.empty() && ms >= end_columns_.from_ms() && ms <= end_columns_.to_ms()) {
        ends[static_cast<std::size_t>(end_columns_.column_at(ms))] = true;
    }
}

std::array<double, lane_state_count> LaneBins::shares(int lane, int column) const
{
    // The lane's own workers: the last lane of a role may hold fewer than a group.
    const double capacity_ms = columns_.ms_per_column() * static_cast<double>(layout_.workers_in(lane));
    std::array<double, lane_state_count> result = at(lane, column);
    // Divided by what the lane's workers could fill: 4 workers in a 10 ms column have 40
    // worker-milliseconds, so 30 of them busy make a share of 0.75.
    for (double &share : result) {
        share /= capacity_ms;
    }
    return result;
}

std::optional<LaneColumn> LaneBins::shown(int lane, int column) const
{
    const auto share = shares(lane, column);
    // Only the largest share is shown, and on a tie the state with the lower value wins. Shares of
    // 0.4 busy and 0.35 waiting show busy at lround(1.6) = 2 quarters; a top share below 0.125
    // rounds to 0 and shows nothing.
    const auto top = static_cast<std::size_t>(std::max_element(share.begin(), share.end()) - share.begin());
    const int quarters = std::min(4, static_cast<int>(std::lround(share[top] * 4)));
    if (quarters == 0) {
        return std::nullopt;
    }
    return LaneColumn{static_cast<LaneState>(top), quarters};
}

LaneBins::Times &LaneBins::at(int lane, int column)
{
    return times_[static_cast<std::size_t>(lane) * static_cast<std::size_t>(columns_.columns()) +
                  static_cast<std::size_t>(column)];
}

const LaneBins::Times &LaneBins::at(int lane, int column) const
{
    return times_[static_cast<std::size_t>(lane) * static_cast<std::size_t>(columns_.columns()) +
                  static_cast<std::size_t>(column)];
}

// ---- the count ------------------------------------------------------------

CountBins::CountBins(const TimeColumns &columns)
    : columns_(columns),
      bins_(static_cast<std::size_t>(columns.columns()), Column{0, 0, 0, false, 0}),
      area_(static_cast<std::size_t>(columns.columns()), 0.0),
      last_ms_(columns.from_ms())
{
}

// Each event's count is taken as it stands, whatever its kind. Lines before the window only set
// the count it opens with, and lines after it are ignored, so finish() extends the last count
// inside the window.
void CountBins::add(const TraceEvent &event)
{
    const auto t = static_cast<double>(event.time);
    if (t < columns_.from_ms()) {
        count_ = opening_ = event.count;
        return;
    }
    if (t > columns_.to_ms()) {
        return;
    }
    // A time earlier than the last one, from a clock set back, adds no area and does not move
    // last_ms_ back.
    const double now = std::max(last_ms_, t);
    // Must run before count_ changes: the time since the last line belongs to the old count.
    book_mean(area_, last_ms_, now, count_);
    last_ms_ = now;
    Column &bin = bins_[static_cast<std::size_t>(columns_.column_at(t))];
    // The first line in a column starts its range at the count it came in with: coming in at 3,
    // then going to 4 and 2, gives low 2, high 4 and last 2.
    if (!bin.moved) {
        bin.low = bin.high = count_;
    }
    count_ = event.count;
    bin.low = std::min(bin.low, count_);
    bin.high = std::max(bin.high, count_);
    bin.last = count_;
    bin.moved = true;
}

// Splits count times duration over the columns: a count of 3 from 5 to 25 adds 15, 30 and 15 to 10
// ms columns from 0. The area is a parameter so that finish() can book into its own copy.
void CountBins::book_mean(std::vector<double> &area, double from, double to, int32_t count) const
{
    for (double t = from; t < to;) {
        const int column = columns_.column_at(t);
        const double end = std::min(to, columns_.column_start(column + 1));
        area[static_cast<std::size_t>(column)] += count * std::max(0.0, end - t);
        // If rounding puts the column's end at or before t, jumping to the end of the span keeps
        // the loop from running forever.
        t = end > t ? end : to;
    }
}

// Columns without a buffer line hold the count of the column before.
std::vector<CountBins::Column> CountBins::finish() const
{
    // Working on copies leaves the object unchanged, so more events may be added afterwards and
    // finish() called again.
    std::vector<Column> columns = bins_;
    std::vector<double> area = area_;
    // The count after the last line holds to the window's end.
    book_mean(area, last_ms_, columns_.to_ms(), count_);
    int32_t count = opening_;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        Column &column = columns[i];
        if (!column.moved) {
            column.low = column.high = column.last = count;
        }
        count = column.last;
        // Area over width gives the mean weighted by time: 35 over a 10 ms column is 3.5.
        column.mean = area[i] / columns_.ms_per_column();
    }
    return columns;
}

// ---- axes -----------------------------------------------------------------

int64_t whole_ms(double ms)
{
    constexpr double past_int64 = 9223372036854775808.0;  // 2^63
    // Tested before rounding, because llround() has no defined result for a value outside its
    // range. INT64_MAX has no exact double, so the bound is 2^63 itself.
    if (ms >= past_int64) {
        return INT64_MAX;
    }
    return ms <= -past_int64 ? INT64_MIN : std::llround(ms);
}

// The ticks are counted, not stepped to: far from 0 a double step of 1 ms
// adds nothing, and a loop that adds it never ends.
std::vector<int64_t> round_ticks(double from, double to, int most)
{
    const double span = std::max(1.0, to - from);
    // The least step is 1 ms, as ticks are whole milliseconds. For 0 to 730 with most 8, raw is
    // 91.25 and the magnitude 10; 10, 20 and 50 are too small, so the step stays 100 and the ticks
    // run from 0 to 700.
    const double raw = std::max(1.0, span / std::max(1, most));
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * magnitude;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * magnitude) {
            step = factor * magnitude;
            break;
        }
    }
    const double first = std::ceil(from / step) * step;
    // The small addition keeps a tick at the window's end when the division comes out just below a
    // whole number. A negative result means no multiple of the step lies in the window, and no
    // ticks are returned.
    const double steps = std::floor((to - first) / step + 1e-9);
    const long count = steps < 0 ? 0 : static_cast<long>(std::min(steps, 2.0 * std::max(1, most))) + 1;
    std::vector<int64_t> ticks;
    for (long i = 0; i < count; ++i) {
        const int64_t tick = whole_ms(first + static_cast<double>(i) * step);
        // Far from 0 neighbouring ticks can round to the same number, or both be held at the int64
        // limit; skipping repeats keeps the list strictly rising.
        if (ticks.empty() || tick > ticks.back()) {
            ticks.push_back(tick);
        }
    }
    return ticks;
}

}  // namespace pellmar::trace
