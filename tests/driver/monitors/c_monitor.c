// SPDX-License-Identifier: MIT
/* A monitor of a user's own, in C, for test-pellmar built with it: the
 * buffer's state in one struct, each wait a loop around its condition. */
#include <pellmar.h>

#include <pthread.h>

struct buffer {
    pthread_mutex_t guard;
    pthread_cond_t room;  /* producers wait here while it is full */
    pthread_cond_t items; /* consumers wait here while it is empty */
    int32_t held;
    int32_t size;
};

static struct buffer buffer;
static pthread_mutex_t claim_guard;

void init_synch(int32_t capacity)
{
    buffer.size = capacity;
    pthread_mutex_init(&buffer.guard, NULL);
    pthread_cond_init(&buffer.room, NULL);
    pthread_cond_init(&buffer.items, NULL);
    pthread_mutex_init(&claim_guard, NULL);
}

void end_synch(void)
{
    pthread_cond_destroy(&buffer.items);
    pthread_cond_destroy(&buffer.room);
    pthread_mutex_destroy(&buffer.guard);
    pthread_mutex_destroy(&claim_guard);
}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&buffer.guard);
    for (; buffer.held >= buffer.size;) {
        pthread_cond_wait(&buffer.room, &buffer.guard);
    }
    buffer.held += 1;
    simulate_put(producer_id);
    pthread_cond_signal(&buffer.items);
    pthread_mutex_unlock(&buffer.guard);
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&buffer.guard);
    for (; buffer.held <= 0;) {
        pthread_cond_wait(&buffer.items, &buffer.guard);
    }
    buffer.held -= 1;
    simulate_get(consumer_id);
    pthread_cond_signal(&buffer.room);
    pthread_mutex_unlock(&buffer.guard);
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    pthread_mutex_lock(&claim_guard);
    const bool claimed = *counter < limit;
    *counter += claimed ? 1 : 0;
    pthread_mutex_unlock(&claim_guard);
    return claimed;
}
