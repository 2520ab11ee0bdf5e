/* SPDX-License-Identifier: MIT */
/* A monitor that does not compile: a name never declared. */
#include "pellmar.h"

#include <pthread.h>

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;

void init_synch(int32_t capacity) { (void)capacity; }

void end_synch(void) {}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&guard);
    simulate_put(producer_id);
    pthread_mutex_unlock(&gaurd);
}

void simulate_get_with_synch(int32_t consumer_id) { simulate_get(consumer_id); }

bool atomic_increment(int32_t *counter, int32_t limit) { return (*counter)++ < limit; }
