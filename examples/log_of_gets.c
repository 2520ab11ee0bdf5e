// SPDX-License-Identifier: MIT
/* A monitor of a user's own, in C, that logs which consumer took each item
 * in a table with room for six: its get's signal went inside the `if` that
 * guards the table, so from the seventh get on nobody signals the producers.
 * Nothing goes wrong until a producer waits on a full buffer after six gets,
 * which needs eight items: more than pellmar-explore's default range has
 * (at most capacity + 2). */
#include <pellmar.h>

#include <pthread.h>

#define LOGGED_GETS 6

static pthread_mutex_t monitor_lock;
static pthread_cond_t has_room;
static pthread_cond_t has_item;
static pthread_mutex_t counter_lock;
static int32_t stored;
static int32_t room_for;
static int32_t taken_by[LOGGED_GETS];
static int32_t logged;

void init_synch(int32_t capacity)
{
    room_for = capacity;
    pthread_mutex_init(&monitor_lock, NULL);
    pthread_cond_init(&has_room, NULL);
    pthread_cond_init(&has_item, NULL);
    pthread_mutex_init(&counter_lock, NULL);
}

void end_synch(void)
{
    pthread_mutex_destroy(&monitor_lock);
    pthread_cond_destroy(&has_room);
    pthread_cond_destroy(&has_item);
    pthread_mutex_destroy(&counter_lock);
}

void simulate_put_with_synch(int32_t producer_id)
{
    pthread_mutex_lock(&monitor_lock);
    while (stored == room_for) {
        pthread_cond_wait(&has_room, &monitor_lock);
    }
    ++stored;
    simulate_put(producer_id);
    pthread_cond_signal(&has_item);
    pthread_mutex_unlock(&monitor_lock);
}

void simulate_get_with_synch(int32_t consumer_id)
{
    pthread_mutex_lock(&monitor_lock);
    while (stored == 0) {
        pthread_cond_wait(&has_item, &monitor_lock);
    }
    --stored;
    simulate_get(consumer_id);
    if (logged < LOGGED_GETS) {
        taken_by[logged++] = consumer_id;
        pthread_cond_signal(&has_room); /* the mistake: only while the log has room */
    }
    pthread_mutex_unlock(&monitor_lock);
}

bool atomic_increment(int32_t *counter, int32_t limit)
{
    pthread_mutex_lock(&counter_lock);
    const bool below = *counter < limit;
    if (below) {
        ++*counter;
    }
    pthread_mutex_unlock(&counter_lock);
    return below;
}
