/*
 * Parses test-pellmar's trace lines and checks that together they describe a possible run of
 * producers and consumers around one bounded buffer. Each line goes through feed, which parses it,
 * counts it by kind and hands it to a chain of checks; the first violation is stored in the
 * verdict and ends the checking. The buffer's count and a state per worker carry over from line to
 * line, so lines must be fed in trace order, with finish last to judge what is left over.
 * check_trace drives that sequence for a trace held in memory.
 */
#include "support/trace_check.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace pellmar_trace {

namespace {

// Reads a decimal number as printf's %d/%ld writes it: an optional '-',
// then digits without leading zeros, and no "-0".
template <typename Int>
bool take_number(std::string_view &text, Int &value)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::size_t digits_at = negative ? 1 : 0;
    // The size test comes first, so that an empty text or a lone '-' is refused before
    // text[digits_at] is read, here and below.
    if (text.size() <= digits_at || text[digits_at] < '0' || text[digits_at] > '9') {
        return false;
    }
    const bool leading_zero = text[digits_at] == '0' && text.size() > digits_at + 1 &&
                              text[digits_at + 1] >= '0' && text[digits_at + 1] <= '9';
    // from_chars reports overflow through error: 2147483648 is refused for an int32_t. It would
    // accept "007" and "-0", hence the two extra conditions. On any refusal text stays where it
    // was, though value may already have been written.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || leading_zero || (negative && value == 0)) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// Advances text only on a match, so a caller can try one literal after another at the same place,
// as parse_trace_line does with the two roles.
bool take_literal(std::string_view &text, std::string_view literal)
{
    if (!text.starts_with(literal)) {
        return false;
    }
    text.remove_prefix(literal.size());
    return true;
}

bool is_producer_kind(EventKind kind)
{
    return kind == EventKind::produced || kind == EventKind::adding;
}

bool is_buffer_kind(EventKind kind)
{
    return kind == EventKind::adding || kind == EventKind::removing;
}

std::string role_name(EventKind kind)
{
    return is_producer_kind(kind) ? "producer" : "consumer";
}

std::size_t index_of(EventKind kind)
{
    return static_cast<std::size_t>(kind);
}

}  // namespace

std::string_view event_kind_name(EventKind kind)
{
    switch (kind) {
        case EventKind::produced:
            return "produced item";
        case EventKind::adding:
            return "adding item";
        case EventKind::removing:
            return "removing item";
        case EventKind::consumed:
            return "consumed item";
    }
    // Reached only by a value that is none of the enumerators. With no default label, compilers
    // can warn when a new kind is left out above.
    return "?";
}

std::optional<TraceEvent> parse_trace_line(std::string_view line)
{
    TraceEvent event{EventKind::produced, 0, 0, 0};
    if (!take_literal(line, "at time ") || !take_number(line, event.time)) {
        return std::nullopt;
    }
    const bool producer = take_literal(line, " producer ");
    if (!producer && !take_literal(line, " consumer ")) {
        return std::nullopt;
    }
    if (!take_number(line, event.id)) {
        return std::nullopt;
    }
    // The whole remainder is compared, so trailing text is refused; a producer line that differs
    // here must still pass as an "adding item" line below. For example, "at time 12 producer 0
    // adding item, count now 3" gives adding, time 12, id 0, count 3.
    if (producer && line == " produced item") {
        event.kind = EventKind::produced;
        return event;
    }
    if (!producer && line == " consumed item") {
        event.kind = EventKind::consumed;
        return event;
    }
    event.kind = producer ? EventKind::adding : EventKind::removing;
    const std::string_view buffer_text = producer ? " adding item, count now " : " removing item, count now ";
    if (!take_literal(line, buffer_text) || !take_number(line, event.count) || !line.empty()) {
        return std::nullopt;
    }
    return event;
}

TraceChecker::TraceChecker(std::optional<RunConfig> config) : config_(config) {}

bool TraceChecker::feed(std::string_view line)
{
    if (!verdict_.ok) {
        return false;
    }
    // Counted before parsing, so that an unreadable line is reported under its own number. Once a
    // violation is found, the early return above keeps this number on it.
    ++verdict_.line_number;
    current_line_ = line;
    const auto event = parse_trace_line(line);
    if (!event) {
        return fail("not a trace line");
    }
    // Must precede check_event: check_id compares this total, the current line included, with the
    // number of items.
    ++verdict_.lines_of_kind[index_of(event->kind)];
    return check_event(*event);
}

bool TraceChecker::check_event(const TraceEvent &event)
{
    // The first failing check supplies the reason and skips the rest. check_id leads, so
    // check_alternation never makes a map entry for a negative id.
    return check_id(event) && check_time_bound(event) && check_buffer_step(event) && check_alternation(event);
}

bool TraceChecker::check_id(const TraceEvent &event)
{
    const std::string role = role_name(event.kind);
    if (event.id < 0) {
        return fail("negative " + role + " id " + std::to_string(event.id));
    }
    if (config_) {
        const int32_t workers =
            is_producer_kind(event.kind) ? config_->num_producers : config_->num_consumers;
        if (event.id >= workers) {
            return fail(role + " id " + std::to_string(event.id) + " out of range 0.." +
                        std::to_string(workers - 1));
        }
        if (verdict_.lines_of_kind[index_of(event.kind)] > static_cast<uint64_t>(config_->num_items)) {
            return fail("more than " + std::to_string(config_->num_items) + " \"" +
                        std::string(event_kind_name(event.kind)) + "\" lines");
        }
    }
    return true;
}

