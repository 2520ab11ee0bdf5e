// SPDX-License-Identifier: MIT
// What the wrapped pthread calls, the thread-sanitizer hooks and the workers
// tell the scheduler of the schedule that runs (scheduler.h).
#ifndef PELLMAR_SCHEDULES_SCHEDULE_CALLS_H
#define PELLMAR_SCHEDULES_SCHEDULE_CALLS_H

#include "explore/engine/event_record.h"

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pellmar::explore::engine {

// ---- what the wrapped pthread calls and the workers tell the scheduler ----

// True in a worker thread of a running schedule, false anywhere else.
bool in_controlled_thread();

// Each holds the calling worker until the scheduler grants the call; the
// caller then makes the real call, which cannot block.
void request_lock(pthread_mutex_t *mutex);
// A try of `mutex` that the calling worker does not hold: a step of its own,
// which takes it when it is free and finds it held when another thread
// holds it; true when it took it.
bool request_trylock(pthread_mutex_t *mutex);
void request_unlock(pthread_mutex_t *mutex);
void request_wait(pthread_cond_t *cond,
                  pthread_mutex_t *mutex);  // returns when the wait may give up the mutex
void park_until_woken_and_relocked();       // returns when the waiter holds the mutex again
void request_signal(pthread_cond_t *cond);
void request_broadcast(pthread_cond_t *cond);
// What a recursive or an error-checking mutex answers its holder without a
// step: whether the calling worker (or init_synch or end_synch) holds
// `mutex`; a lock of a recursive one it holds, one level more; an unlock of
// one, true when it only leaves a level, false for the last, which is a
// release like any other.
bool caller_holds(const pthread_mutex_t *mutex);
void note_relock(const pthread_mutex_t *mutex);
bool note_inner_unlock(const pthread_mutex_t *mutex);

// An atomic operation on `object` is a step of its own: the scheduler
// chooses when it happens, and it orders what comes before and after it as
// its memory `order` (C11's number for it) does. Once made, what it read
// there, when it reads (`value`), is part of the worker's state, and its
// `size` bytes there were read, or written, by an atomic access, which
// races with a plain one that nothing orders. A load that its order lets
// read an older value than the last store's has outcomes that the schedule
// does not show: a schedule with one that does not fail is refused.
void request_atomic(const void *object);
void note_atomic_done(const void *object, std::size_t size, bool read, uint64_t value, bool wrote, int order);
// A fence in that order (atomic_thread_fence).
void note_fence(int order);

// The monitor's code was compiled with the thread-sanitizer instrumentation,
// whose hooks report every load and store here: its data races are looked
// for.
void note_instrumented();
// `frame`: the hook's, called from the monitor's code where it accessed.
void note_access(const void *address, std::size_t size, bool write, const void *frame);

// Where the monitor's own frames end below: called by each wrapper with its
// frame address before it hands over, so that the state of a worker can
// include the monitor's stack, its locals among them.
void note_user_frame(const void *frame);

// The workers' own steps, for the record and for the claim's rule.
void note_claim_begin();
void note_claim_end(bool claimed);
// A line of the trace that the worker writes: "produced item" and "consumed
// item" outside the monitor; "adding item" and "removing item" by the buffer
// actions, whose `frame` is the buffer action's own.
void note_trace_line(Act act, const void *frame = nullptr);
// A buffer action has run with this id.
void note_buffer_action(int32_t id, bool put);
// A put or a get has returned to the worker.
void note_operation_end();
// Calls a monitor operation from a worker, so that the scheduler knows where
// the monitor's frames begin on this worker's stack.
void call_monitor(void (*operation)(int32_t), int32_t id);
bool call_claim(bool (*claim)(int32_t *, int32_t), int32_t *counter, int32_t limit);

// ---- calls that the explorer does not schedule -----------------------------

// True while the calling worker hands control back to the scheduler: the
// hand-off's own calls, not the monitor's.
bool in_hand_off();
// Ends the schedule: the calling worker made `call`, which could block or
// spin where no schedule reaches it. The failure's words end with
// uncontrolled_call_words.
[[noreturn]] void refuse_uncontrolled_call(const char *call);

// The engine's own fork, past the wrapper that refuses the monitor's
// (controlled_calls.cpp).
pid_t own_fork();

}  // namespace pellmar::explore::engine

#endif
