// SPDX-License-Identifier: MIT
/*
 * A test-only preload library that makes thread creation fail.
 *
 *   PELLMAR_TEST_THREADS_THAT_START=k   the first k pthread_create calls work,
 *                                       every later one fails with EAGAIN
 *   PELLMAR_TEST_FAIL_AFTER_OUTPUT=1    the failing call first waits (up to
 *                                       10 s) until stdout holds buffered,
 *                                       unwritten output, so that a test can
 *                                       see whether that output is flushed
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <time.h>

typedef int (*pthread_create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static void wait_for_buffered_output(void)
{
    const struct timespec tick = {0, 1000000};
    for (int waited_ms = 0; waited_ms < 10000 && __fpending(stdout) == 0; ++waited_ms) {
        nanosleep(&tick, NULL);
    }
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*entry)(void *),
                   void *argument)
{
    /* test-pellmar creates every thread from its main thread: no lock needed. */
    static long started = 0;
    const char *allowed = getenv("PELLMAR_TEST_THREADS_THAT_START");
    if (allowed != NULL && started >= atol(allowed)) {
        if (getenv("PELLMAR_TEST_FAIL_AFTER_OUTPUT") != NULL) {
            wait_for_buffered_output();
        }
        return EAGAIN;
    }
    ++started;
    const pthread_create_fn real_create = (pthread_create_fn)dlsym(RTLD_NEXT, "pthread_create");
    return real_create(thread, attributes, entry, argument);
}
