// SPDX-License-Identifier: MIT
// Each worker's time, cut into named stretches: a producer is "making item"
// until it reports the item produced, then "waiting for room" until it adds
// it; a consumer sits out its "start delay", is "waiting for an item" until
// it removes one, then "using item" until it reports it consumed.
//
// This is the one account of a worker's time that every verb draws on. It
// also holds the rules of a worker's own lines (the two kinds alternate and
// their times never fall), so the checker enforces them here and the other
// verbs only ever see stretches of a trace that keeps them.
//
// Where a stretch begins:
// - a producer's first at 0, when the run started;
// - a consumer's start delay at 0 and its first wait where that delay ends:
//   at the consumers' delay bound when the numbers are given; without them,
//   at the run's first "removing item" line, the latest the delay can have
//   ended (no consumer removes an item before it), and exactly where it did
//   whenever an item was waiting then;
// - every other at the time of the worker's previous line.
// A stretch never ends before it begins: only a first line can come before
// the point its stretch would begin (a clock set back before the run's
// first line), and its stretch is then empty, at that line's time.
//
// Memory grows with the workers seen, not with the lines.
#ifndef PELLMAR_TRACE_WORKER_TIMELINE_H
#define PELLMAR_TRACE_WORKER_TIMELINE_H

#include "trace/trace_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellmar::trace {

enum class StretchKind : uint8_t { making_item, waiting_for_room, start_delay, waiting_for_item, using_item };

// "making item", "waiting for room", "start delay", "waiting for an item",
// "using item".
std::string_view stretch_kind_name(StretchKind kind);

// How every verb names a worker: "producer 3"; for the run of `workers` ids
// from `id` that one lane, thread or profile sums up, "consumers 3-9".
std::string worker_name(bool producer, int64_t id, int64_t workers = 1);

// The stretch that a worker's own line begins: "waiting for room" after
// "produced item", "making item" after "adding item", "using item" after
// "removing item", "waiting for an item" after "consumed item".
StretchKind stretch_after(EventKind kind);

// A line as the trace has it: "at time 5 producer 0 adding item, count now 1".
std::string trace_line_text(const TraceEvent &event);

inline bool is_producer_stretch(StretchKind kind)
{
    return kind == StretchKind::making_item || kind == StretchKind::waiting_for_room;
}
inline bool is_waiting_stretch(StretchKind kind)
{
    return kind == StretchKind::waiting_for_room || kind == StretchKind::waiting_for_item;
}

struct Stretch {
    StretchKind kind;
    int32_t id;        // the producer's or the consumer's, by the kind
    int64_t start_ms;  // never after end_ms
    int64_t end_ms;
    uint64_t item;  // the worker's item it belongs to, from 1; 0 for a start delay
    bool cut;       // still going where a trace cut short stops
    // Workers of the numbers that the trace never shows are summed up, so
    // that no verb's work grows with the numbers: one stretch stands for
    // `workers` of them, ids `id` to `id` + `workers` - 1, all alike.
    int64_t workers = 1;
    bool in_trace = true;  // false for those workers
};

class WorkerTimeline {
public:
    // With the numbers, every consumer's start delay is known, also for
    // consumers that never got an item.
    explicit WorkerTimeline(std::optional<RunConfig> config = std::nullopt);

    // Takes the next event of a trace whose other rules hold. Returns what
    // is wrong with it from its worker's side, or nothing, in which case
    // stretches() holds what the line ended.
    std::optional<std::string> add(const TraceEvent &event);

    // The stretches that the last line added ended, in time order: one, or
    // two for a consumer's first line (its start delay, then its first wait).
    std::span<const Stretch> stretches() const { return {ended_.data(), ended_count_}; }

    // The lowest id of a worker that is between its two lines (holding an
    // item produced or removed), if any.
    std::optional<int32_t> first_holding(bool producers) const;

    uint64_t producers_seen() const { return producers_.size(); }
    uint64_t consumers_seen() const { return consumers_.size(); }

    // Hands on_stretch the stretches that only the end of the trace tells,
    // by worker id. A complete trace: the start delay of every consumer of
    // the numbers that never got an item, one stretch for each run of
    // consecutive ids without a line. A trace cut short (`cut_short`):
    // also every stretch still going, ended at the trace's last time and
    // marked cut; a worker that has finished an item is taken to be at work
    // on its next one, unless the numbers say its role has none left.
    template <typename OnStretch>
    void close(bool cut_short, OnStretch &&on_stretch) const
    {
        for (const bool producers : {true, false}) {
            for (const int32_t id : sorted_ids(producers ? producers_ : consumers_)) {
                if (const auto stretch = still_going(producers, id, cut_short)) {
                    on_stretch(*stretch);
                }
            }
        }
        // The ids seen are below the numbers' count: the checker holds them to it.
        const int64_t configured = config_ ? config_->num_consumers : 0;
        int64_t unseen_from = 0;
        const auto unseen_until = [&](int64_t end) {
            if (end > unseen_from) {
                for (const Stretch &stretch : never_served(unseen_from, end - unseen_from, cut_short)) {
                    on_stretch(stretch);
                }
            }
        };
        for (const int32_t id : sorted_ids(consumers_)) {
            unseen_until(std::min<int64_t>(id, configured));
            unseen_from = int64_t{id} + 1;
        }
        unseen_until(configured);
    }

private:
    struct Worker {
        int64_t last_ms = 0;  // the time of its last line
        uint64_t items = 0;   // items begun
        bool holding = false;
    };

    std::optional<std::string> add_producer(const TraceEvent &event);
    std::optional<std::string> add_consumer(const TraceEvent &event);
    void end_stretch(StretchKind kind, int32_t id, int64_t start_ms, int64_t end_ms, uint64_t item);
    int64_t start_delay_end() const;
    bool role_has_items_left(bool producers) const;
    std::optional<Stretch> still_going(bool producers, int32_t id, bool cut_short) const;
    std::vector<Stretch> never_served(int64_t first_id, int64_t workers, bool cut_short) const;
    static std::vector<int32_t> sorted_ids(const std::unordered_map<int32_t, Worker> &workers);

    std::optional<RunConfig> config_;
    std::unordered_map<int32_t, Worker> producers_;
    std::unordered_map<int32_t, Worker> consumers_;
    std::optional<int64_t> first_removal_ms_;
    int64_t last_time_ = 0;
    uint64_t produced_ = 0;  // "produced item" lines so far
    uint64_t removed_ = 0;   // "removing item" lines so far
    std::array<Stretch, 2> ended_{};
    std::size_t ended_count_ = 0;
};

}  // namespace pellmar::trace

#endif
