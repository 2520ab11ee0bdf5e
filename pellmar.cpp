// SPDX-License-Identifier: MIT
// The bounded-buffer monitor and the request counters' claim.
//
// Plain POSIX objects rather than std::mutex and std::condition_variable:
// they have no static destructors (destroying a condition variable that a
// thread still waits on blocks for ever on glibc, and exit() would do that),
// and their names can be seen from C.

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
