// SPDX-License-Identifier: MIT
/* A monitor of one's own, in C, with a classic mistake: producers and
 * consumers wait on one condition variable, so the one signal of a put may
 * wake another producer, which finds the buffer still full and waits again,
 * while the consumer that the item was for sleeps on. Try it:
 *
 *   pellmar-explore one_condition.c
 *
 * The fix: a condition variable for each side (not_full for producers,
 * not_empty for consumers), or pthread_cond_broadcast. */
#include <pellmar.h>

#include <pthread.h>

static pthread_mutex_t lock;
static pthread_cond_t changed; /* the mistake: one condition for two */
static pthread_mutex_t claims;
static int32_t count, capacity;

void init_synch(int32_t buffer_capacity)
{
    capacity = buffer_capacity;
    pthread_mutex_init(&lock, NULL);
    pthread_cond_init(&changed, NULL);
    pthread_mutex_init(&claims, NULL);
}

void end_synch(void)
{
    pthread_mutex_destroy(&lock);
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&claims);
}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&lock);
    while (count == capacity) {
        pthread_cond_wait(&changed, &lock);
    }
    ++count;
    simulate_put(producer_id);
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&lock);
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&lock);
    while (count == 0) {
        pthread_cond_wait(&changed, &lock);
    }
    --count;
    simulate_get(consumer_id);
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&lock);
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    pthread_mutex_lock(&claims);
    const bool claimed = *counter < limit;
    if (claimed) {
        ++*counter;
    }
    pthread_mutex_unlock(&claims);
    return claimed;
}
