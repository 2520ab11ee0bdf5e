// SPDX-License-Identifier: MIT
#include "trace/progress_line.h"

#include "trace/text_format.h"

#include <cmath>

namespace pellmar::trace {

// Keeps the running totals of a trace and turns them into one line of status text. A Progress
// starts from the run's configuration, or from zeros without one, and add() then moves it on event
// by event. It leaves elapsed_s alone, so the caller must set that before formatting.
Progress Progress::of_run(const std::optional<RunConfig> &config)
{
    Progress progress;
    if (config) {
        progress.items = static_cast<uint64_t>(config->num_items);
        progress.capacity = config->buffer_size;
    }
    return progress;
}

void Progress::add(const TraceEvent &event)
{
    consumed += event.kind == EventKind::consumed ? 1 : 0;
    // Other kinds leave the last known count standing.
    if (is_buffer_kind(event.kind)) {
        count = event.count;
    }
}

std::string format_elapsed(double seconds)
{
    if (seconds < 60) {
        return format("%.1f s", seconds);
    }
    // Rounded down, so 62.9 s reads 1:02.
    const auto whole = static_cast<long long>(std::floor(seconds));
    if (whole < 3600) {
        return format("%lld:%02lld", whole / 60, whole % 60);
    }
    // 3723 s gives 1, 62 % 60 = 2 and 3: "1:02:03".
    return format("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}

std::string format_progress(const Progress &progress, std::size_t width)
{
    // Without a known item total the share is 0, not a division by zero.
    const double share = progress.items == 0 ? 0
                                             : 100.0 * static_cast<double>(progress.consumed) /
                                                   static_cast<double>(progress.items);
    const double rate =
        progress.elapsed_s > 0 ? static_cast<double>(progress.consumed) / progress.elapsed_s : 0;
    std::string line = progress.buffering.empty() ? std::string() : std::string(progress.buffering) + "  ";
    line += format("consumed %llu/%llu items  %.1f%%  elapsed %s  %.0f items/s  buffer %d/%d",
                   static_cast<unsigned long long>(progress.consumed),
                   static_cast<unsigned long long>(progress.items), share,
                   format_elapsed(progress.elapsed_s).c_str(), rate, progress.count, progress.capacity);
    if (width > 0 && line.size() > width) {
        // Whole fields, else whole words: a number cut short reads as
        // another number.
        std::size_t cut = line.rfind("  ", width);
        // The gap may start at `width` itself: if "6.2%" ends at 31 characters, width 31 keeps it
        // and 30 drops it. A cut at 0 would empty the line.
        if (cut == std::string::npos || cut == 0) {
            cut = line.rfind(' ', width);
        }
        line.resize(cut == std::string::npos || cut == 0 ? width : cut);
    }
    return line;
}

}  // namespace pellmar::trace
