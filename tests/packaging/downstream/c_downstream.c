// SPDX-License-Identifier: MIT
/* A C program of a user of pellmar: three producers and two consumers share
 * 3000 items through a buffer of four places; it checks the totals itself. */
#include <pellmar.h>

#include <pthread.h>
#include <stdio.h>

// Runs three producer and two consumer threads against the library and returns 1 if the totals do
// not fit. Each thread claims an item with atomic_increment, then moves it, until claims are
// refused. The buffer actions update plain counters and rely on the monitor to run them one at a
// time.
enum { producers = 3, consumers = 2, items = 3000, capacity = 4 };

static int32_t in_buffer, highest, puts_claimed, gets_claimed;
static long moved_in, moved_out;

void simulate_put(int32_t producer_id)
{
    (void)producer_id;
    ++moved_in;
    if (++in_buffer > highest) {
        highest = in_buffer;
    }
}

void simulate_get(int32_t consumer_id)
{
    (void)consumer_id;
    ++moved_out;
    --in_buffer;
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
    static const int32_t ids[] = {0, 1, 2};
    pthread_t threads[producers + consumers];
    init_synch(capacity);
    for (int i = 0; i < producers + consumers; ++i) {
        // Consumers number from 0 again: i = 3 gives ids[0] and i = 4 gives ids[1]. The cast only
        // drops const for pthread_create; the threads read the id through a const pointer.
        void *id = (void *)&ids[i < producers ? i : i - producers];
        pthread_create(&threads[i], NULL, i < producers ? producer : consumer, id);
    }
    // All threads must be finished before end_synch and before the plain counters are read.
    for (int i = 0; i < producers + consumers; ++i) {
        pthread_join(threads[i], NULL);
    }
    end_synch();
    if (moved_in != items || moved_out != items || in_buffer != 0 || highest > capacity) {
        fprintf(stderr, "c_downstream: in %ld out %ld left %d highest %d\n", moved_in, moved_out, (int)in_buffer,
                (int)highest);
        return 1;
    }
    printf("c_downstream: %d items through %d places\n", items, capacity);
    return 0;
}