bool TraceChecker::check_time_bound(const TraceEvent &event)
{
    if (!config_) {
        return true;
    }
    // With max_consumer_delay 5, a removing line may come from 5 ms on and a consumed line from 6
    // ms; the producer's lines need only 1 ms. The sum below is done in 64 bits because a delay of
    // 2147483647 plus 1 would overflow int32_t.
    int64_t least = 1;
    if (event.kind == EventKind::removing) {
        least = config_->max_consumer_delay;
    } else if (event.kind == EventKind::consumed) {
        least = int64_t{config_->max_consumer_delay} + 1;
    }
    if (event.time < least) {
        return fail("time " + std::to_string(event.time) + " is before " + std::to_string(least) +
                    ", the earliest a \"" + std::string(event_kind_name(event.kind)) + "\" line can come");
    }
    return true;
}

bool TraceChecker::check_buffer_step(const TraceEvent &event)
{
    if (!is_buffer_kind(event.kind)) {
        return true;
    }
    const int32_t expected = event.kind == EventKind::adding ? count_ + 1 : count_ - 1;
    if (event.count != expected) {
        return fail("count now " + std::to_string(event.count) + " after " + std::to_string(count_) +
                    ", expected " + std::to_string(expected));
    }
    // The step check alone misses this: removing from an empty buffer expects -1, so a line that
    // says "count now -1" matches it.
    if (event.count < 0) {
        return fail("count below 0");
    }
    if (config_ && event.count > config_->buffer_size) {
        return fail("count " + std::to_string(event.count) + " above capacity " +
                    std::to_string(config_->buffer_size));
    }
    // Only buffer lines must be in time order, and equal times pass. Produced and consumed lines
    // are not compared with their neighbours.
    if (last_buffer_time_ && event.time < *last_buffer_time_) {
        return fail("buffer line time falls from " + std::to_string(*last_buffer_time_) + " to " +
                    std::to_string(event.time));
    }
    count_ = event.count;
    last_buffer_time_ = event.time;
    return true;
}

bool TraceChecker::check_alternation(const TraceEvent &event)
{
    const bool producer = is_producer_kind(event.kind);
    // operator[] adds an unseen worker with a zero-valued state, which is idle because idle is the
    // first enumerator. A worker's first line must therefore be produced or removing.
    WorkerState &state = (producer ? producers_ : consumers_)[event.id];
    const bool opens_item = event.kind == EventKind::produced || event.kind == EventKind::removing;
    const WorkerState needed = opens_item ? WorkerState::idle : WorkerState::holding;
    if (state != needed) {
        const std::string who = role_name(event.kind) + " " + std::to_string(event.id);
        if (opens_item) {
            return fail(who + " starts a new item before finishing its previous one");
        }
        return fail(who + " " +
                    (producer ? "adds an item it has not produced" : "consumes an item it has not removed"));
    }
    state = opens_item ? WorkerState::holding : WorkerState::idle;
    return true;
}

bool TraceChecker::fail(std::string reason)
{
    verdict_.ok = false;
    // Copied, since current_line_ views the caller's text and the verdict outlives the call to
    // feed.
    verdict_.line.assign(current_line_);
    verdict_.reason = std::move(reason);
    return false;
}

bool TraceChecker::fail_at_end(std::string reason)
{
    verdict_.ok = false;
    verdict_.line.clear();
    verdict_.reason = "at the end of the trace: " + std::move(reason);
    return false;
}

namespace {

// The lowest id whose worker is still holding an item, if any.
template <typename Map, typename State>
std::optional<int32_t> first_holding(const Map &workers, State holding)
{
    // The map has no order, so every entry is visited; taking the lowest id keeps the message
    // independent of hash order.
    std::optional<int32_t> found;
    for (const auto &[id, state] : workers) {
        if (state == holding && (!found || id < *found)) {
            found = id;
        }
    }
    return found;
}

}  // namespace

Verdict TraceChecker::finish()
{
    if (!verdict_.ok) {
        return verdict_;
    }
    if (const auto id = first_holding(producers_, WorkerState::holding)) {
        fail_at_end("producer " + std::to_string(*id) + " produced an item it never added");
    } else if (const auto cid = first_holding(consumers_, WorkerState::holding)) {
        fail_at_end("consumer " + std::to_string(*cid) + " removed an item it never consumed");
    } else if (count_ != 0) {
        fail_at_end("the buffer still holds " + std::to_string(count_) + " items");
    } else {
        const auto &lines = verdict_.lines_of_kind;
        for (std::size_t kind = 0; kind < event_kind_count && verdict_.ok; ++kind) {
            // Without a configuration the produced lines set the number that the other kinds must
            // match, so an empty trace passes. With num_items 20 the same empty trace fails on 0
            // produced lines.
            const uint64_t expected = config_ ? static_cast<uint64_t>(config_->num_items) : lines[0];
            if (lines[kind] != expected) {
                fail_at_end(std::to_string(lines[kind]) + " \"" +
                            std::string(event_kind_name(static_cast<EventKind>(kind))) +
                            "\" lines, expected " + std::to_string(expected));
            }
        }
    }
    return verdict_;
}

Verdict check_trace(std::string_view text, std::optional<RunConfig> config)
{
    TraceChecker checker(config);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            // The unfinished line is still checked, and any violation that it or finish turns up
            // is reported in preference to the missing line feed.
            checker.feed(text);
            Verdict verdict = checker.finish();
            if (verdict.ok) {
                verdict.ok = false;
                verdict.line.assign(text);
                verdict.reason = "the last line has no line feed: the trace is cut short";
            }
            return verdict;
        }
        if (!checker.feed(text.substr(0, end))) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return checker.finish();
}

}  // namespace pellmar_trace
