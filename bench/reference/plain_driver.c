// SPDX-License-Identifier: MIT
/*
 * The plain way to drive the pellmar monitor, kept only as the baseline that
 * the benchmarks measure test-pellmar against: printf formats each trace
 * line while holding the stream's lock, delays are usleep calls at the
 * default timer slack, and nothing is checked. Same monitor object, same
 * command line (no checking of it beyond strtol), same trace.
 */
#define _DEFAULT_SOURCE /* usleep */
#include "pellmar.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

static int32_t buffer_size, num_producers, num_consumers, num_items, max_producer_delay, max_consumer_delay;
static int32_t requests_to_put, requests_to_get, in_buffer;
static long start_time;

static long millis(void)
{
    struct timeval now;
    gettimeofday(&now, NULL);
    return now.tv_sec * 1000L + now.tv_usec / 1000;
}

static long elapsed_time(void) { return millis() - start_time; }

static void delay(int32_t bound) { usleep((useconds_t)(rand() % bound + 1) * 1000U); }

static void *producer_fcn(void *arg)
{
    const int32_t id = *(const int32_t *)arg;
    while (atomic_increment(&requests_to_put, num_items)) {
        delay(max_producer_delay);
        printf("at time %ld producer %d produced item\n", elapsed_time(), id);
        simulate_put_with_synch(id);
    }
    return NULL;
}

static void *consumer_fcn(void *arg)
{
    const int32_t id = *(const int32_t *)arg;
    usleep((useconds_t)max_consumer_delay * 1000U);
    while (atomic_increment(&requests_to_get, num_items)) {
        simulate_get_with_synch(id);
        delay(max_consumer_delay);
        printf("at time %ld consumer %d consumed item\n", elapsed_time(), id);
    }
    return NULL;
}

void simulate_put(int32_t id) { printf("at time %ld producer %d adding item, count now %d\n", elapsed_time(), id, ++in_buffer); }

void simulate_get(int32_t id) { printf("at time %ld consumer %d removing item, count now %d\n", elapsed_time(), id, --in_buffer); }

int main(int argc, char *argv[])
{
    if (argc < 7) {
        fputs("usage: plain_driver buffsize producers consumers items producer_delay consumer_delay\n", stderr);
        return 1;
    }
    int32_t *values[] = {&buffer_size, &num_producers, &num_consumers, &num_items, &max_producer_delay, &max_consumer_delay};
    for (int i = 0; i < 6; ++i) {
        *values[i] = (int32_t)strtol(argv[i + 1], NULL, 10);
    }
    start_time = millis();
    init_synch(buffer_size);
    int32_t *producer_ids = malloc(sizeof(int32_t) * (size_t)num_producers);
    int32_t *consumer_ids = malloc(sizeof(int32_t) * (size_t)num_consumers);
    pthread_t *producers = malloc(sizeof(pthread_t) * (size_t)num_producers);
    pthread_t *consumers = malloc(sizeof(pthread_t) * (size_t)num_consumers);
    for (int32_t i = 0; i < num_producers; ++i) {
        producer_ids[i] = i;
        pthread_create(&producers[i], NULL, producer_fcn, &producer_ids[i]);
    }
    for (int32_t i = 0; i < num_consumers; ++i) {
        consumer_ids[i] = i;
        pthread_create(&consumers[i], NULL, consumer_fcn, &consumer_ids[i]);
    }
    for (int32_t i = 0; i < num_producers; ++i) {
        pthread_join(producers[i], NULL);
    }
    for (int32_t i = 0; i < num_consumers; ++i) {
        pthread_join(consumers[i], NULL);
    }
    end_synch();
    return 0;
}
