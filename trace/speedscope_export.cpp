// SPDX-License-Identifier: MIT
#include "trace/speedscope_export.h"

#include "trace/trace_export.h"

#include <algorithm>
#include <array>

namespace pellmar_trace {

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

void append_event(std::string &text, char type, StretchKind kind, int64_t at)
{
    text += text.back() == '[' ? "" : ",";
    text += "\n{\"type\": \"";
    text += type;
    text +=
        "\", \"frame\": " + std::to_string(static_cast<int>(kind)) + ", \"at\": " + std::to_string(at) + "}";
}

}  // namespace

SpeedscopeExporter::SpeedscopeExporter(std::FILE *out, std::optional<RunConfig> config, TimeWindow window)
    : out_(out), config_(config), window_(window)
{
}

void SpeedscopeExporter::add(const TraceEvent &event)
{
    last_time_ms_ = std::max(last_time_ms_, event.time);
}

// Zero-length stretches, and those wholly outside the window, are left out;
// the others are cut at the window's edges, as in the Trace Event export.
void SpeedscopeExporter::add(const Stretch &stretch)
{
    int64_t start_ms = stretch.start_ms;
    int64_t end_ms = stretch.end_ms;
    if (window_.from_ms) {
        start_ms = std::max(start_ms, *window_.from_ms);
    }
    if (window_.to_ms) {
        end_ms = std::min(end_ms, *window_.to_ms);
    }
    if (end_ms <= start_ms) {
        return;
    }
    workers_[{!is_producer_stretch(stretch.kind), stretch.id}].push_back({start_ms, end_ms, stretch.kind});
    ++slices_kept_;
}

std::string SpeedscopeExporter::profile(const WorkerKey &worker, const std::vector<Slice> &slices) const
{
    const int64_t start = window_.from_ms.value_or(0);
    int64_t at = start;
    std::string events = "[";
    for (const Slice &slice : slices) {
        at = std::max(at, slice.start_ms);
        append_event(events, 'O', slice.kind, at);
        at = std::max(at, slice.end_ms);
        append_event(events, 'C', slice.kind, at);
    }
    const int64_t end = std::max(at, window_.to_ms.value_or(last_time_ms_));
    return "{\"type\": \"evented\", \"name\": \"" + std::string(worker.first ? "consumer " : "producer ") +
           std::to_string(worker.second) +
           "\", \"unit\": \"milliseconds\", \"startValue\": " + std::to_string(start) +
           ", \"endValue\": " + std::to_string(end) + ", \"events\": " + events + "]}";
}

void SpeedscopeExporter::finish(bool cut_short)
{
    std::string text = "{\"$schema\": \"https://www.speedscope.app/file-format-schema.json\", \"name\": \"" +
                       run_name(config_) + (cut_short ? ", cut short" : "") +
                       "\", \"exporter\": \"pellmar-trace\", \"activeProfileIndex\": 0,\n" +
                       "\"shared\": {\"frames\": " + frames() + "},\n\"profiles\": [";
    bool first = true;
    for (const auto &[worker, slices] : workers_) {
        text += first ? "\n" : ",\n";
        first = false;
        text += profile(worker, slices);
        std::fwrite(text.data(), 1, text.size(), out_);
        text.clear();
    }
    text += "\n]}\n";
    std::fwrite(text.data(), 1, text.size(), out_);
}

}  // namespace pellmar_trace
