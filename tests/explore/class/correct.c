/* SPDX-License-Identifier: MIT */
/* A correct monitor: one lock, a condition variable a side, a while
 * around each wait. tests/explore/grading_check.py makes its wrong
 * monitors from this one by editing its lines. */
#include "pellmar.h"

#include <pthread.h>

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t tally = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t has_room = PTHREAD_COND_INITIALIZER;
static pthread_cond_t has_item = PTHREAD_COND_INITIALIZER;
static int32_t stored;
static int32_t room;

void init_synch(int32_t capacity) { room = capacity; }

void end_synch(void) {}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&guard);
    while (stored == room) {
        pthread_cond_wait(&has_room, &guard);
    }
    stored++;
    simulate_put(producer_id);
    pthread_cond_signal(&has_item);
    pthread_mutex_unlock(&guard);
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&guard);
    while (stored == 0) {
        pthread_cond_wait(&has_item, &guard);
    }
    stored--;
    simulate_get(consumer_id);
    pthread_cond_signal(&has_room);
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
