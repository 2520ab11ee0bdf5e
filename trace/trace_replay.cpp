// SPDX-License-Identifier: MIT
#include "trace/trace_replay.h"

#include "trace/text_format.h"

#include <algorithm>
#include <set>

namespace pellmar::trace {

namespace {

// Turns a stream of trace events into replay steps, each listing just the workers whose shown
// state changes. add() takes the lines one at a time, keeps running state for the whole trace,
// copies that state into opening_ when the window's first line comes, and stores the window's
// lines in columns_ up to a limit. finish() runs after the last add(): it asks refusal() first,
// then starts from opening_ and plays columns_ forward again. Both passes use after_line() and
// ends_delay(), so a window opens in the state the full replay would have reached.
ReplayState replay_state(StretchKind kind)
{
    switch (kind) {
        case StretchKind::making_item:
            return ReplayState::making_item;
        case StretchKind::waiting_for_room:
            return ReplayState::waiting_for_room;
        case StretchKind::start_delay:
            return ReplayState::start_delay;
        case StretchKind::waiting_for_item:
            return ReplayState::waiting_for_item;
        // Leaves the switch for the return below it, so the function returns a value on every path
        // without a default case that would hide an unhandled kind.
        case StretchKind::using_item:
            break;
    }
    return ReplayState::using_item;
}

// A worker after its own line, from what it was before.
ReplayWorker after_line(ReplayWorker worker, EventKind kind)
{
    worker.state = replay_state(stretch_after(kind));
    // A producer's item counts at its "adding" line and a consumer's at its "consumed" line, so
    // one counter serves both roles.
    if (kind == EventKind::adding || kind == EventKind::consumed) {
        ++worker.items;
    }
    return worker;
}

// Sets `worker`'s entry of the step's changes, adding it if it has none.
void change(std::vector<ReplayChange> &changes, std::size_t worker, const ReplayWorker &now)
{
    // A step may change the same worker more than once, and the latest state has to win. Replacing
    // the entry keeps one per worker, which finish() relies on when the previous holder is also
    // the actor.
    const auto found = std::find_if(changes.begin(), changes.end(),
                                    [worker](const ReplayChange &c) { return c.worker == worker; });
    if (found != changes.end()) {
        found->now = now;
    } else {
        changes.push_back({worker, now});
    }
}

}  // namespace

TraceReplay::TraceReplay(std::optional<RunConfig> config, TimeWindow window, std::size_t most_steps)
    : config_(config), window_(window), most_steps_(most_steps)
{
}

bool TraceReplay::in_window(const TraceEvent &event) const
{
    // Both ends are inclusive and a missing end is open: from 10 to 20 takes lines at 10 and at
    // 20.
    return (!window_.from_ms || event.time >= *window_.from_ms) &&
           (!window_.to_ms || event.time <= *window_.to_ms);
}

bool TraceReplay::ends_delay(const TraceEvent &event) const
{
    // With the numbers the time decides, whatever the line's kind. Without them, a removal shows
    // that some consumer is past its delay.
    return config_ ? event.time >= config_->max_consumer_delay : event.kind == EventKind::removing;
}

void TraceReplay::add(const TraceEvent &event)
{
    // Counts lines outside the window too, so a step's number is the line's place in the whole
    // trace.
    ++line_;
    last_time_ = std::max(last_time_, event.time);
    const bool inside = in_window(event);
    // Taken before this line touches any state, so the opening shows the workers, count and holder
    // as the line before left them.
    if (inside && lines_in_window_ == 0) {
        opening_ = Opening{workers_, count_, delay_over_, holding_};
    }
    const WorkerKey key{!is_producer_kind(event.kind), event.id};
    workers_[key] = after_line(workers_[key], event.kind);
    // The monitor is shown held just for the buffer line itself, so any following line clears the
    // holder before it may set a new one.
    holding_.reset();
    if (is_buffer_kind(event.kind)) {
        count_ = event.count;
        holding_ = key;
    }
    // Once over, the delay stays over, even if a later line has an earlier time.
    delay_over_ = delay_over_ || ends_delay(event);
    if (!inside) {
        return;
    }
    ++lines_in_window_;
    first_time_ = std::min(first_time_.value_or(event.time), event.time);
    // Lines past the limit are counted but not stored, which bounds the memory; finish() refuses
    // such a window before it reads columns_.
    if (columns_.size() < most_steps_) {
        columns_.push_back({line_, event});
    }
    // True once, at the first line too many. The latest time among the stored lines and this one
    // bounds the search for a fitting window. The maximum is searched for because times need not
    // rise from line to line.
    if (lines_in_window_ == most_steps_ + 1) {
        beyond_fit_ms_ =
            std::max_element(columns_.begin(), columns_.end(), [](const Column &a, const Column &b) {
                return a.event.time < b.event.time;
            })->event.time;
        beyond_fit_ms_ = std::max(*beyond_fit_ms_, event.time);
    }
    // Only lines up to the time that most_steps + 1 lines reach can tell
    // the window that fits.
    if (!beyond_fit_ms_ || event.time <= *beyond_fit_ms_) {
        ++lines_by_time_[event.time];
    }
}

std::optional<std::string> TraceReplay::no_line_note() const
{
    if (lines_in_window_ > 0) {
        return std::nullopt;
    }
    return format("the window %s ms holds no line of the run, which runs from 0 to %lld ms",
                  window_text(window_).c_str(), static_cast<long long>(last_time_));
}

std::optional<ReplayRefusal> TraceReplay::refusal() const
{
    // Past this point more than most_steps_ lines have come, so beyond_fit_ms_ is set and can be
    // read.
    if (lines_in_window_ <= most_steps_) {
        return std::nullopt;
    }
    // The last whole ms up to which the window's lines, from its start,
    // are no more than most_steps.
    const int64_t from = window_.from_ms.value_or(std::min<int64_t>(0, first_time_.value_or(0)));
    int64_t fits = *beyond_fit_ms_ - 1;
    uint64_t lines = 0;
    std::string how;
    // Goes through the times in rising order and stops at the first ms that would pass the limit.
    // With a limit of 3 and 2 lines at 5 ms, 1 at 8 and 2 at 9, the sum reaches 3 at 8 ms, then 3
    // + 2 is too many, so fits becomes 8.
    for (const auto &[time, at_time] : lines_by_time_) {
        if (lines + at_time > most_steps_) {
            fits = time - 1;
            // The earliest ms is already too full by itself, so ending the window before it would
            // leave no line to show.
            if (lines == 0) {
                how = format("no window of whole ms fits: %lld ms alone holds %llu lines",
                             static_cast<long long>(time), static_cast<unsigned long long>(at_time));
            }
            break;
        }
        lines += at_time;
    }
    if (how.empty()) {
        how = format("narrow it: --from %lld --to %lld", static_cast<long long>(from),
                     static_cast<long long>(fits));
    }
    const std::string held = window_.from_ms || window_.to_ms
                                 ? "the window " + window_text(window_) + " ms holds"
                                 : std::string("the trace holds");
    return ReplayRefusal{format("%s %llu lines; replay shows at most %zu: %s", held.c_str(),
                                static_cast<unsigned long long>(lines_in_window_), most_steps_, how.c_str())};
}

std::vector<TraceReplay::WorkerKey> TraceReplay::rows() const
{
    // The set drops duplicates and sorts the rows: false comes before true, so producers precede
    // consumers, each by id.
    std::set<WorkerKey> rows;
    // Adds in 64 bits, since two int32_t counts may overflow their own type. With 40 producers and
    // 30 consumers the sum, 70, is over 64, and just the workers with lines get a row.
    if (config_ &&
        static_cast<uint64_t>(config_->num_producers) + static_cast<uint64_t>(config_->num_consumers) <=
            most_rows_of_the_numbers) {
        for (int32_t id = 0; id < config_->num_producers; ++id) {
            rows.insert({false, id});
        }
        for (int32_t id = 0; id < config_->num_consumers; ++id) {
            rows.insert({true, id});
        }
    }
    for (const auto &seen : opening_.workers) {
        rows.insert(seen.first);
    }
    for (const Column &column : columns_) {
        rows.insert({!is_producer_kind(column.event.kind), column.event.id});
    }
    return {rows.begin(), rows.end()};
}

std::variant<ReplayScript, ReplayRefusal> TraceReplay::finish(std::string title) const
{
    // Must come first: after a refusal columns_ holds only the start of the window's lines.
    if (auto refused = refusal()) {
        return *refused;
    }
    ReplayScript script;
    script.title = std::move(title);
    script.step_noun = "line";
    script.capacity = config_ ? config_->buffer_size : 0;
    script.opening_count = opening_.count;
    const std::vector<WorkerKey> keys = rows();
    std::map<WorkerKey, std::size_t> row_of;
    bool delay_over = opening_.delay_over;
    // Captures delay_over by reference, so the same key gives start_delay before the delay ends
    // and waiting_for_item once the loop below has set the flag.
    const auto before_lines = [&](const WorkerKey &key) {
        return ReplayWorker{key.first
                                ? (delay_over ? ReplayState::waiting_for_item : ReplayState::start_delay)
                                : ReplayState::making_item,
                            0};
    };
    for (const WorkerKey &key : keys) {
        row_of[key] = script.workers.size();
        script.workers.push_back(worker_name(!key.first, key.second));
        const auto seen = opening_.workers.find(key);
        script.opening.push_back(seen != opening_.workers.end() ? seen->second : before_lines(key));
    }
    // Copied before the opening's holder is marked below. now keeps the state under the "holding"
    // display, and that is what the next step puts back.
    std::vector<ReplayWorker> now = script.opening;
    std::vector<bool> has_line(keys.size(), false);
    for (const auto &seen : opening_.workers) {
        has_line[row_of[seen.first]] = true;
    }
    std::optional<std::size_t> holding;  // the worker shown holding the monitor at the step before
    if (opening_.holding) {
        holding = row_of[*opening_.holding];
        script.opening[*holding].state = ReplayState::holding_monitor;
    }
    for (const Column &column : columns_) {
        ReplayStep step;
        step.number = column.line;
        step.words = trace_line_text(column.event);
        // Other kinds of line leave the count alone, so it carries over from the step before, or
        // from the opening at the first step.
        step.count = column.event.kind == EventKind::adding || column.event.kind == EventKind::removing
                         ? column.event.count
                         : (script.steps.empty() ? opening_.count : script.steps.back().count);
        const std::size_t actor = row_of[{!is_producer_kind(column.event.kind), column.event.id}];
        step.actor = actor;
        // Releases the previous holder before the actor is handled. If both are the same worker,
        // the actor's change below overwrites this entry.
        if (holding) {
            change(step.changes, *holding, now[*holding]);
            holding.reset();
        }
        if (!delay_over && ends_delay(column.event)) {
            delay_over = true;
            for (std::size_t row = 0; row < keys.size(); ++row) {
                // Consumers that have had a line already have a state of their own, which the end
                // of the delay must not overwrite.
                if (keys[row].first && !has_line[row]) {
                    now[row] = before_lines(keys[row]);
                    change(step.changes, row, now[row]);
                }
            }
        }
        now[actor] = after_line(now[actor], column.event.kind);
        has_line[actor] = true;
        // The holding state goes on a copy, so now[actor] still has the stretch to return to at
        // the next step.
        ReplayWorker shown = now[actor];
        if (is_buffer_kind(column.event.kind)) {
            shown.state = ReplayState::holding_monitor;
            holding = actor;
        }
        change(step.changes, actor, shown);
        script.steps.push_back(std::move(step));
    }
    return script;
}

}  // namespace pellmar::trace
