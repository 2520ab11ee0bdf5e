// SPDX-License-Identifier: MIT
// Overtakes: how often a worker that asked first was served later. The
// monitor signals and continues, so a woken waiter has no claim on the
// lock, and a newcomer may get there first.
//
// - A producer is passed when its "produced item" line came while the
//   buffer was full (so it had to wait) and another producer, whose
//   "produced item" line came later, has its "adding item" line first.
//   Without the numbers, full is the highest count the trace reaches.
// - A consumer is passed, with the numbers only, when its drawn delay ended
//   while the buffer was empty (its start delay at the consumers' delay
//   bound, each later one at its "consumed item" line) and another consumer,
//   whose delay ended strictly later (times being whole ms), has its
//   "removing item" line first.
// The order of lines alone, without the wait, would count harmless races:
// "produced item" and "consumed item" lines interleave freely.
//
// Each pair of a request passed and the request that passed it counts
// once, when the one passed is served; a consumer whose last claim failed
// is never served, so nothing that passed it counts. Memory grows with the
// workers, not the lines; the time per line with the log of the workers
// waiting (trace/waiting_requests.h), not with the overtakes.
#ifndef PELLMAR_TRACE_OVERTAKES_H
#define PELLMAR_TRACE_OVERTAKES_H

#include "trace/trace_line.h"
#include "trace/waiting_requests.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pellmar::trace {

struct OvertakeTally {
    uint64_t overtakes = 0;       // pairs, each once
    uint64_t workers_passed = 0;  // workers passed at least once
};

// A request that passed the one just served: whose, and the line (from 1)
// that served it.
struct Passer {
    int32_t id;
    uint64_t line;
};

class OvertakeCounter {
public:
    // Keeps, for each request passed, the first `passers_kept` requests that
    // passed it, for last_passers(), among the last recent_passes_kept
    // requests served.
    explicit OvertakeCounter(std::optional<RunConfig> config, std::size_t passers_kept = 0);

    // Takes every event of a valid trace, in trace order.
    void add(const TraceEvent &event);

    // When the last event served a request that had been passed: those
    // that passed it (at most passers_kept of them), in the order they did.
    std::span<const Passer> last_passers() const { return last_passers_; }
    // How many passed the request the last event served.
    uint64_t last_overtakes() const { return last_overtakes_; }

    OvertakeTally producers() const { return producers_.tally(); }
    // Nothing without the numbers.
    std::optional<OvertakeTally> consumers() const;

private:
    // A key orders requests by when they asked: a line number for
    // producers, a time and then a line number for consumers.
    using Key = WaitingRequests::Key;

    // A request served, that passed those waiting whose key is below its
    // `before`.
    struct Pass {
        Passer passer;
        Key before;
    };

    struct Role {
        WaitingRequests waiting;
        std::deque<Pass> recent;  // the last passes, for the passers shown
        std::unordered_set<int32_t> passed;
        uint64_t overtakes = 0;
        OvertakeTally tally() const { return {overtakes, passed.size()}; }
        void clear();
    };

    static constexpr std::size_t recent_passes_kept = 4096;

    void add_produced(const TraceEvent &event);
    void add_adding(const TraceEvent &event);
    void add_removing(const TraceEvent &event);
    void add_consumed(const TraceEvent &event);
    void settle_start_delay(const TraceEvent &event);
    // Every waiting request that asked before `key` is passed by `passer`.
    void pass_before(Role &role, Key key, Passer passer);
    // The request served: its overtakes are counted, and those that passed
    // it kept for last_passers().
    void serve(Role &role, int32_t id, uint64_t passes, uint64_t asked_line, Key key);
    void register_waiting(Role &role, Key key, int32_t id);

    std::optional<RunConfig> config_;
    std::size_t passers_kept_;
    uint64_t line_ = 0;
    int32_t count_ = 0;
    int32_t highest_ = 0;
    std::vector<Passer> last_passers_;
    uint64_t last_overtakes_ = 0;

    Role producers_;
    std::unordered_map<int32_t, Key> producer_asked_;  // by every producer between its two lines

    Role consumers_;
    std::unordered_map<int32_t, Key> consumer_asked_;  // by every consumer that has removed an item
    // The start delays: whether the buffer was empty where they ended,
    // once known, and how often a consumer still in its first wait has been
    // passed since.
    std::optional<bool> empty_at_start_;
    uint64_t first_wait_passes_ = 0;
};

// The summary's line of a role's overtakes, under 80 columns:
// "            overtakes: 5 (each pair once), 2 of 3 workers ever passed";
// nothing known (the consumers without the numbers) says so.
std::string format_overtakes_text(const std::optional<OvertakeTally> &tally, uint64_t workers);

// The JSON member, preceded by ", ": "overtakes": {"overtakes",
// "workers_passed"}, or null.
std::string format_overtakes_json(const std::optional<OvertakeTally> &tally);

}  // namespace pellmar::trace

#endif
