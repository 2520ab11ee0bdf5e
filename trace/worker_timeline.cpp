// SPDX-License-Identifier: MIT
#include "trace/worker_timeline.h"

#include <algorithm>

namespace pellmar::trace {

namespace {

// Turns a trace, fed in one event at a time, into the stretches of each worker's time. add() sends
// an event to the producer or the consumer half, which first holds it against the worker's stored
// state, then ends one or two stretches and updates that state. The ended stretches live in a
// small array that the next add() empties, so they must be read between calls. Once the last event
// is in, close() draws on the const methods near the end for what no line ended: work still going
// and consumers never seen.
std::string time_falls(bool producer, int32_t id, int64_t from, int64_t to)
{
    return worker_name(producer, id) + "'s time falls from " + std::to_string(from) + " to " +
           std::to_string(to) + ": a worker's own lines come in time order";
}

}  // namespace

std::string worker_name(bool producer, int64_t id, int64_t workers)
{
    std::string name(producer ? common::producer_word : common::consumer_word);
    // The range is inclusive: id 3 with 7 workers gives "consumers 3-9".
    if (workers > 1) {
        return name + "s " + std::to_string(id) + "-" + std::to_string(id + workers - 1);
    }
    return name + " " + std::to_string(id);
}

std::string_view stretch_kind_name(StretchKind kind)
{
    switch (kind) {
        case StretchKind::making_item:
            return "making item";
        case StretchKind::waiting_for_room:
            return "waiting for room";
        case StretchKind::start_delay:
            return "start delay";
        case StretchKind::waiting_for_item:
            return "waiting for an item";
        case StretchKind::using_item:
            return "using item";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers that check
    // switches can point out a kind left unhandled.
    return "?";
}

StretchKind stretch_after(EventKind kind)
{
    switch (kind) {
        case EventKind::produced:
            return StretchKind::waiting_for_room;
        case EventKind::adding:
            return StretchKind::making_item;
        case EventKind::removing:
            return StretchKind::using_item;
        case EventKind::consumed:
            break;
    }
    return StretchKind::waiting_for_item;
}

std::string trace_line_text(const TraceEvent &event)
{
    std::string text = std::string(common::line_opening) + std::to_string(event.time) + " " +
                       worker_name(is_producer_kind(event.kind), event.id) + " " +
                       std::string(event_kind_name(event.kind));
    if (is_buffer_kind(event.kind)) {
        text += std::string(common::count_opening) + std::to_string(event.count);
    }
    return text;
}

WorkerTimeline::WorkerTimeline(std::optional<RunConfig> config) : config_(config) {}

std::optional<std::string> WorkerTimeline::add(const TraceEvent &event)
{
    // Emptied before the checks, so a rejected event leaves stretches() empty instead of showing
    // the previous line's.
    ended_count_ = 0;
    auto error = is_producer_kind(event.kind) ? add_producer(event) : add_consumer(event);
    if (!error) {
        // The maximum is needed because time order is checked here per worker only: one worker's
        // line may carry an earlier time than another's before it.
        last_time_ = std::max(last_time_, event.time);
    }
    return error;
}

std::optional<std::string> WorkerTimeline::add_producer(const TraceEvent &event)
{
    const auto [entry, first] = producers_.try_emplace(event.id);
    Worker &worker = entry->second;
    const bool produced = event.kind == EventKind::produced;
    // One comparison catches both breaches: producing while holding, and adding while not holding.
    // A new worker holds nothing, so its first line must be a produced one.
    if (produced == worker.holding) {
        return worker_name(true, event.id) +
               (produced ? " starts a new item before finishing its previous one" : " adds an item it has not produced");
    }
    // A first line is exempt, since last_ms is then just the initial 0. Equal times pass.
    if (!first && event.time < worker.last_ms) {
        return time_falls(true, event.id, worker.last_ms, event.time);
    }
    if (produced) {
        // Counted before the stretch ends, so that making an item and waiting for room share its
        // number. Produced at 5, added at 8, produced at 12 gives making 0-5 and waiting 5-8 for
        // item 1, then making 8-12 for item 2.
        ++worker.items;
        ++produced_;
        end_stretch(StretchKind::making_item, event.id, first ? 0 : worker.last_ms, event.time, worker.items);
    } else {
        end_stretch(StretchKind::waiting_for_room, event.id, worker.last_ms, event.time, worker.items);
    }
    worker.holding = produced;
    worker.last_ms = event.time;
    return std::nullopt;
}

std::optional<std::string> WorkerTimeline::add_consumer(const TraceEvent &event)
{
    const bool removing = event.kind == EventKind::removing;
    if (removing && !first_removal_ms_) {
        first_removal_ms_ = event.time;  // buffer lines keep time order: no removal came earlier
    }
    const auto [entry, first] = consumers_.try_emplace(event.id);
    Worker &worker = entry->second;
    if (removing == worker.holding) {
        return worker_name(false, event.id) + (removing ? " starts a new item before finishing its previous one"
                                                        : " consumes an item it has not removed");
    }
    if (!first && event.time < worker.last_ms) {
        return time_falls(false, event.id, worker.last_ms, event.time);
    }
    if (removing) {
        ++worker.items;
        ++removed_;
        if (first) {
            // With a delay of 100 and a first removal at 130, the delay is 0-100 and the wait
            // 100-130. Without numbers, if the run's first removal was at 40 and this one is at
            // 70, they are 0-40 and 40-70.
            const int64_t delay_end = start_delay_end();
            end_stretch(StretchKind::start_delay, event.id, 0, delay_end, 0);
            end_stretch(StretchKind::waiting_for_item, event.id, std::min(delay_end, event.time), event.time, 1);
        } else {
            end_stretch(StretchKind::waiting_for_item, event.id, worker.last_ms, event.time, worker.items);
        }
    } else {
        end_stretch(StretchKind::using_item, event.id, worker.last_ms, event.time, worker.items);
    }
    worker.holding = removing;
    worker.last_ms = event.time;
    return std::nullopt;
}

void WorkerTimeline::end_stretch(StretchKind kind, int32_t id, int64_t start_ms, int64_t end_ms, uint64_t item)
{
    // A first line at -5 would start at 0 and end at -5; the minimum makes it an empty stretch at
    // -5. The bounds-checked at() throws if one event ever ended a third stretch.
    ended_.at(ended_count_++) = Stretch{kind, id, std::min(start_ms, end_ms), end_ms, item, false};
}

int64_t WorkerTimeline::start_delay_end() const
{
    return config_ ? int64_t{config_->max_consumer_delay} : first_removal_ms_.value_or(0);
}

std::optional<int32_t> WorkerTimeline::first_holding(bool producers) const
{
    std::optional<int32_t> found;
    // The map has no useful order, so all entries are scanned to make the answer the lowest id.
    for (const auto &[id, worker] : producers ? producers_ : consumers_) {
        if (worker.holding && (!found || id < *found)) {
            found = id;
        }
    }
    return found;
}

bool WorkerTimeline::role_has_items_left(bool producers) const
{
    // Totals are for the whole role, not one worker. Without numbers there is no limit to reach.
    return !config_ || (producers ? produced_ : removed_) < static_cast<uint64_t>(config_->num_items);
}

std::optional<Stretch> WorkerTimeline::still_going(bool producers, int32_t id, bool cut_short) const
{
    const Worker &worker = (producers ? producers_ : consumers_).at(id);
    // A worker holding an item is still busy with it even when its role has none left to begin.
    if (!cut_short || (!worker.holding && !role_has_items_left(producers))) {
        return std::nullopt;
    }
    StretchKind kind = producers ? StretchKind::waiting_for_room : StretchKind::using_item;
    uint64_t item = worker.items;
    if (!worker.holding) {
        kind = producers ? StretchKind::making_item : StretchKind::waiting_for_item;
        // The next item is not yet counted in items: after finishing item 3, the worker is shown
        // on item 4.
        ++item;
    }
    return Stretch{kind, id, worker.last_ms, std::max(worker.last_ms, last_time_), item, true};
}

// Consumers of the numbers without a line, `workers` of them from
// `first_id` on: their start delay, and in a trace cut short, their wait
// since, while items are left.
std::vector<Stretch> WorkerTimeline::never_served(int64_t first_id, int64_t workers, bool cut_short) const
{
    const int64_t delay = config_ ? config_->max_consumer_delay : 0;
    const auto id = static_cast<int32_t>(first_id);
    const auto unseen = [&](Stretch stretch) {
        stretch.workers = workers;
        stretch.in_trace = false;
        return stretch;
    };
    if (!cut_short) {
        return {unseen({StretchKind::start_delay, id, 0, delay, 0, false})};
    }
    // With a delay of 100, a trace stopping at 60 gives a delay of 0-60 marked cut; one stopping
    // at 130 gives 0-100, not cut, and a wait of 100-130 if items are left. The clamp needs a
    // delay of at least 0.
    std::vector<Stretch> stretches{unseen(
        {StretchKind::start_delay, id, 0, std::clamp<int64_t>(last_time_, 0, delay), 0, last_time_ < delay})};
    if (last_time_ > delay && role_has_items_left(false)) {
        stretches.push_back(unseen({StretchKind::waiting_for_item, id, delay, last_time_, 1, true}));
    }
    return stretches;
}

std::vector<int32_t> WorkerTimeline::sorted_ids(const std::unordered_map<int32_t, Worker> &workers)
{
    std::vector<int32_t> ids;
    ids.reserve(workers.size());
    for (const auto &entry : workers) {
        ids.push_back(entry.first);
    }
    // close() finds the gaps between ids by walking them upwards, so ascending order is required;
    // it also keeps the output independent of hashing.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace pellmar::trace
