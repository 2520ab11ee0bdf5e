// SPDX-License-Identifier: MIT
// What a schedule can find in a monitor, as a kind with its words.
//
// Two families. A fault makes the monitor wrong: a program that links it can
// lose or corrupt an item, hang or crash. A departure is a monitor that works
// but does not keep pellmar's own discipline (one signal per put or get,
// after its buffer action and before its unlock, never a broadcast, the
// claim under a lock of its own): named, and a failure only when asked for.
#ifndef PELLMAR_SCHEDULES_FINDING_H
#define PELLMAR_SCHEDULES_FINDING_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellmar::explore::engine {

enum class FindingKind {
    // faults
    count_out_of_range,      // the buffer actions' count left 0..capacity
    item_lost,               // a put or get finished without its buffer action, or the run ended short
    item_twice,              // one put or get ran its buffer action twice
    wrong_id,                // a buffer action was given another thread's id
    deadlock,                // every unfinished thread is blocked for good
    busy_wait,               // a thread can spin for ever without the others running
    data_race,               // two threads touch one object, one writes, nothing orders them
    unlocked_buffer_action,  // a buffer action ran without the lock that guards the count
    lock_misuse,             // a lock taken twice, released unheld, a wait without its mutex, ...
    setup_fault,             // init_synch or end_synch does something it must not
    crash,                   // the schedule's process died
    endless,                 // a schedule ran past the step limit
    hang,                    // a thread did not come back to the scheduler
    uncontrolled_call,       // a call the explorer cannot schedule (a sleep, a timed wait)
    unexplored_order,        // an atomic load whose order lets it read what no schedule shows
    explorer_error,          // the explorer itself went wrong: never a verdict on the monitor
    abstraction,             // the project's own checks: a step outside the proof's abstraction
    // departures from the discipline
    broadcast,
    signal_count,
    signal_after_unlock,
    signal_before_buffer_action,
    signal_own_side,
    both_locks_held,
    claim_under_monitor_lock,
};

inline constexpr std::size_t finding_kind_count = 24;

// The kind's word in a schedule's record and in the tests: "deadlock".
std::string_view word_of(FindingKind kind);
std::optional<FindingKind> kind_of_word(std::string_view word);

// What a failure's words are preceded by, where they do not say it
// themselves: "deadlock: ".
std::string_view headline_of(FindingKind kind);

// An endless finding's words: a schedule ran past `steps` steps.
std::string endless_words(std::size_t steps);

struct Finding {
    FindingKind kind = FindingKind::explorer_error;
    std::string words;  // what happened, in the monitor's own names
};

}  // namespace pellmar::explore::engine

#endif
