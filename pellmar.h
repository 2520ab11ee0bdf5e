// SPDX-License-Identifier: MIT
/*
 * pellmar: a bounded-buffer monitor for producer and consumer threads.
 *
 * The buffer holds only a count of items, never data. It is the classic
 * two-condition monitor: one mutex guards the count; producers wait on
 * `not_full` while the buffer is full, consumers wait on `not_empty` while it
 * is empty, and every put or get signals the other side once. The invariant
 * 0 <= count <= capacity holds between any two monitor operations of a cycle
 * that began with at most `capacity` items (see the calling order).
 *
 * What a put or a get does beyond the count is up to the program that links
 * this module: it must define the two buffer actions `simulate_put` and
 * `simulate_get` declared below. The monitor calls them with its lock held.
 *
 * Beside the monitor, `atomic_increment` claims one unit of a caller's counter
 * up to a limit, under a second lock of its own. The two locks are never held
 * together: a claim never waits for the monitor.
 *
 * Calling order:
 *   1. `init_synch` once, before any other operation and before any thread
 *      uses the module.
 *   2. puts, gets and claims, from any number of threads, in any order.
 *   3. `end_synch` once, after every thread that used the module has ended.
 * Calling any other operation outside that window is invalid. A new cycle may
 * begin with `init_synch` after `end_synch`; the count carries over, and so
 * may be above the new capacity. "Full" means a count at or above the
 * capacity: puts wait until gets have brought the count below it, and from
 * then on 0 <= count <= capacity. The count never rises above the larger of
 * the capacity and the items left from the cycle before. So the items left
 * above the capacity must be taken by gets beyond the cycle's puts: a cycle
 * that puts as many items as it takes, begun with more items than its
 * capacity, leaves a put waiting for ever.
 *
 * The header is C and C++: it includes what its declarations need.
 */
#ifndef PELLMAR_H
#define PELLMAR_H

#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the capacity and initialises the two locks and two condition
 * variables. `capacity` must be at least 1; it is not checked. */
void init_synch(int32_t capacity);

/* Destroys the synchronisation objects. Call only when no thread is inside,
 * or blocked in, any operation of this module: a condition variable that is
 * destroyed under a waiter never lets it go. */
void end_synch(void);

/* Puts one item: blocks while the buffer is full (count >= capacity), then
 * raises the count, calls `simulate_put(producer_id)` and wakes one waiting
 * consumer. */
void simulate_put_with_synch(int32_t producer_id);

/* Takes one item: blocks while the buffer is empty, then lowers the count,
 * calls `simulate_get(consumer_id)` and wakes one waiting producer. */
void simulate_get_with_synch(int32_t consumer_id);

/* If `*counter` is below `limit` (signed comparison), adds 1 to it and returns
 * true; otherwise leaves it unchanged and returns false. Serialised across all
 * counters by one lock, so `*counter` must be changed only through this call
 * while other threads may claim it. Of n calls on a counter starting at s,
 * exactly min(n, max(0, limit - s)) succeed, and the counter never passes a
 * limit it started at or below. */
bool atomic_increment(int32_t *counter, int32_t limit);

/*
 * Buffer actions: the linking program must define both.
 *
 * Each is called once per completed put or get, with the monitor lock held,
 * after the count has changed, in the order of the monitor's operations; the
 * id is the one passed to the monitor operation, unchanged. Anything they
 * touch is therefore guarded by the monitor lock.
 *
 * A buffer action must return: it must not call any operation of this
 * module (the monitor lock is not recursive), must not wait for another
 * thread that uses the monitor, and must not throw or longjmp out (the lock
 * would stay held).
 */
void simulate_put(int32_t producer_id);
void simulate_get(int32_t consumer_id);

#ifdef __cplusplus
}
#endif

#endif /* PELLMAR_H */
