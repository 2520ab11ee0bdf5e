// SPDX-License-Identifier: MIT
// The scheduler that runs one schedule of the workers over the monitor, in a
// process of its own: it holds every worker at each pthread call of the
// monitor, lets exactly one run at a time, and decides which one goes next.
#ifndef PELLMAR_SCHEDULES_SCHEDULER_H
#define PELLMAR_SCHEDULES_SCHEDULER_H

#include "explore/engine/finding.h"
#include "explore/engine/monitor_globals.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pellmar::explore::engine {

struct Configuration {
    int32_t producers;
    int32_t consumers;
    int32_t capacity;
    int32_t items;
};

// How far a schedule may stray from running each thread until it blocks.
struct Bounds {
    int max_preemptions;  // switches away from a thread that could go on; negative: no bound
    int max_spurious;     // wake-ups without a signal in one schedule; negative: no bound
    // May a newcomer take the mutex that a woken waiter wants? POSIX says
    // yes; no is only for showing what an explorer without it would miss.
    bool lost_reacquire = true;
};

// A schedule chosen by priorities (probabilistic concurrency testing): at
// every step after the replay, the thread of the highest priority that can
// run goes; at the step numbers of `change_steps`, the thread that runs has
// its priority lowered below every other's, the i-th change to i. Wake-ups
// without a signal are not taken; which waiter a signal wakes is drawn from
// `seed`.
struct PriorityPlan {
    std::vector<int> priorities;  // a worker's, by its index (producers, then consumers)
    std::vector<std::size_t> change_steps;
    uint64_t seed = 0;
};

// What a schedule is told to do: the choices to replay, then the first one
// within the bounds at every later step; it stops unfinished after
// `step_limit` steps. With `visited` (each state seen, with the fewest steps
// it was reached in), it also stops at the first state after the replay
// that the search has seen before (in as few steps or fewer, with
// `revisit_shallower`), and reports every new one. With `reported`, it
// reports every state after the replay that is not in it yet, without the
// search's context (for comparing state sets), or its abstract state with
// `report_abstract`. `conjuncts_skipped` (bit i for the i-th conjunct) are
// not checked, nor, with `rules_unchecked`, that each step is a run of the
// abstraction's rules.
struct ScheduleOrder {
    Configuration configuration;
    Bounds bounds;
    std::vector<uint32_t> replay;
    std::size_t step_limit;
    MonitorGlobals globals;
    bool sleep_sets = false;
    const std::unordered_map<std::string, std::size_t> *visited = nullptr;
    bool revisit_shallower = false;
    const std::unordered_set<std::string> *reported = nullptr;
    bool report_abstract = false;
    uint32_t conjuncts_skipped = 0;
    bool rules_unchecked = false;
    const PriorityPlan *priorities = nullptr;  // chosen by priorities after the replay, not the first way on
    // Departures from pellmar's discipline end the schedule as failures;
    // else each is recorded and the schedule goes on.
    bool discipline = false;
    // Every state held to the invariant of the proof's abstraction and
    // every step to its rules: the project's own checks of pellmar.cpp.
    bool abstraction = false;
    // A process of the search's tree (process_tree.h), which remembers the
    // states seen there with `tree_remembers`, instead of `visited`.
    bool tree = false;
    bool tree_remembers = false;
    // `replay` holds each way by its code (tree::way_code), not its place.
    bool replay_by_way = false;
};

// Runs the schedule with this process's thread and writes its record to
// `record_fd` (see schedule_record.h; none when negative); never returns.
// Call in a process that has no other thread.
[[noreturn]] void run_schedule(const ScheduleOrder &order, int record_fd);

// ---- what the wrapped pthread calls and the workers tell the scheduler ----

// True in a worker thread of a running schedule, false anywhere else.
bool in_controlled_thread();

// Each holds the calling worker until the scheduler grants the call; the
// caller then makes the real call, which cannot block.
void request_lock(pthread_mutex_t *mutex);
void request_unlock(pthread_mutex_t *mutex);
void request_wait(pthread_cond_t *cond, pthread_mutex_t *mutex);  // returns when the wait may give up the mutex
void park_until_woken_and_relocked();                             // returns when the waiter holds the mutex again
void request_signal(pthread_cond_t *cond);
void request_broadcast(pthread_cond_t *cond);
// An atomic operation on `object` is a step of its own: the scheduler
// chooses when it happens, and it orders what comes before and after it.
void request_atomic(const void *object);
void note_atomic_done(const void *object);

// The monitor's code was compiled with the thread-sanitizer instrumentation,
// whose hooks report every load and store here: its data races are looked
// for.
void note_instrumented();
void note_access(const void *address, std::size_t size, bool write);

// Where the monitor's own frames end below: called by each wrapper with its
// frame address before it hands over, so that the state of a worker can
// include the monitor's stack, its locals among them.
void note_user_frame(const void *frame);

// The workers' own steps, for the record and for the claim's rule.
void note_claim_begin();
void note_claim_end(bool claimed);
void note_worker_event(const std::string &words);  // e.g. "adding item, count now 1"
// A buffer action has run with this id.
void note_buffer_action(int32_t id, bool put);
// A put or a get has returned to the worker.
void note_operation_end();
// Calls a monitor operation from a worker, so that the scheduler knows where
// the monitor's frames begin on this worker's stack.
void call_monitor(void (*operation)(int32_t), int32_t id);
bool call_claim(bool (*claim)(int32_t *, int32_t), int32_t *counter, int32_t limit);

// ---- calls that the explorer does not schedule -----------------------------

// True while the calling worker waits for the scheduler to give it its turn:
// the scheduler's own semaphore wait, not one of the monitor's.
bool in_hand_off();
// Ends the schedule: the calling worker made `call`, which could block or
// spin where no schedule reaches it. The failure's words end with
// uncontrolled_call_words.
[[noreturn]] void refuse_uncontrolled_call(const char *call);

}  // namespace pellmar::explore::engine

#endif
