// SPDX-License-Identifier: MIT
// The bounded-buffer monitor and the request counters' claim.
//
// Plain POSIX objects rather than std::mutex and std::condition_variable:
// they have no static destructors (destroying a condition variable that a
// thread still waits on blocks for ever on glibc, and exit() would do that),
// and their names can be seen from C.
//
// Invariants. They hold between any two steps of the workers (a claim, a
// lock or relock of monitor_mutex, the while test, ++count or --count with
// its buffer action, a signal, an unlock, a wait, a wake-up without a
// signal), for any number of producers and consumers, any capacity and any
// number of items: model/abstraction.md proves them for every size, and the
// schedule explorer checks them at every state of this code as compiled. A
// put or get is made once its thread has changed count; a thread holds the
// monitor from taking monitor_mutex, or coming back from pthread_cond_wait,
// until its unlock or its next wait.
//
//  I1 threads: each worker stands at one place of its put or get: before
//     its claim, waiting for monitor_mutex, at the while test, between the
//     test and its change of count, at the signal, at the unlock, blocked in
//     pthread_cond_wait, woken and waiting for monitor_mutex again, or done.
//  I2 mutex: at most one thread holds the monitor.
//  I3 bounds: 0 <= count <= buffer_size_save.
//  I4 requests: each request counter claimed through atomic_increment stays
//     within 0..its limit, and a worker is done only once its counter has
//     reached the limit.
//  I5 items: count is the puts made less the gets made.
//  I6 signals: each put made signals not_empty once, after ++count and
//     before its unlock, and each get made not_full, likewise; never a
//     broadcast. This one is pellmar's discipline, not a condition of being
//     right: a monitor may break it and still work. The rest are safety.
//  I7 no lost wake-up, producers: while a producer is blocked on not_full,
//     every free place (buffer_size_save - count) is owed to a producer that
//     is woken or holds the monitor before its ++count, or to a consumer's
//     signal still to come.
//  I8 no lost wake-up, consumers: while a consumer is blocked on not_empty,
//     every item in the buffer is owed to a consumer that is woken or holds
//     the monitor before its --count, or to a producer's signal still to
//     come.
//  I9 the test holds until the change: a producer past its while test finds
//     count < buffer_size_save until its ++count, and a consumer count > 0
//     until its --count, since both happen under the lock the test took.
//
// The safety conjuncts alone rule out a deadlock: were every worker not
// done blocked, producers would wait on a full buffer (I7) and consumers on
// an empty one (I8), not both at once, and either alone with the other side
// finished contradicts I4 and I5. When all are done, count is 0, every item
// put and taken.

#include "pellmar.h"

#include <pthread.h>

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
// The module is one process-wide monitor: its state is global by design.

extern "C" {
pthread_mutex_t monitor_mutex;  // guards `count` and all the buffer actions touch
pthread_cond_t not_full;        // producers wait here while count >= capacity
pthread_cond_t not_empty;       // consumers wait here while count == 0
pthread_mutex_t counter_mutex;  // guards every counter given to atomic_increment
}

namespace {
int32_t count = 0;             // items in the buffer; carried from one cycle to the next
int32_t buffer_size_save = 0;  // the capacity given to init_synch
}  // namespace

// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void init_synch(int32_t capacity)
{
    buffer_size_save = capacity;
    pthread_mutex_init(&monitor_mutex, nullptr);
    pthread_cond_init(&not_empty, nullptr);
    pthread_cond_init(&not_full, nullptr);
    pthread_mutex_init(&counter_mutex, nullptr);
}

void end_synch(void)
{
    pthread_mutex_destroy(&monitor_mutex);
    pthread_cond_destroy(&not_empty);
    pthread_cond_destroy(&not_full);
    pthread_mutex_destroy(&counter_mutex);
}

// Only producers wait on not_full and only consumers on not_empty, so one
// signal per operation wakes a waiter that can use the change; a waiter that
// loses the race to a newcomer finds its condition false and waits again.
// The signal is given before the unlock.
//
// A put waits while count >= capacity, not only while it equals it: a cycle
// begun with more items left than its new capacity lets them drain before a
// put goes in. Within 0..capacity the two tests are the same.

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&monitor_mutex);
    while (count >= buffer_size_save) {
        pthread_cond_wait(&not_full, &monitor_mutex);
    }
    ++count;
    simulate_put(producer_id);
    pthread_cond_signal(&not_empty);
    pthread_mutex_unlock(&monitor_mutex);
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&monitor_mutex);
    while (count == 0) {
        pthread_cond_wait(&not_empty, &monitor_mutex);
    }
    --count;
    simulate_get(consumer_id);
    pthread_cond_signal(&not_full);
    pthread_mutex_unlock(&monitor_mutex);
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    pthread_mutex_lock(&counter_mutex);
    const bool claimed = *counter < limit;
    if (claimed) {
        ++*counter;
    }
    pthread_mutex_unlock(&counter_mutex);
    return claimed;
}
