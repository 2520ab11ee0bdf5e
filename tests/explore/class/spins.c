/* SPDX-License-Identifier: MIT */
/* A monitor that spins: a consumer that finds the buffer empty loops
 * holding the lock, with no call that would let a producer in. */
#include "pellmar.h"

#include <pthread.h>

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t tally = PTHREAD_MUTEX_INITIALIZER;
static volatile int32_t stored;

void init_synch(int32_t capacity) { (void)capacity; }

void end_synch(void) {}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&guard);
    stored++;
    simulate_put(producer_id);
    pthread_mutex_unlock(&guard);
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&guard);
    while (stored == 0) {
    }
    stored--;
    simulate_get(consumer_id);
    pthread_mutex_unlock(&guard);
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    pthread_mutex_lock(&tally);
    bool below = *counter < limit;
    if (below) {
        ++*counter;
    }
    pthread_mutex_unlock(&tally);
    return below;
}
