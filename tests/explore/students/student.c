/* SPDX-License-Identifier: MIT */
/* A bounded buffer as a student writes it from scratch against pellmar.h:
 * names of its own, the state in plain globals, the claim under a lock of
 * its own. The cause table of explore_causes.py writes its mistakes into
 * copies of it, each at a line marked here by a comment. */
#include "pellmar.h"

#include <pthread.h>

static pthread_mutex_t buffer_lock;
static pthread_cond_t has_room;
static pthread_cond_t has_item;
static pthread_mutex_t claim_lock;
static int32_t items_in_buffer;
static int32_t slots;

void init_synch(int32_t capacity)
{
    slots = capacity;
    items_in_buffer = 0;
    pthread_mutex_init(&buffer_lock, NULL);
    pthread_cond_init(&has_room, NULL);
    pthread_cond_init(&has_item, NULL);
    pthread_mutex_init(&claim_lock, NULL);
}

void end_synch(void)
{
    pthread_mutex_destroy(&buffer_lock);
    pthread_cond_destroy(&has_room);
    pthread_cond_destroy(&has_item);
    pthread_mutex_destroy(&claim_lock);
}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&buffer_lock);
    while (items_in_buffer == slots) { /* put-test */
        pthread_cond_wait(&has_room, &buffer_lock); /* put-wait */
    }
    items_in_buffer++;
    simulate_put(producer_id); /* put-action */
    pthread_cond_signal(&has_item); /* put-signal */
    pthread_mutex_unlock(&buffer_lock); /* put-unlock */
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&buffer_lock); /* get-lock */
    while (items_in_buffer == 0) { /* get-test */
        pthread_cond_wait(&has_item, &buffer_lock); /* get-wait */
    }
    items_in_buffer--; /* get-change */
    simulate_get(consumer_id); /* get-action */
    pthread_cond_signal(&has_room); /* get-signal */
    pthread_mutex_unlock(&buffer_lock); /* get-unlock */
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    bool claimed = false;
    pthread_mutex_lock(&claim_lock); /* claim-lock */
    if (*counter < limit) { /* claim-test */
        *counter = *counter + 1; /* claim-change */
        claimed = true;
    }
    pthread_mutex_unlock(&claim_lock); /* claim-unlock */
    return claimed;
}
