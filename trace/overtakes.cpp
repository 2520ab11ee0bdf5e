// SPDX-License-Identifier: MIT
#include "trace/overtakes.h"

#include "trace/text_format.h"

#include <cinttypes>

namespace pellmar::trace {

void OvertakeCounter::Role::clear()
{
    waiting.clear();
    recent.clear();
    passed.clear();
    overtakes = 0;
}

OvertakeCounter::OvertakeCounter(std::optional<RunConfig> config, std::size_t passers_kept)
    : config_(config), passers_kept_(passers_kept)
{
}

std::optional<OvertakeTally> OvertakeCounter::consumers() const
{
    if (!config_) {
        return std::nullopt;
    }
    return consumers_.tally();
}

void OvertakeCounter::add(const TraceEvent &event)
{
    ++line_;
    last_passers_.clear();
    last_overtakes_ = 0;
    if (is_buffer_kind(event.kind)) {
        settle_start_delay(event);
    }
    switch (event.kind) {
        case EventKind::produced:
            add_produced(event);
            break;
        case EventKind::adding:
            add_adding(event);
            break;
        case EventKind::removing:
            add_removing(event);
            break;
        case EventKind::consumed:
            add_consumed(event);
            break;
    }
    if (is_buffer_kind(event.kind)) {
        count_ = event.count;
    }
}

void OvertakeCounter::add_produced(const TraceEvent &event)
{
    const Key asked{0, line_};
    producer_asked_[event.id] = asked;
    const int32_t full = config_ ? config_->buffer_size : highest_;
    if (count_ == full) {
        register_waiting(producers_, asked, event.id);
    }
}

void OvertakeCounter::add_adding(const TraceEvent &event)
{
    // Without the numbers, a new highest count shows that the buffer was not
    // full at any count below it: what was counted there was no overtake.
    if (event.count > highest_) {
        highest_ = event.count;
        if (!config_) {
            producers_.clear();
        }
    }
    const auto asked = producer_asked_.find(event.id);
    if (asked == producer_asked_.end()) {
        return;  // a valid trace has a "produced item" line first
    }
    const Key key = asked->second;
    producer_asked_.erase(asked);
    if (const auto served = producers_.waiting.take(key)) {
        serve(producers_, served->request.id, served->passes, served->request.asked_line, key);
    }
    pass_before(producers_, key, Passer{event.id, line_});
}

// The count where the start delays ended, at the consumers' delay bound, is
// the count after the last buffer line at that time or before; it is known
// at the first buffer line after it.
void OvertakeCounter::settle_start_delay(const TraceEvent &event)
{
    if (config_ && !empty_at_start_ && event.time > config_->max_consumer_delay) {
        empty_at_start_ = count_ == 0;
    }
}

void OvertakeCounter::add_removing(const TraceEvent &event)
{
    if (!config_) {
        return;
    }
    const auto asked = consumer_asked_.find(event.id);
    const bool first = asked == consumer_asked_.end();
    const Key key = first ? Key{config_->max_consumer_delay, 0} : asked->second;
    if (first) {
        consumer_asked_.emplace(event.id, key);
        if (empty_at_start_.value_or(false)) {
            serve(consumers_, event.id, first_wait_passes_, 0, key);
        }
    } else if (const auto served = consumers_.waiting.take(key)) {
        serve(consumers_, served->request.id, served->passes, served->request.asked_line, key);
    }
    // Passed: those whose delay ended a whole ms or more before this one's.
    const Passer passer{event.id, line_};
    pass_before(consumers_, Key{key.first, 0}, passer);
    if (key.first > config_->max_consumer_delay && empty_at_start_.value_or(false)) {
        ++first_wait_passes_;
    }
}

void OvertakeCounter::add_consumed(const TraceEvent &event)
{
    if (!config_) {
        return;
    }
    const Key asked{event.time, line_};
    consumer_asked_[event.id] = asked;
    if (count_ == 0) {
        register_waiting(consumers_, asked, event.id);
    }
}

void OvertakeCounter::register_waiting(Role &role, Key key, int32_t id)
{
    role.waiting.insert(key, {id, line_});
}

void OvertakeCounter::pass_before(Role &role, Key key, Passer passer)
{
    if (passers_kept_ > 0) {
        role.recent.push_back({passer, key});
        if (role.recent.size() > recent_passes_kept) {
            role.recent.pop_front();
        }
    }
    role.waiting.pass_below(key);
}

// Those that passed the request are the passes since it asked whose
// boundary lies above its key.
void OvertakeCounter::serve(Role &role, int32_t id, uint64_t passes, uint64_t asked_line, Key key)
{
    if (passes == 0) {
        return;
    }
    role.overtakes += passes;
    role.passed.insert(id);
    last_overtakes_ = passes;
    for (const Pass &pass : role.recent) {
        if (last_passers_.size() == passers_kept_) {
            break;
        }
        if (pass.passer.line > asked_line && key < pass.before) {
            last_passers_.push_back(pass.passer);
        }
    }
}

std::string format_overtakes_text(const std::optional<OvertakeTally> &tally, uint64_t workers)
{
    if (!tally) {
        return "            overtakes: need the six numbers, for where the start delays end\n";
    }
    return format("            overtakes: %" PRIu64 " (each pair once), %" PRIu64 " of %s ever passed\n",
                  tally->overtakes, tally->workers_passed, counted(workers, "worker", "workers").c_str());
}

std::string format_overtakes_json(const std::optional<OvertakeTally> &tally)
{
    if (!tally) {
        return ", \"overtakes\": null";
    }
    return format(", \"overtakes\": {\"overtakes\": %" PRIu64 ", \"workers_passed\": %" PRIu64 "}",
                  tally->overtakes, tally->workers_passed);
}

}  // namespace pellmar::trace
