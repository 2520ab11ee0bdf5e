// SPDX-License-Identifier: MIT
// Data races in one schedule, by the happens-before order of its threads:
// vector clocks that the locks, the signals, the waits and the atomics
// carry from one thread to another, and for every byte the monitor's code
// touches, its last write and each thread's last read. Two accesses to one
// byte race when one of them writes and neither thread had heard of the
// other's access when it made its own; which order the schedule happened to
// run them in does not matter, so one schedule shows every race of its
// order of synchronisation.
#ifndef PELLMAR_SCHEDULES_RACE_DETECTOR_H
#define PELLMAR_SCHEDULES_RACE_DETECTOR_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pellmar::explore::engine::races {

// More than the most threads a configuration has, with the one that runs
// init_synch and end_synch.
inline constexpr int most_threads = 16;

// A fresh order for `threads` threads, none of whom has done anything.
void reset(int threads);

// `thread` learns everything `from` has done: a thread that starts after
// another's work, or one that joins the threads that have ended.
void join_into(int thread, int from);

// A release of `object` (an unlock, the unlock of a wait, a signal, an
// atomic) and an acquire of it (a lock, a relock, a wake-up by a signal,
// an atomic): what the releaser did before happens before what the
// acquirer does after.
void release(int thread, const void *object);
void acquire(int thread, const void *object);

struct Race {
    uintptr_t address = 0;  // the first byte the two accesses share
    int earlier_thread = 0;
    bool earlier_write = false;
    std::size_t earlier_step = 0;  // the number of steps before it
    uintptr_t earlier_site = 0;    // where in the monitor's code it was made
    bool write = false;            // the access that found it
};

// An access of `size` bytes at `address` by `thread`, made after `step`
// steps, holding a lock or not, at `site` in the monitor's code; the race it
// makes with an earlier access, if any.
std::optional<Race> access(int thread, uintptr_t address, std::size_t size, bool write, std::size_t step,
                           bool locked, uintptr_t site);

// What of the order so far decides the races still to come on the bytes
// from `address` on, `size` of them: for the last write of each byte, and
// for each thread's last read of it, which threads and which objects have
// heard of it. Only bytes that more than one thread has touched, one of
// them without holding a lock, are told: a byte only ever touched under a
// lock is ordered by that lock whatever the way into the state.
std::string visibility(uintptr_t address, std::size_t size);

}  // namespace pellmar::explore::engine::races

#endif
