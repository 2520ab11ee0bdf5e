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

// The orders of C11 and C++ atomics, by their numbers there (and the
// compiler's): what an atomic operation or a fence orders.
enum class MemoryOrder { relaxed, consume, acquire, release, acq_rel, seq_cst };
// An order as the instrumentation passes it; one it does not know is taken
// as relaxed, which orders nothing.
MemoryOrder memory_order_of(int ordering);

// An atomic operation of `thread`'s on `object`, as C11 and C++20 order it
// (a consume as an acquire): a load or a read-modify-write whose order
// acquires learns what the release sequence it reads from carries; a store
// begins a new release sequence there, which carries what its thread did
// before it when its order releases (or a release fence came before it)
// and nothing when it is relaxed; a read-modify-write continues the
// sequence, adding to it when it releases. A relaxed load is remembered
// for an acquire fence to come.
void atomic_load(int thread, const void *object, MemoryOrder ordering);
void atomic_store(int thread, const void *object, MemoryOrder ordering);
void atomic_read_modify_write(int thread, const void *object, MemoryOrder ordering);
void fence(int thread, MemoryOrder ordering);

// Whether a load by `thread` of the atomic at `object` could read a value
// older than the last one stored there, where C11 and C++ let it: the last
// store was another thread's, the loader has not heard of it or read it,
// and they are not both sequentially consistent with every store there so
// far. The explorer runs each load as reading the last store, so such a
// load has outcomes that no schedule shows.
bool could_read_older(int thread, const void *object, MemoryOrder ordering);

// What decides those loads still to come: for each atomic object's last
// store, in the order of their addresses, whose it was, whether every store
// there was sequentially consistent, and which threads have heard of it or
// read it.
std::string stores_digest();

struct Race {
    uintptr_t address = 0;  // the first byte the two accesses share
    int earlier_thread = 0;
    bool earlier_write = false;
    std::size_t earlier_step = 0;  // the number of steps before it
    uintptr_t earlier_site = 0;    // where in the monitor's code it was made
    bool write = false;            // the access that found it
};

// An access of `size` bytes at `address` by `thread`, made after `step`
// steps, holding a lock or not, plain or atomic, at `site` in the monitor's
// code; the race it makes with an earlier access, if any. Two atomic
// accesses never race; an atomic and a plain one race unless they are
// ordered, as two plain ones do.
std::optional<Race> access(int thread, uintptr_t address, std::size_t size, bool write, std::size_t step,
                           bool locked, uintptr_t site, bool atomic = false);

// What of the order so far decides the races still to come on the bytes
// from `address` on, `size` of them: for the last write of each byte, and
// for each thread's last read of it, which threads and which objects have
// heard of it. Only bytes that more than one thread has touched, one of
// them without holding a lock, are told: a byte only ever touched under a
// lock is ordered by that lock whatever the way into the state.
std::string visibility(uintptr_t address, std::size_t size);

// The `size` bytes from `address` on are no object's any more (a block
// freed): their accesses so far are forgotten.
void forget(uintptr_t address, std::size_t size);

}  // namespace pellmar::explore::engine::races

#endif
