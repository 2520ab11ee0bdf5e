// SPDX-License-Identifier: MIT
#include "trace/trace_check.h"

#include "common/escaped_text.h"

#include <algorithm>

namespace pellmar::trace {

namespace {

std::string quoted_kind(EventKind kind)
{
    // Built up by appending: gcc 12 at -O3 mistakes "x" + std::string for an overlapping copy.
    std::string text(1, '"');
    text.append(event_kind_name(kind));
    text += '"';
    return text;
}

}  // namespace

TraceChecker::TraceChecker(std::optional<RunConfig> config, bool may_stop_early)
    : config_(config), may_stop_early_(may_stop_early), timeline_(config)
{
}

// The steps run from cheap to specific: stop if already failed, set aside an unfinished last line,
// count the line, parse it, then check it against the run so far. A false result alone does not
// mean a violation, since a line left out gives false too; finish() tells the two apart.
bool TraceChecker::feed(const Line &line)
{
    // The first violation stays the verdict: lines_read must not move past the refused line,
    // because describe() prints it as that line's number.
    if (!verdict_.ok) {
        return false;
    }
    // No run stops in the middle of a line longer than any trace line.
    if (!line.terminated && !line.overlong && may_stop_early_) {
        return take_unterminated(line);
    }
    // Counted before the checks, so a refused line is included and numbering starts at 1: a bad
    // third line leaves 3 here.
    ++verdict_.lines_read;
    // Set before the first possible fail(), which copies the text from here into the verdict.
    current_line_ = line.text;
    if (line.overlong) {
        return fail("not a trace line: longer than " + std::to_string(max_trace_line_length) +
                    " bytes, the longest a trace line can be");
    }
    if (!line.terminated) {
        return fail("the last line has no line feed: the trace is cut short (--partial reads it as the beginning of a run)");
    }
    const auto event = parse_trace_line(line.text);
    if (!event) {
        return fail("not a trace line");
    }
    // Counted before check_event(), since check_item_count() expects the total to include this
    // line.
    ++verdict_.lines_of_kind[index_of(event->kind)];
    last_event_ = *event;
    return check_event(*event);
}

// A run stopped mid-line: the part written is no event, and is left out.
bool TraceChecker::take_unterminated(const Line &line)
{
    // The verdict stays ok and the line is not counted, so finish() still judges the lines before
    // it.
    verdict_.last_line_dropped = true;
    verdict_.dropped_line.assign(line.text);
    return false;
}

bool TraceChecker::check_event(const TraceEvent &event)
{
    // The order matters: && stops at the first failure, so one reason is reported, and ids are
    // checked before the timeline gets the event.
    return check_id(event) && check_item_count(event) && check_time_bound(event) && check_buffer_step(event) &&
           check_worker(event);
}

bool TraceChecker::check_id(const TraceEvent &event)
{
    const std::string role(line_words(event.kind).role);
    if (event.id < 0) {
        return fail("negative " + role + " id " + std::to_string(event.id));
    }
    if (config_) {
        const int32_t workers =
            is_producer_kind(event.kind) ? config_->num_producers : config_->num_consumers;
        // Ids start at 0: with 3 workers in the role, 2 passes and 3 is refused.
        if (event.id >= workers) {
            return fail(role + " id " + std::to_string(event.id) + " out of range 0.." +
                        std::to_string(workers - 1));
        }
    }
    return true;
}

bool TraceChecker::check_item_count(const TraceEvent &event)
{
    // Only an excess can be told here: with 5 items, the sixth line of a kind fails at once, while
    // a shortage waits for end_violation().
    if (config_ && verdict_.lines_of_kind[index_of(event.kind)] > static_cast<uint64_t>(config_->num_items)) {
        return fail("more than " + std::to_string(config_->num_items) + " " + quoted_kind(event.kind) + " lines");
    }
    return true;
}

bool TraceChecker::check_time_bound(const TraceEvent &event)
{
    if (!config_) {
        return true;
    }
    // With a max_consumer_delay of 200, a removing line is refused before 200, a consumed line
    // before 201 and the other kinds before 1.
    int64_t least = 1;
    if (event.kind == EventKind::removing) {
        least = config_->max_consumer_delay;
    } else if (event.kind == EventKind::consumed) {
        least = int64_t{config_->max_consumer_delay} + 1;
    }
    if (event.time < least) {
        return fail("time " + std::to_string(event.time) + " is before " + std::to_string(least) +
                    ", the earliest a " + quoted_kind(event.kind) + " line can come");
    }
    return true;
}

bool TraceChecker::check_buffer_step(const TraceEvent &event)
{
    if (!is_buffer_kind(event.kind)) {
        return true;
    }
    const int64_t expected = int64_t{count_} + (event.kind == EventKind::adding ? 1 : -1);
    if (event.count != expected) {
        return fail("count now " + std::to_string(event.count) + " after " + std::to_string(count_) +
                    ", expected " + std::to_string(expected));
    }
    // Reached when a removing line follows a count of 0: -1 is the expected step, yet no buffer
    // can hold it.
    if (event.count < 0) {
        return fail("count below 0");
    }
    if (config_ && event.count > config_->buffer_size) {
        return fail("count " + std::to_string(event.count) + " above capacity " +
                    std::to_string(config_->buffer_size));
    }
    // Equal times pass. Only buffer lines are compared with each other; the other kinds returned
    // above.
    if (last_buffer_time_ && event.time < *last_buffer_time_) {
        return fail("buffer line time falls from " + std::to_string(*last_buffer_time_) + " to " +
                    std::to_string(event.time));
    }
    count_ = event.count;
    last_buffer_time_ = event.time;
    return true;
}

bool TraceChecker::check_worker(const TraceEvent &event)
{
    if (auto error = timeline_.add(event)) {
        return fail(std::move(*error));
    }
    // Refreshed only after the timeline accepts the event, so a line refused here leaves the
    // numbers of the line before.
    verdict_.producers_seen = timeline_.producers_seen();
    verdict_.consumers_seen = timeline_.consumers_seen();
    return true;
}

bool TraceChecker::fail(std::string reason)
{
    verdict_.ok = false;
    // Copied, because current_line_ views text that is valid only during feed().
    verdict_.line.assign(current_line_);
    verdict_.reason = std::move(reason);
    return false;
}

void TraceChecker::fail_at_end(std::string reason)
{
    verdict_.ok = false;
    verdict_.at_end = true;
    verdict_.line.clear();
    verdict_.reason = std::move(reason);
}

Verdict TraceChecker::finish()
{
    if (!verdict_.ok) {
        return verdict_;
    }
    // The same finding has two meanings: for a trace that may stop early it only sets cut_short
    // and the verdict stays ok, even for empty input; otherwise it is a failure.
    auto violation = end_violation();
    if (may_stop_early_) {
        verdict_.cut_short = violation.has_value();
    } else if (violation) {
        fail_at_end(std::move(*violation));
    }
    return verdict_;
}

// What keeps the lines read so far from being a whole run, if anything.
std::optional<std::string> TraceChecker::end_violation() const
{
    const auto &lines = verdict_.lines_of_kind;
    // Without numbers, an empty trace would pass the tests below, as all its counts are equal at
    // 0.
    if (verdict_.lines_read == 0) {
        return "the input is empty: no trace lines";
    }
    // Findings that name a worker come before the buffer's count and the totals, which say less
    // about where the run broke off.
    if (const auto producer = timeline_.first_holding(true)) {
        return worker_name(true, *producer) + " produced an item it never added";
    }
    if (const auto consumer = timeline_.first_holding(false)) {
        return worker_name(false, *consumer) + " removed an item it never consumed";
    }
    if (count_ != 0) {
        return "the buffer still holds " + std::to_string(count_) + " items";
    }
    // Without numbers, the first kind's total is the measure for the others. With numbers for 10
    // items, a tidy trace of 8 still fails here.
    const uint64_t expected = config_ ? static_cast<uint64_t>(config_->num_items) : lines[0];
    for (std::size_t kind = 0; kind < event_kind_count; ++kind) {
        if (lines[kind] != expected) {
            return std::to_string(lines[kind]) + " " + quoted_kind(static_cast<EventKind>(kind)) +
                   " lines, expected " + std::to_string(expected);
        }
    }
    return std::nullopt;
}

Verdict check_trace(std::string_view text, std::optional<RunConfig> config, bool may_stop_early)
{
    return read_trace(text, config, may_stop_early, NoSink{});
}

// Printable ASCII as it is, other bytes as \xNN, cut after `limit` bytes.
std::string printable(std::string_view text, std::size_t limit)
{
    return common::escaped(text, limit);
}

std::string describe(const Verdict &verdict)
{
    const std::string where = verdict.at_end ? "end of trace after line " : "line ";
    std::string text = where + std::to_string(verdict.lines_read) + ": " + verdict.reason;
    // A refused line that is itself empty also ends the text after the reason, with no quotes.
    if (!verdict.line.empty()) {
        text += ": \"" + printable(verdict.line) + "\"";
    }
    return text;
}

}  // namespace pellmar::trace
