// Reading and checking a test-pellmar trace, line by line.
//
// The checker streams: it keeps one state per worker seen and the buffer's
// count, never the lines themselves.
#ifndef PELLMAR_TESTS_TRACE_CHECK_H
#define PELLMAR_TESTS_TRACE_CHECK_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pellmar_trace {

// The six numbers a run was given, in command-line order.
struct RunConfig {
    int32_t buffer_size;
    int32_t num_producers;
    int32_t num_consumers;
    int32_t num_items;
    int32_t max_producer_delay;
    int32_t max_consumer_delay;
};

enum class EventKind { produced, adding, removing, consumed };
inline constexpr std::size_t event_kind_count = 4;

// The text that names a kind in its line: "produced item", "adding item", ...
std::string_view event_kind_name(EventKind kind);

struct TraceEvent {
    EventKind kind;
    int64_t time;   // ms since the run started
    int32_t id;     // producer id for produced/adding, consumer id otherwise
    int32_t count;  // "count now" of adding/removing lines; 0 for the others
};

// Parses one line without its line feed. Accepts exactly what the program's
// formats print (canonical decimal numbers), nothing more.
std::optional<TraceEvent> parse_trace_line(std::string_view line);

struct Verdict {
    bool ok = true;
    uint64_t line_number = 0;  // of the first violation; lines count from 1
    std::string line;          // that line's text, empty for end-of-trace findings
    std::string reason;        // what is wrong
    std::array<uint64_t, event_kind_count> lines_of_kind{};  // indexed by EventKind
};

class TraceChecker {
public:
    // Without a configuration, checks what the trace alone shows; with one,
    // also ids, capacity, the number of items and the time lower bounds.
    explicit TraceChecker(std::optional<RunConfig> config = std::nullopt);

    // Checks the next line (without its line feed). Returns false once a
    // violation has been found; later lines are then ignored.
    bool feed(std::string_view line);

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
    bool fail_at_end(std::string reason);

    std::optional<RunConfig> config_;
    Verdict verdict_;
    std::string_view current_line_;  // the line being fed; valid during feed only
    int32_t count_ = 0;
    std::optional<int64_t> last_buffer_time_;
    std::unordered_map<int32_t, WorkerState> producers_;
    std::unordered_map<int32_t, WorkerState> consumers_;
};

// Checks a whole trace held in memory. A last line without its line feed is a
// violation: the trace was cut short.
Verdict check_trace(std::string_view text, std::optional<RunConfig> config = std::nullopt);

}  // namespace pellmar_trace

#endif
