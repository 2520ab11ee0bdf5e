// SPDX-License-Identifier: MIT
// Checking a test-pellmar trace, line by line.
//
// The checker streams: it keeps one state per worker seen and the buffer's
// count, never the lines themselves.
#ifndef PELLMAR_TRACE_TRACE_CHECK_H
#define PELLMAR_TRACE_TRACE_CHECK_H

#include "trace/line_splitter.h"
#include "trace/trace_line.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pellmar_trace {

// The longest line the checker reads; a trace line is under 100 bytes.
inline constexpr std::size_t max_trace_line_length = 1024;

struct Verdict {
    bool ok = true;
    uint64_t line_number = 0;  // of the first violation, from 1; else the number of lines
    bool at_end = false;       // found at the end of the trace, not at a line
    std::string line;          // that line's text, empty for end-of-trace findings
    std::string reason;        // what is wrong
    std::array<uint64_t, event_kind_count> lines_of_kind{};  // indexed by EventKind
    uint64_t producers_seen = 0;
    uint64_t consumers_seen = 0;
};

class TraceChecker {
public:
    // Without a configuration, checks what the trace alone shows; with one,
    // also ids, capacity, the number of items and the time lower bounds.
    explicit TraceChecker(std::optional<RunConfig> config = std::nullopt);

    // Checks the next line. Returns false once a violation has been found;
    // later lines are then ignored. After a true result, last_event() is
    // the line's event.
    bool feed(const Line &line);
    bool feed(std::string_view text) { return feed(Line{text, false, true}); }

    const TraceEvent &last_event() const { return last_event_; }

    // Checks what must hold at the end of a complete trace.
    Verdict finish();

private:
    enum class WorkerState : uint8_t { idle, holding };

    bool check_event(const TraceEvent &event);
    bool check_id(const TraceEvent &event);
    bool check_time_bound(const TraceEvent &event);
    bool check_buffer_step(const TraceEvent &event);
    bool check_alternation(const TraceEvent &event);
    bool fail(std::string reason);
    void fail_at_end(std::string reason);

    std::optional<RunConfig> config_;
    Verdict verdict_;
    std::string_view current_line_;  // the line being fed; valid during feed only
    TraceEvent last_event_{};
    int32_t count_ = 0;
    std::optional<int64_t> last_buffer_time_;
    std::unordered_map<int32_t, WorkerState> producers_;
    std::unordered_map<int32_t, WorkerState> consumers_;
};

// Checks a whole trace held in memory.
Verdict check_trace(std::string_view text, std::optional<RunConfig> config = std::nullopt);

// "line 12: <reason>: <the line>", the line made printable and cut to a
// readable length; "line 12: <reason>" when there is no line to show.
std::string describe(const Verdict &verdict);

}  // namespace pellmar_trace

#endif
