// SPDX-License-Identifier: MIT
// The monitor's pthread calls, taken over at link time (ld --wrap): every
// reference to pthread_mutex_lock in the objects of this program comes here,
// and __real_pthread_mutex_lock is the C library's. Outside a worker of a
// running schedule each passes straight through.
//
// The scheduler keeps the lock's owner and the waiters itself, so a granted
// real lock or unlock never blocks; a waiter never calls the real wait, since
// no real thread would ever wake it: it gives up the real mutex, parks in the
// scheduler, and takes the real mutex again when the scheduler has given it
// back.

#include "schedules/scheduler.h"

#include <pthread.h>

extern "C" {

int __real_pthread_mutex_lock(pthread_mutex_t *mutex);
int __real_pthread_mutex_unlock(pthread_mutex_t *mutex);
int __real_pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex);
int __real_pthread_cond_signal(pthread_cond_t *cond);
int __real_pthread_cond_broadcast(pthread_cond_t *cond);

int __wrap_pthread_mutex_lock(pthread_mutex_t *mutex)
{
    if (!schedules::in_controlled_thread()) {
        return __real_pthread_mutex_lock(mutex);
    }
    schedules::request_lock(mutex);
    return __real_pthread_mutex_lock(mutex);
}

int __wrap_pthread_mutex_unlock(pthread_mutex_t *mutex)
{
    if (!schedules::in_controlled_thread()) {
        return __real_pthread_mutex_unlock(mutex);
    }
    schedules::request_unlock(mutex);
    return __real_pthread_mutex_unlock(mutex);
}

int __wrap_pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    if (!schedules::in_controlled_thread()) {
        return __real_pthread_cond_wait(cond, mutex);
    }
    schedules::request_wait(cond, mutex);
    __real_pthread_mutex_unlock(mutex);
    schedules::park_until_woken_and_relocked();
    return __real_pthread_mutex_lock(mutex);
}

int __wrap_pthread_cond_signal(pthread_cond_t *cond)
{
    if (!schedules::in_controlled_thread()) {
        return __real_pthread_cond_signal(cond);
    }
    schedules::request_signal(cond);
    return 0;
}

int __wrap_pthread_cond_broadcast(pthread_cond_t *cond)
{
    if (!schedules::in_controlled_thread()) {
        return __real_pthread_cond_broadcast(cond);
    }
    schedules::request_broadcast(cond);
    return 0;
}

}  // extern "C"
