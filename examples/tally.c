// SPDX-License-Identifier: MIT
/* Three producers and two consumers move a quota of 600 items through a
 * monitor of capacity 4; each thread counts the items it moved, and the
 * tallies must add up to the quota on each side. */
#include <pellmar.h>

#include <pthread.h>
#include <stdio.h>

enum { producers = 3, consumers = 2, quota = 600, capacity = 4 };

static int32_t puts_claimed, gets_claimed;
static int32_t moved_by_producer[producers], moved_by_consumer[consumers];
static int32_t in_buffer;

/* Called by the monitor with its lock held: nothing else guards these. */
void simulate_put(int32_t producer_id)
{
    ++moved_by_producer[producer_id];
    ++in_buffer;
}

void simulate_get(int32_t consumer_id)
{
    ++moved_by_consumer[consumer_id];
    --in_buffer;
}

static void *produce(void *id)
{
    while (atomic_increment(&puts_claimed, quota)) {
        simulate_put_with_synch((int32_t)(intptr_t)id);
    }
    return NULL;
}

static void *consume(void *id)
{
    while (atomic_increment(&gets_claimed, quota)) {
        simulate_get_with_synch((int32_t)(intptr_t)id);
    }
    return NULL;
}

static int32_t report(const char *role, const int32_t *moved, int count)
{
    int32_t total = 0;
    for (int i = 0; i < count; ++i) {
        printf("%s %d moved %d items\n", role, i, (int)moved[i]);
        total += moved[i];
    }
    return total;
}

int main(void)
{
    pthread_t threads[producers + consumers];
    init_synch(capacity);
    for (intptr_t i = 0; i < producers + consumers; ++i) {
        const int started = i < producers ? pthread_create(&threads[i], NULL, produce, (void *)i)
                                          : pthread_create(&threads[i], NULL, consume, (void *)(i - producers));
        if (started != 0) {
            fprintf(stderr, "tally: cannot start thread %d\n", (int)i);
            return 1;
        }
    }
    for (int i = 0; i < producers + consumers; ++i) {
        pthread_join(threads[i], NULL);
    }
    end_synch();
    const int32_t produced = report("producer", moved_by_producer, producers);
    const int32_t consumed = report("consumer", moved_by_consumer, consumers);
    printf("%d produced, %d consumed, %d left in the buffer\n", (int)produced, (int)consumed, (int)in_buffer);
    return produced == quota && consumed == quota && in_buffer == 0 ? 0 : 1;
}
