/* SPDX-License-Identifier: MIT */
/* A correct monitor written in C as a student might write it: its own
 * names, static objects, the count and capacity kept in a structure. */
#include "pellmar.h"

#include <pthread.h>

/* Guards a counted buffer with one mutex and two condition variables: a put waits on room, a get
   on items, and each signals the other's condition once it has changed the count. The buffer
   actions run under that same lock, so they never overlap. Claims use a separate mutex and can
   proceed while a buffer operation holds its lock. */
static pthread_mutex_t lock;
static pthread_cond_t room;
static pthread_cond_t items;
static pthread_mutex_t claims;
static struct {
    int32_t held;
    int32_t size;
} ring;

void init_synch(int32_t capacity)
{
    ring.size = capacity;
    pthread_mutex_init(&lock, NULL);
    pthread_cond_init(&room, NULL);
    pthread_cond_init(&items, NULL);
    pthread_mutex_init(&claims, NULL);
}

void end_synch(void)
{
    pthread_mutex_destroy(&lock);
    pthread_cond_destroy(&room);
    pthread_cond_destroy(&items);
    pthread_mutex_destroy(&claims);
}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&lock);
    /* A loop, since a wait can return spuriously or after another thread has taken the place. */
    while (ring.held >= ring.size) {
        pthread_cond_wait(&room, &lock);
    }
    ring.held += 1;
    simulate_put(producer_id);
    pthread_cond_signal(&items);
    pthread_mutex_unlock(&lock);
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&lock);
    while (ring.held <= 0) {
        pthread_cond_wait(&items, &lock);
    }
    ring.held -= 1;
    simulate_get(consumer_id);
    pthread_cond_signal(&room);  /* ROOM_SIGNAL */
    pthread_mutex_unlock(&lock);
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    pthread_mutex_lock(&claims);
    const bool claimed = *counter < limit;
    if (claimed) {
        *counter += 1;
    }
    pthread_mutex_unlock(&claims);
    return claimed;
}
