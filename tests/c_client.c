/*
 * A C program that links the monitor: the header comes first, so it must
 * stand on its own in C. Two producers and two consumers move a few thousand
 * items; the program checks the totals and the count's range itself.
 */
#include "pellmar.h"

#include <pthread.h>
#include <stdio.h>

enum { producers = 2, consumers = 2, items = 4000, capacity = 3 };

/* Touched only by the buffer actions, under the monitor lock. */
static int32_t in_buffer;
static int32_t highest;
static int32_t lowest;
static long puts_done;
static long gets_done;

static int32_t puts_claimed;
static int32_t gets_claimed;

void simulate_put(int32_t producer_id)
{
    (void)producer_id;
    ++in_buffer;
    ++puts_done;
    if (in_buffer > highest) {
        highest = in_buffer;
    }
}

void simulate_get(int32_t consumer_id)
{
    (void)consumer_id;
    --in_buffer;
    ++gets_done;
    if (in_buffer < lowest) {
        lowest = in_buffer;
    }
}

static void *producer(void *id)
{
    while (atomic_increment(&puts_claimed, items)) {
        simulate_put_with_synch(*(const int32_t *)id);
    }
    return NULL;
}

static void *consumer(void *id)
{
    while (atomic_increment(&gets_claimed, items)) {
        simulate_get_with_synch(*(const int32_t *)id);
    }
    return NULL;
}

int main(void)
{
    pthread_t threads[producers + consumers];
    int32_t ids[producers + consumers];
    init_synch(capacity);
    for (int i = 0; i < producers + consumers; ++i) {
        ids[i] = i < producers ? i : i - producers;
        if (pthread_create(&threads[i], NULL, i < producers ? producer : consumer, &ids[i]) != 0) {
            fprintf(stderr, "c_client: cannot start thread %d\n", i);
            return 2;
        }
    }
    for (int i = 0; i < producers + consumers; ++i) {
        pthread_join(threads[i], NULL);
    }
    end_synch();

    const bool good =
        puts_done == items && gets_done == items && in_buffer == 0 && highest <= capacity && lowest >= 0;
    if (!good) {
        fprintf(stderr, "c_client: puts %ld gets %ld in_buffer %d highest %d lowest %d\n", puts_done,
                gets_done, (int)in_buffer, (int)highest, (int)lowest);
        return 1;
    }
    return 0;
}
