// SPDX-License-Identifier: MIT
// Checking a test-pellmar trace, line by line.
//
// The checker streams: it keeps one state per worker seen and the buffer's
// count, never the lines themselves.
#ifndef PELLMAR_TRACE_TRACE_CHECK_H
#define PELLMAR_TRACE_TRACE_CHECK_H

#include "trace/line_splitter.h"
#include "trace/trace_line.h"
#include "trace/worker_timeline.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>

namespace pellmar::trace {

// The longest line the checker reads: the longest the grammar allows. A
// longer one is refused as soon as it passes this, so that an endless line
// (/dev/zero) ends the reading.
inline constexpr std::size_t max_trace_line_length = common::longest_trace_line();

struct Verdict {
    bool ok = true;
    // Lines read: the checker stops at a violation, so a violation found at
    // a line is at the last line read.
    uint64_t lines_read = 0;
    bool at_end = false;       // found at the end of the trace, not at a line
    std::string line;          // that line's text, empty for end-of-trace findings
    std::string reason;        // what is wrong
    std::array<uint64_t, event_kind_count> lines_of_kind{};  // indexed by EventKind
    uint64_t producers_seen = 0;
    uint64_t consumers_seen = 0;
    // A trace that may stop early (see TraceChecker): `cut_short` when it
    // does, and the text of a last line without its line feed, which is
    // left out (`last_line_dropped`).
    bool cut_short = false;
    bool last_line_dropped = false;
    std::string dropped_line;
};

class TraceChecker {
public:
    // Without a configuration, checks what the trace alone shows; with one,
    // also ids, capacity, the number of items and the time lower bounds.
    // With `may_stop_early`, the trace may be the beginning of a run (one
    // interrupted, or still going): every rule that such a beginning keeps
    // is checked, none of those that only the end of a run can meet, and a
    // last line without its line feed is left out rather than refused.
    explicit TraceChecker(std::optional<RunConfig> config = std::nullopt, bool may_stop_early = false);

    // Checks the next line. Returns false when it is not the next event of
    // the run: once a violation has been found (later lines are then
    // ignored), and for a last line left out. After a true result,
    // last_event() is the line's event and stretches() what it ended.
    bool feed(const Line &line);
    bool feed(std::string_view text) { return feed(Line{text, false, true}); }

    const TraceEvent &last_event() const { return last_event_; }
    std::span<const Stretch> stretches() const { return timeline_.stretches(); }

    // Checks what must hold at the end of the trace.
    Verdict finish();

    // After a valid finish(): hands on_stretch the stretches that only the
    // end of the trace tells (see WorkerTimeline::close).
    template <typename OnStretch>
    void close(OnStretch &&on_stretch) const
    {
        timeline_.close(may_stop_early_, on_stretch);
    }

private:
    bool check_event(const TraceEvent &event);
    bool check_id(const TraceEvent &event);
    bool check_item_count(const TraceEvent &event);
    bool check_time_bound(const TraceEvent &event);
    bool check_buffer_step(const TraceEvent &event);
    bool check_worker(const TraceEvent &event);
    bool take_unterminated(const Line &line);
    std::optional<std::string> end_violation() const;
    bool fail(std::string reason);
    void fail_at_end(std::string reason);

    std::optional<RunConfig> config_;
    bool may_stop_early_;
    Verdict verdict_;
    std::string_view current_line_;  // the line being fed; valid during feed only
    TraceEvent last_event_{};
    int32_t count_ = 0;
    std::optional<int64_t> last_buffer_time_;
    WorkerTimeline timeline_;
};

// The verbs take a checked trace as a sink: an object with add(const
// TraceEvent &) and add(const Stretch &). For each line that is the run's
// next event, its sink gets the stretches the line ended, then the event;
// after a valid end, the stretches that only the end tells.

// Feeds one line; returns what checker.feed returned.
template <typename Sink>
bool feed_line(TraceChecker &checker, const Line &line, Sink &sink)
{
    if (!checker.feed(line)) {
        return false;
    }
    for (const Stretch &stretch : checker.stretches()) {
        sink.add(stretch);
    }
    sink.add(checker.last_event());
    return true;
}

template <typename Sink>
Verdict finish_lines(TraceChecker &checker, Sink &sink)
{
    Verdict verdict = checker.finish();
    if (verdict.ok) {
        checker.close([&](const Stretch &stretch) { sink.add(stretch); });
    }
    return verdict;
}

// A sink that takes nothing.
struct NoSink {
    void add(const TraceEvent &) {}
    void add(const Stretch &) {}
};

// Checks a whole trace held in memory, feeding `sink`.
template <typename Sink>
Verdict read_trace(std::string_view text, const std::optional<RunConfig> &config, bool may_stop_early,
                   Sink &&sink)
{
    TraceChecker checker(config, may_stop_early);
    LineSplitter splitter(max_trace_line_length);
    const auto feed = [&](const Line &line) { return feed_line(checker, line, sink); };
    if (splitter.push(text, feed)) {
        splitter.finish(feed);
    }
    return finish_lines(checker, sink);
}

// Checks a whole trace held in memory.
Verdict check_trace(std::string_view text, std::optional<RunConfig> config = std::nullopt,
                    bool may_stop_early = false);

// common::escaped, cut after `limit` bytes: the trace's line as a verdict shows it.
std::string printable(std::string_view text, std::size_t limit = 120);

// "line 12: <reason>: <the line>", the line made printable and cut to a
// readable length; "line 12: <reason>" when there is no line to show.
std::string describe(const Verdict &verdict);

}  // namespace pellmar::trace

#endif
