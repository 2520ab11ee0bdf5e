// SPDX-License-Identifier: MIT
#include "trace/trace_stats.h"

#include "trace/text_format.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace pellmar::trace {

namespace {

// to - from when positive, else 0; without overflow, since times in a trace
// may be anything a 64-bit number holds.
int64_t time_between(int64_t from, int64_t to)
{
    // A clock set back can put the end before the start; such a span counts as 0, which also keeps
    // the unsigned difference below from wrapping.
    if (to <= from) {
        return 0;
    }
    // Unsigned subtraction is exact where the signed one would overflow: from -1 to INT64_MAX
    // gives 2^63, which is then capped at INT64_MAX.
    const uint64_t difference = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
    return difference > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(difference);
}

// Adds a span of time (never negative) to a total of them, which a trace
// whose times reach the ends of 64 bits can carry past INT64_MAX.
void add_time(int64_t &total, int64_t span)
{
    // Compares with the room left instead of adding first, since the sum itself could overflow.
    // This needs total and span to be 0 or more.
    total = span > INT64_MAX - total ? INT64_MAX : total + span;
}

}  // namespace

StatsCollector::StatsCollector(std::optional<RunConfig> config) : config_(config), overtakes_(config) {}

void StatsCollector::add(const TraceEvent &event)
{
    // Starts at 0, so it moves only for a line with a negative time.
    start_time_ = std::min(start_time_, event.time);
    // Optional rather than 0 at the start, so that a trace with only negative times ends at its
    // real last line: lines at -50 and -20 give 30 ms, not 50.
    last_time_ = std::max(last_time_.value_or(event.time), event.time);
    overtakes_.add(event);
    if (is_buffer_kind(event.kind)) {
        add_buffer_time(event);
    }
}

// An item is done when its last stretch ends: a producer's wait for room
// (it has added the item), a consumer's use of it.
void StatsCollector::add(const Stretch &stretch)
{
    if (stretch.kind == StretchKind::start_delay) {
        return;  // neither work nor a wait
    }
    // One such stretch may stand for several consumers without an id to list, so their waits go to
    // a shared total and no item is counted.
    if (!stretch.in_trace) {
        add_wait(unseen_consumers_, stretch);  // only a consumer can wait without a line
        return;
    }
    // Producers and consumers may share ids, so the stretch's kind picks the map before the id is
    // looked up. The first stretch of a worker creates its entry.
    Worker &worker = (is_producer_stretch(stretch.kind) ? producers_ : consumers_)[stretch.id];
    // Comes before the test for a cut stretch, so a wait that the trace's end interrupts still
    // counts as a wait, though its item does not count as done.
    if (is_waiting_stretch(stretch.kind)) {
        add_wait(worker, stretch);
    }
    const bool finishes_item = stretch.kind == StretchKind::waiting_for_room || stretch.kind == StretchKind::using_item;
    if (finishes_item && !stretch.cut) {
        ++worker.items;
        // The run's total grows at the consumer's end alone; counting the producer's side as well
        // would count an item twice.
        items_ += stretch.kind == StretchKind::using_item ? 1 : 0;
    }
}

// A wait of each of the stretch's workers.
void StatsCollector::add_wait(Worker &worker, const Stretch &stretch)
{
    // The stretch's length applies to each of its workers: 3 workers over 200 ms add 3 waits and
    // 600 ms to the total, while the maximum sees 200.
    const int64_t wait = time_between(stretch.start_ms, stretch.end_ms);
    worker.waits += static_cast<uint64_t>(stretch.workers);
    worker.wait_total += static_cast<double>(wait) * static_cast<double>(stretch.workers);
    worker.wait_max = std::max(worker.wait_max, wait);
}

