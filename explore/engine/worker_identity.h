// SPDX-License-Identifier: MIT
// What a worker is to the monitor: a thread of its own. The workers are
// fibers of one thread, so the C library would give every one of them the
// same pthread_self, gettid and thread-specific values; these give each
// worker its own, as separate threads would have. Each answers only in a
// worker of a running schedule, outside the hand-off to the scheduler, and
// returns false anywhere else, where the C library's answer is the right
// one.
#ifndef PELLMAR_SCHEDULES_WORKER_IDENTITY_H
#define PELLMAR_SCHEDULES_WORKER_IDENTITY_H

#include <pthread.h>
#include <sys/types.h>

namespace pellmar::explore::engine {

bool own_thread(pthread_t &thread);
bool own_tid(pid_t &tid);
bool own_specific(pthread_key_t key, void *&value);
bool set_own_specific(pthread_key_t key, const void *value);

}  // namespace pellmar::explore::engine

#endif
