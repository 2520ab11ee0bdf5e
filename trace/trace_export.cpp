// SPDX-License-Identifier: MIT
#include "trace/trace_export.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

namespace pellmar::trace {

namespace {

// Text is handed to the stream in blocks of about this size.
constexpr std::size_t flush_size = 1 << 16;

// Trace Event times are microseconds; the trace's are milliseconds. A time
// or a length too large for 64 bits of microseconds (only a hand-made trace
// has one) is written as the nearest that fits.
constexpr int64_t us_per_ms = 1000;

int64_t micros(int64_t ms)
{
    int64_t us = 0;
    if (__builtin_mul_overflow(ms, us_per_ms, &us)) {
        return ms < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return us;
}

// The length of a stretch, `to_ms` after `from_ms`.
int64_t micros_between(int64_t from_ms, int64_t to_ms)
{
    int64_t ms = 0;
    if (__builtin_sub_overflow(to_ms, from_ms, &ms)) {
        return std::numeric_limits<int64_t>::max();
    }
    return micros(ms);
}

// The run is one process; its number only has to be the same everywhere.
constexpr const char *pid = "1";

template <typename Int>
void append_number(std::string &text, Int value)
{
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, end);
}

// Without the numbers, the roles' sizes are not known while the workers
// are named: consumers sort after every possible producer id.
constexpr uint64_t consumers_sort_from = uint64_t{1} << 31;

// A worker's first stretch: it is named when that comes.
bool is_first_stretch(const Stretch &stretch)
{
    return stretch.kind == StretchKind::start_delay ||
           (stretch.kind == StretchKind::making_item && stretch.item == 1);
}

}  // namespace

std::string run_name(const std::optional<RunConfig> &config)
{
    if (!config) {
        return "test-pellmar run";
    }
    return "test-pellmar " + common::run_numbers_text(*config);
}

TraceExporter::TraceExporter(std::FILE *out, std::optional<RunConfig> config, TimeWindow window)
    : out_(out), config_(config), window_(window)
{
    pending_.reserve(flush_size + 512);
    begin();
}

void TraceExporter::begin()
{
    pending_ += "{\"traceEvents\": [\n";
    open_event('M', std::nullopt, "process_name");
    pending_ += ",\"args\":{\"name\":\"" + run_name(config_) + "\"}}";
}

void TraceExporter::add(const TraceEvent &event)
{
    last_time_ms_ = std::max(last_time_ms_, event.time);
    if (is_buffer_kind(event.kind)) {
        add_counter(event);
    }
    flush_if_full();
}

void TraceExporter::add(const Stretch &stretch)
{
    const bool producer = is_producer_stretch(stretch.kind);
    if (is_first_stretch(stretch)) {
        const auto id = static_cast<uint64_t>(stretch.id);
        const uint64_t consumers_from =
            config_ ? static_cast<uint64_t>(config_->num_producers) : consumers_sort_from;
        write_thread_names(producer, stretch, producer ? id : consumers_from + id);
    }
    const uint64_t tid = producer ? producer_tid(stretch.id) : consumer_tid(stretch.id);
    write_stretch(tid, stretch, stretch.start_ms, stretch.end_ms);
    flush_if_full();
}

// Buffer lines come in time order, so the window's counter is: the count
// in force when the window opens, then every line inside it.
void TraceExporter::add_counter(const TraceEvent &event)
{
    if (window_.from_ms && event.time < *window_.from_ms) {
        count_ = event.count;
        return;
    }
    if (window_.to_ms && event.time > *window_.to_ms) {
        return;
    }
    if (window_.from_ms && !counter_started_) {
        write_counter(*window_.from_ms, count_);
        counter_started_ = true;
    }
    count_ = event.count;
    write_counter(event.time, event.count);
}

void TraceExporter::finish(bool cut_short)
{
    if (window_.from_ms && !counter_started_ && (!window_.to_ms || *window_.from_ms <= *window_.to_ms)) {
        write_counter(*window_.from_ms, count_);
    }
    pending_ += "\n],\n";
    if (cut_short) {
        pending_ += "\"otherData\": {\"cut_short\": true},\n";
    }
    pending_ += "\"displayTimeUnit\": \"ms\"}\n";
    flush();
}

void TraceExporter::write_counter(int64_t time_ms, int32_t count)
{
    open_event('C', std::nullopt, "buffer");
    pending_ += ",\"ts\":";
    append_number(pending_, micros(time_ms));
    pending_ += ",\"args\":{\"count\":";
    append_number(pending_, count);
    pending_ += "}}";
}

// Zero-length stretches, and those wholly outside the window, are left out;
// the others are cut at the window's edges.
// Each slice of an item carries the worker's item number in its args:
// speedscope takes a slice's name and args together for its frame, and
// would merge back-to-back slices of one name into one bar; Perfetto still
// groups them by name, and shows the item among the slice's details.
void TraceExporter::write_stretch(uint64_t tid, const Stretch &stretch, int64_t start_ms, int64_t end_ms)
{
    if (!clip_to_window(window_, start_ms, end_ms)) {
        return;
    }
    open_event('X', tid, stretch_kind_name(stretch.kind).data());
    pending_ += ",\"ts\":";
    append_number(pending_, micros(start_ms));
    pending_ += ",\"dur\":";
    append_number(pending_, micros_between(start_ms, end_ms));
    if (stretch.item > 0) {
        pending_ += ",\"args\":{\"item\":";
        append_number(pending_, stretch.item);
        pending_ += '}';
    }
    pending_ += '}';
}

// A worker is named with its first stretch; workers the trace never shows
// share one thread, named for their ids ("consumers 3-9").
void TraceExporter::write_thread_names(bool producer, const Stretch &first, uint64_t sort_index)
{
    const int32_t id = first.id;
    const uint64_t tid = producer ? producer_tid(id) : consumer_tid(id);
    const auto metadata = [&](const char *name, const char *key) {
        open_event('M', tid, name);
        pending_ += ",\"args\":{\"";
        pending_ += key;
        pending_ += "\":";
    };
    metadata("thread_name", "name");
    pending_ += '"';
    pending_ += worker_name(producer, id, first.workers);
    pending_ += "\"}}";
    metadata("thread_sort_index", "sort_index");
    append_number(pending_, sort_index);
    pending_ += "}}";
    flush_if_full();
}

// Thread numbers: with the numbers, producers 1..P then consumers; without
// them, before the roles' sizes are known, the two roles interleave.
uint64_t TraceExporter::producer_tid(int32_t id) const
{
    const auto index = static_cast<uint64_t>(id);
    return config_ ? 1 + index : 2 * index + 1;
}

uint64_t TraceExporter::consumer_tid(int32_t id) const
{
    const auto index = static_cast<uint64_t>(id);
    return config_ ? 1 + static_cast<uint64_t>(config_->num_producers) + index : 2 * index + 2;
}

// Begins an event: `{"ph":"X","pid":1,"tid":3,"name":"making item"`, the
// thread left out for the process's own events.
void TraceExporter::open_event(char phase, std::optional<uint64_t> tid, const char *name)
{
    start_event();
    pending_ += "{\"ph\":\"";
    pending_ += phase;
    pending_ += "\",\"pid\":";
    pending_ += pid;
    if (tid) {
        pending_ += ",\"tid\":";
        append_number(pending_, *tid);
    }
    pending_ += ",\"name\":\"";
    pending_ += name;
    pending_ += '"';
}

void TraceExporter::start_event()
{
    if (!first_event_) {
        pending_ += ",\n";
    }
    first_event_ = false;
}

void TraceExporter::flush_if_full()
{
    if (pending_.size() >= flush_size) {
        flush();
    }
}

void TraceExporter::flush()
{
    std::fwrite(pending_.data(), 1, pending_.size(), out_);
    pending_.clear();
}

}  // namespace pellmar::trace
