// SPDX-License-Identifier: MIT
// An event of a schedule as a record: whose step it is, what it did, to
// which lock, condition variable or data, the count it leaves, whom it
// woke, and where in the monitor's code the thread was. The engine makes
// one per event; every reader (the printed schedule, the trace, the
// picture, the replay page, the JSON) takes its fields, and the sentence
// that names the event is made from them in one place, by the explorer
// (explore/explorer/schedule_events.h).
#ifndef PELLMAR_SCHEDULES_EVENT_RECORD_H
#define PELLMAR_SCHEDULES_EVENT_RECORD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::explore::engine {

enum class Act {
    takes,               // object: a lock
    holds_again,         // takes its lock back after a wait; object: the lock; count: the count then
    releases,            // object: a lock
    waits,               // object: a condition variable; lets its lock go; count: the count then
    signals,             // object: a condition variable; woken: its waiter, if any
    broadcasts,          // object: a condition variable; woken: every waiter
    woken_by_signal,     // object: the condition variable it waited on
    woken_by_broadcast,  // object: likewise
    woken_spurious,      // woken without a signal, which POSIX allows; object: likewise
    atomic,              // an atomic operation; object: the data
    claims,              // a put or get request
    finds_none,          // no request left: the thread ends
    produced,            // the four lines of a trace
    adding,              // count: the count after it
    removing,            // count: likewise
    consumed,
    reads,            // object: the data; an access the race detector named
    writes,           // likewise
    calls_end_synch,  // the main thread, once every worker has finished
    finds_held,       // a try of a lock that another thread holds; object: the lock
};

inline constexpr std::size_t act_count = 20;

// The act's word in the record and in the JSON: "takes", "woken_by_signal".
std::string_view word_of(Act act);
std::optional<Act> act_of_word(std::string_view word);

enum class ThreadRole { producer, consumer, main };

// A thread of the schedule: a worker by its role and id, or the main thread,
// which runs init_synch and end_synch (`setup`, while one of them runs).
struct EventThread {
    ThreadRole role = ThreadRole::main;
    int32_t id = 0;
    std::string setup;

    bool operator==(const EventThread &other) const = default;
};

// "producer 0", "consumer 1", "init_synch", "the main thread".
std::string name_of(const EventThread &thread);

// A place in the monitor's source, as its line tables tell it; a monitor
// given as object code without them has only its function's name.
struct SourcePlace {
    std::string file;  // as the user named it; empty when unknown
    uint32_t line = 0;
    std::string function;

    bool operator==(const SourcePlace &other) const = default;
};

// The most frames of the monitor's own a call site keeps.
inline constexpr std::size_t most_call_frames = 8;

struct Event {
    EventThread thread;
    Act act = Act::takes;
    std::string object;  // the lock, condition variable or data it names
    std::optional<int32_t> count;
    std::vector<EventThread> woken;
    // The return addresses of the monitor's frames at the call that made
    // the step, innermost first, in the schedule's process: the explorer
    // finds the first of them that lies in the user's own files.
    std::vector<uintptr_t> call_frames;
    // Made inside a claim of a request (atomic_increment and its lock):
    // the driver's bookkeeping, which the replay page folds away.
    bool in_claim = false;
    std::optional<SourcePlace> place;  // filled in by the explorer

    bool operator==(const Event &other) const = default;
};

// An event of `thread`'s with no count, no waiter woken and no call site.
Event plain_event(EventThread thread, Act act, std::string object = {});

// What kind of step an act is, for the readers that group them.
bool is_lock_step(Act act);  // takes, holds again or releases a lock
bool takes_a_lock(Act act);  // takes a lock, or holds it again after a wait
bool is_signal(Act act);     // a signal or a broadcast
bool is_wake_up(Act act);    // woken by a signal, a broadcast or spuriously

// A buffer action's step: "adding item" or "removing item".
bool changes_buffer(const Event &event);
// A step of the driver's own rather than the monitor's: a claim and what
// it takes and releases, and the lines written outside the monitor.
bool is_driver_step(const Event &event);

// The event as one line of text without its line feed, and back: how it
// crosses from a schedule's process to the explorer. Fields are separated by
// tabs; an object's name never holds one (names are identifiers or the
// explorer's own words).
std::string encode_event(const Event &event);
std::optional<Event> decode_event(std::string_view line);

}  // namespace pellmar::explore::engine

#endif
