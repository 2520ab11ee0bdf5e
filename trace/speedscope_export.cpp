// SPDX-License-Identifier: MIT
#include "trace/speedscope_export.h"

#include "trace/trace_export.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace pellmar::trace {

namespace {

// The frames, in the order of StretchKind: a frame's index is its kind's.
constexpr std::array all_kinds{StretchKind::making_item, StretchKind::waiting_for_room,
                               StretchKind::start_delay, StretchKind::waiting_for_item,
                               StretchKind::using_item};

std::string frames()
{
    std::string text = "[";
    for (const StretchKind kind : all_kinds) {
        text += text.size() > 1 ? ", " : "";
        text += "{\"name\": \"" + std::string(stretch_kind_name(kind)) + "\"}";
    }
    return text + "]";
}

// Text is handed to the stream in blocks of about this size.
constexpr std::size_t flush_size = 1 << 16;

void append_event(std::string &text, bool first, char type, StretchKind kind, int64_t at)
{
    text += first ? "\n{\"type\": \"" : ",\n{\"type\": \"";
    text += type;
    text +=
        "\", \"frame\": " + std::to_string(static_cast<int>(kind)) + ", \"at\": " + std::to_string(at) + "}";
}

}  // namespace

SpeedscopeExporter::SpeedscopeExporter(std::FILE *out, std::optional<RunConfig> config, TimeWindow window,
                                       int spool_fd, std::string spool_name, std::size_t block_slices)
    : out_(out), config_(config), window_(window), spool_(spool_fd, std::move(spool_name), block_slices)
{
}

void SpeedscopeExporter::add(const TraceEvent &event)
{
    last_time_ms_ = std::max(last_time_ms_, event.time);
    first_time_ms_ = std::min(first_time_ms_, event.time);
}

// Zero-length stretches, and those wholly outside the window, are left out;
// the others are cut at the window's edges, as in the Trace Event export.
// Every worker of the trace has its profile, empty when the window holds
// nothing of it, as the Trace Event export names every worker's thread (and
// a viewer is never handed a file without a profile).
void SpeedscopeExporter::add(const Stretch &stretch)
{
    const WorkerKey key{!is_producer_stretch(stretch.kind), stretch.id};
    auto found = workers_.find(key);
    if (found == workers_.end()) {
        found = workers_.emplace(key, Worker{spool_.open_chain(), stretch.workers, INT64_MIN}).first;
    }
    int64_t start_ms = stretch.start_ms;
    int64_t end_ms = stretch.end_ms;
    if (!clip_to_window(window_, start_ms, end_ms)) {
        return;
    }
    Worker &worker = found->second;
    worker.last_end_ms = std::max(worker.last_end_ms, end_ms);
    spool_.append(worker.chain, {start_ms, end_ms, stretch.kind});
}

// The profile's end is known before its events are written: the clamped
// times never pass the latest end of a slice.
MaybeFailure SpeedscopeExporter::write_profile(const WorkerKey &key, const Worker &worker, std::string &text)
{
    // A run starts at 0, or at its earliest line when the clock was set back
    // before that: times below 0 are kept, not clamped to 0.
    const int64_t start = window_.from_ms.value_or(first_time_ms_);
    const int64_t end = std::max({start, worker.last_end_ms, window_.to_ms.value_or(last_time_ms_)});
    text += "{\"type\": \"evented\", \"name\": \"" + worker_name(!key.first, key.second, worker.workers) +
            "\", \"unit\": \"milliseconds\", \"startValue\": " + std::to_string(start) +
            ", \"endValue\": " + std::to_string(end) + ", \"events\": [";
    int64_t at = start;
    bool first = true;
    auto failed = spool_.for_each(worker.chain, [&](const Slice &slice) {
        at = std::max(at, slice.start_ms);
        append_event(text, first, 'O', slice.kind, at);
        first = false;
        at = std::max(at, slice.end_ms);
        append_event(text, false, 'C', slice.kind, at);
        if (text.size() >= flush_size) {
            flush(text);
        }
    });
    text += "]}";
    return failed;
}

MaybeFailure SpeedscopeExporter::finish(bool cut_short)
{
    if (auto failed = spool_.write_failure()) {
        return failed;
    }
    std::string text = "{\"$schema\": \"https://www.speedscope.app/file-format-schema.json\", \"name\": \"" +
                       run_name(config_) + (cut_short ? ", cut short" : "") +
                       "\", \"exporter\": \"pellmar-trace\", \"activeProfileIndex\": 0,\n" +
                       "\"shared\": {\"frames\": " + frames() + "},\n\"profiles\": [";
    text.reserve(flush_size + 512);
    bool first = true;
    for (const auto &[key, worker] : workers_) {
        text += first ? "\n" : ",\n";
        first = false;
        if (auto failed = write_profile(key, worker, text)) {
            return failed;
        }
    }
    text += "\n]}\n";
    flush(text);
    return std::nullopt;
}

void SpeedscopeExporter::flush(std::string &text) const
{
    std::fwrite(text.data(), 1, text.size(), out_);
    text.clear();
}

}  // namespace pellmar::trace