// The count after the previous buffer line held from then until now.
void StatsCollector::add_buffer_time(const TraceEvent &event)
{
    // Charges the time to the old count_, so this has to run before count_ is replaced below. With
    // count 1 at 100 ms and count 2 at 250 ms, the second line adds 150 ms to count 1.
    if (last_buffer_time_) {
        add_time(ms_at_count_[static_cast<std::size_t>(count_)], time_between(*last_buffer_time_, event.time));
    } else {
        // No earlier count to charge yet; finish() uses this time to add the empty stretch before
        // the first buffer line.
        first_buffer_time_ = event.time;
    }
    // Does not move back with the clock, so no time is charged twice: after lines at 250 and 240,
    // a line at 260 adds 10 ms, not 20.
    last_buffer_time_ = std::max(last_buffer_time_.value_or(event.time), event.time);
    count_ = event.count;
    // Keeps an entry for count_ at all times, which the next call and finish() index without a
    // check. The size therefore stays at the highest count seen plus one.
    if (static_cast<std::size_t>(count_) >= ms_at_count_.size()) {
        ms_at_count_.resize(static_cast<std::size_t>(count_) + 1, 0);
    }
}

RoleSummary StatsCollector::summarise(const std::unordered_map<int32_t, Worker> &workers,
                                      const Worker &unseen, std::optional<uint64_t> configured)
{
    RoleSummary role;
    role.workers = configured.value_or(workers.size());
    // Unseen workers' waits start the role's totals, but they get no row in seen.
    role.wait_count = unseen.waits;
    double wait_total = unseen.wait_total;
    role.wait_max_ms = unseen.wait_max;
    for (const auto &[id, worker] : workers) {
        // A worker can be known before it has waited at all, for example a producer still making
        // its first item, so the division needs this guard.
        const double mean = worker.waits > 0 ? worker.wait_total / static_cast<double>(worker.waits) : 0;
        role.seen.push_back({id, worker.items, worker.waits, mean, worker.wait_max});
        role.wait_count += worker.waits;
        wait_total += worker.wait_total;
        role.wait_max_ms = std::max(role.wait_max_ms, worker.wait_max);
    }
    // The map's order is unspecified; sorting by id makes the output the same from run to run.
    std::sort(role.seen.begin(), role.seen.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    // Weighted by waits, not a mean of the workers' means: one wait of 100 ms and three waits
    // totalling 60 ms give 160 / 4 = 40 ms, where the two means would give 60.
    role.wait_mean_ms = role.wait_count > 0 ? wait_total / static_cast<double>(role.wait_count) : 0;
    // With no worker seen there is nothing for minmax_element to point at, and both figures stay
    // 0.
    if (!role.seen.empty()) {
        const auto [fewest, most] =
            std::minmax_element(role.seen.begin(), role.seen.end(),
                                [](const auto &a, const auto &b) { return a.items < b.items; });
        role.items_min = fewest->items;
        role.items_max = most->items;
    }
    // With 4 workers configured and 3 seen, the fourth has no items, so the minimum is 0 whatever
    // the others did.
    if (role.workers > role.seen.size()) {
        role.items_min = 0;  // some workers never got an item
    }
    return role;
}

StatsReport StatsCollector::finish(bool cut_short) const
{
    StatsReport report;
    report.config = config_;
    report.cut_short = cut_short;
    report.items = items_;
    // Without any event the end is 0, as is the start, so the duration is 0 and the figures
    // divided by it below need their guards.
    const int64_t end = last_time_.value_or(0);
    report.duration_ms = time_between(start_time_, end);
    // A run of 0 ms has no rate, so the field stays empty and the formatters leave it out or print
    // null. Otherwise 50 items in 2000 ms give 25 per second.
    if (report.duration_ms > 0) {
        report.items_per_second =
            static_cast<double>(items_) * 1000.0 / static_cast<double>(report.duration_ms);
    }
    // The count is 0 from the start to the first buffer line, and holds
    // after the last one to the end.
    report.ms_at_count = ms_at_count_;
    // Works on the report's copy, so finish() can stay const and be called again. Without a buffer
    // line the whole run goes to count 0, and the next line then adds 0.
    add_time(report.ms_at_count[0], time_between(start_time_, first_buffer_time_.value_or(end)));
    add_time(report.ms_at_count[static_cast<std::size_t>(count_)], time_between(last_buffer_time_.value_or(end), end));
    // Entry 0 exists from the start, so the size is at least 1 and this cannot drop below 0.
    report.highest_count = static_cast<int32_t>(report.ms_at_count.size() - 1);
    report.capacity = config_ ? config_->buffer_size : report.highest_count;
    double weighted = 0;
    for (std::size_t count = 0; count < report.ms_at_count.size(); ++count) {
        weighted += static_cast<double>(count) * static_cast<double>(report.ms_at_count[count]);
    }
    // Each count weighs as much as the time it held: 100 ms at 0 and 300 ms at 2 give 600 / 400 =
    // 1.5.
    report.mean_count = report.duration_ms > 0 ? weighted / static_cast<double>(report.duration_ms) : 0;
    report.ms_empty = report.ms_at_count[0];
    // With a capacity of 10 and a highest count of 7 the buffer was never full, so the last entry
    // must not be taken. Without the numbers the capacity is the highest count, and this is the
    // time spent there.
    report.ms_full = report.highest_count == report.capacity ? report.ms_at_count.back() : 0;
    // Takes a pointer to member, so one lambda reads either role's number; an empty result makes
    // summarise() use the workers seen.
    const auto configured = [&](int32_t RunConfig::*field) -> std::optional<uint64_t> {
        return config_ ? std::optional<uint64_t>(static_cast<uint64_t>((*config_).*field)) : std::nullopt;
    };
    // An empty Worker is passed because unseen waits are gathered for consumers alone.
    report.producers = summarise(producers_, Worker{}, configured(&RunConfig::num_producers));
    report.consumers = summarise(consumers_, unseen_consumers_, configured(&RunConfig::num_consumers));
    report.producers.overtakes = overtakes_.producers();
    report.consumers.overtakes = overtakes_.consumers();
    // Simulated whenever the numbers are given: two heap steps an item,
    // less work than reading the item's four lines (BENCHMARKS.md, "The
    // ideal run", has what it costs).
    if (config_ && !cut_short) {
        report.ideal = ideal_figures(*config_, report.duration_ms, report.items_per_second);
    }
    return report;
}

// ---- output -----------------------------------------------------------------

namespace {

// A mean of waits, never shown above their longest: waits near 2^63 ms
// have a mean that, as a double, rounds up past it.
std::string mean_text(double mean_ms, int64_t max_ms, int decimals)
{
    // Prints the maximum as an integer followed by a zero fraction, which avoids the rounding of a
    // double: mean and maximum 250 with one decimal give "250.0". The fraction is a 0 padded to
    // the given number of decimals, which has to be at least 1.
    if (mean_ms >= static_cast<double>(max_ms)) {
        return format("%" PRId64 ".%0*d", max_ms, decimals, 0);
    }
    return format("%.*f", decimals, mean_ms);
}

double percent(int64_t part, int64_t whole)
{
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

// Rows of the occupancy histogram: one per count when there are few, else
// ranges of counts, so that the table stays short.
struct HistogramRow {
    int32_t low;
    int32_t high;
    int64_t ms;
};

std::vector<HistogramRow> histogram_rows(const std::vector<int64_t> &ms_at_count)
{
    constexpr std::size_t most_rows = 16;
    const std::size_t counts = ms_at_count.size();
    // Rounds up so that there are at most 16 rows: 16 counts give a width of 1, 17 give 2 and 9
    // rows, 40 give 3 and 14 rows.
    const std::size_t width = (counts + most_rows - 1) / most_rows;
    std::vector<HistogramRow> rows;
    for (std::size_t low = 0; low < counts; low += width) {
        // The last row may be narrower than the rest: with 40 counts and a width of 3 it covers 39
        // alone.
        const std::size_t high = std::min(counts, low + width) - 1;
        int64_t ms = 0;
        for (std::size_t count = low; count <= high; ++count) {
            ms += ms_at_count[count];
        }
        rows.push_back({static_cast<int32_t>(low), static_cast<int32_t>(high), ms});
    }
    return rows;
}

std::string config_text(const StatsReport &report)
{
    if (!report.config) {
        return "run         numbers not given (pass the six numbers for capacity, ids and start delays)\n";
    }
    const RunConfig &c = *report.config;
    return format("run         buffsize %d, producers %d, consumers %d, items %d, delays %d/%d ms\n",
                  c.buffer_size, c.num_producers, c.num_consumers, c.num_items, c.max_producer_delay,
                  c.max_consumer_delay);
}

std::string role_text(const char *name, const RoleSummary &role, const char *waits_for)
{
    // The unsigned difference cannot wrap, since summarise() leaves the fewest no larger than the
    // most.
    std::string text = format("%-11s %s; items each %" PRIu64 " to %" PRIu64 ", spread (most - fewest) %" PRIu64 "\n",
                              name, counted(role.workers, "worker", "workers").c_str(), role.items_min,
                              role.items_max, role.items_max - role.items_min);
    text += format("            waiting %s: mean %s ms, max %" PRId64 " ms\n", waits_for,
                   mean_text(role.wait_mean_ms, role.wait_max_ms, 1).c_str(), role.wait_max_ms);
    text += format_overtakes_text(role.overtakes, role.workers);
    // Beyond this many workers the table is replaced by one line giving their number; the role's
    // figures above still cover them.
    constexpr std::size_t most_listed = 16;
    if (role.seen.size() > most_listed) {
        return text + format("            (%s seen; --json lists each)\n",
                             counted(role.seen.size(), "worker", "workers").c_str());
    }
    text += "              id    items  mean wait   max wait\n";
    for (const auto &worker : role.seen) {
        text += format("            %4d %8" PRIu64 " %7s ms %7" PRId64 " ms\n", worker.id, worker.items,
                       mean_text(worker.wait_mean_ms, worker.wait_max_ms, 1).c_str(), worker.wait_max_ms);
    }
    return text;
}

}  // namespace

// Works from the finished report alone, so the same report can also go to format_stats_json().
// Fields that are empty drop out of the text rather than print as 0.
std::string format_stats_text(const StatsReport &report)
{
    std::string text = config_text(report);
    if (report.cut_short) {
        text += "trace       cut short: the run so far; what was going on ends at its last line\n";
    }
    text += format("duration    %" PRId64 " ms (times are the trace's whole ms: a wait under 1 ms is 0)\n",
                   report.duration_ms);
    text += format("items       %" PRIu64, report.items);
    text +=
        report.items_per_second ? format(", %.1f per second\n", *report.items_per_second) : std::string("\n");
    if (report.ideal) {
        text += format_ideal_text(*report.ideal);
    }
    text += format("buffer      mean count %.2f of %s %d\n", report.mean_count,
                   report.config ? "capacity" : "highest count", report.capacity);
    text += format("            full %.1f%% of the time (%" PRId64 " ms), empty %.1f%% (%" PRId64 " ms)\n",
                   percent(report.ms_full, report.duration_ms), report.ms_full,
                   percent(report.ms_empty, report.duration_ms), report.ms_empty);
    text += "            count      share of time\n";
    for (const auto &row : histogram_rows(report.ms_at_count)) {
        const double share = percent(row.ms, report.duration_ms);
        const std::string counts =
            row.low == row.high ? format("%d", row.low) : format("%d-%d", row.low, row.high);
        // One mark for each 2.5%, rounded to the nearest: 100% gives 40 marks, 12% gives 5, and a
        // share below 1.25% gives none though its percentage is still printed.
        text += format("            %-9s %5.1f%% %s\n", counts.c_str(), share,
                       std::string(static_cast<std::size_t>(std::lround(share / 2.5)), '#').c_str());
    }
    text += role_text("producers", report.producers, "for room");
    text += role_text("consumers", report.consumers, "for an item");
    return text;
}

namespace {

std::string json_number(double value)
{
    return format("%.3f", value);
}

std::string json_role(const RoleSummary &role)
{
    // Leaves the object open; the overtakes and the list of workers are appended to it, and the
    // return closes both the list and the object.
    std::string text =
        format("{\"workers\": %" PRIu64 ", \"items_min\": %" PRIu64 ", \"items_max\": %" PRIu64
               ", \"items_spread\": %" PRIu64 ", \"wait_count\": %" PRIu64
               ", \"wait_mean_ms\": %s, \"wait_max_ms\": %" PRId64,
               role.workers, role.items_min, role.items_max, role.items_max - role.items_min, role.wait_count,
               mean_text(role.wait_mean_ms, role.wait_max_ms, 3).c_str(), role.wait_max_ms);
    text += format_overtakes_json(role.overtakes) + ", \"per_worker\": [";
    // Lists every worker seen, however many, unlike the text output with its limit.
    for (std::size_t i = 0; i < role.seen.size(); ++i) {
        const auto &w = role.seen[i];
        text += format("%s{\"id\": %d, \"items\": %" PRIu64 ", \"wait_count\": %" PRIu64
                       ", \"wait_mean_ms\": %s, "
                       "\"wait_max_ms\": %" PRId64 "}",
                       i == 0 ? "" : ", ", w.id, w.items, w.waits,
                       mean_text(w.wait_mean_ms, w.wait_max_ms, 3).c_str(), w.wait_max_ms);
    }
    return text + "]}";
}

}  // namespace

// Builds one object on a single line, ending in a newline. Keys stay present when a value is
// unknown and hold null instead, so a reader can count on finding them.
std::string format_stats_json(const StatsReport &report)
{
    std::string text = "{\"config\": ";
    if (report.config) {
        const RunConfig &c = *report.config;
        text += format(
            "{\"buffsize\": %d, \"producers\": %d, \"consumers\": %d, \"items\": %d, "
            "\"producer_delay_ms\": %d, \"consumer_delay_ms\": %d}",
            c.buffer_size, c.num_producers, c.num_consumers, c.num_items, c.max_producer_delay,
            c.max_consumer_delay);
    } else {
        text += "null";
    }
    text += format(", \"cut_short\": %s", report.cut_short ? "true" : "false");
    // The temporary string behind c_str() lives until the end of this statement, so the pointer
    // must not be kept beyond the call.
    text += format(", \"items\": %" PRIu64 ", \"duration_ms\": %" PRId64 ", \"items_per_second\": %s",
                   report.items, report.duration_ms,
                   report.items_per_second ? json_number(*report.items_per_second).c_str() : "null");
    // Without the numbers the capacity is not known: null, and the highest
    // count seen stands on its own.
    text += report.ideal ? format_ideal_json(*report.ideal)
                         : std::string(", \"ideal_duration_ms\": null, \"ratio_to_ideal\": null, \"bound\": null");
    // The capacity is passed as text because it has to be either a number or null. The braces
    // opened here are closed after the loop.
    text += format(
        ", \"buffer\": {\"capacity\": %s, \"highest_count\": %d, \"mean_count\": %s, "
        "\"ms_full\": %" PRId64 ", \"ms_empty\": %" PRId64 ", \"ms_at_count\": [",
        report.config ? std::to_string(report.capacity).c_str() : "null", report.highest_count,
        json_number(report.mean_count).c_str(), report.ms_full, report.ms_empty);
    // The position in the array is the count itself, so entries of 0 ms are written too.
    for (std::size_t count = 0; count < report.ms_at_count.size(); ++count) {
        text += format("%s%" PRId64, count == 0 ? "" : ", ", report.ms_at_count[count]);
    }
    text += "]}, \"producers\": " + json_role(report.producers);
    text += ", \"consumers\": " + json_role(report.consumers) + "}\n";
    return text;
}

}  // namespace pellmar::trace
