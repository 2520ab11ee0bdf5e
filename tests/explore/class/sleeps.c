/* SPDX-License-Identifier: MIT */
/* A monitor that the explorer refuses: a consumer that finds the buffer
 * empty sleeps and looks again, a call whose wake-up no schedule decides. */
#include "pellmar.h"

#include <pthread.h>
#include <unistd.h>

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t tally = PTHREAD_MUTEX_INITIALIZER;
static int32_t stored;
static int32_t room;

void init_synch(int32_t capacity) { room = capacity; }

void end_synch(void) {}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&guard);
    while (stored == room) {
        pthread_mutex_unlock(&guard);
        usleep(1000);
        pthread_mutex_lock(&guard);
    }
    stored++;
    simulate_put(producer_id);
    pthread_mutex_unlock(&guard);
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&guard);
    while (stored == 0) {
        pthread_mutex_unlock(&guard);
        usleep(1000);
        pthread_mutex_lock(&guard);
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
