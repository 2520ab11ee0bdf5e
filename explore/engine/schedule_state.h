// SPDX-License-Identifier: MIT
// The state of the schedule that runs, shared by the scheduler's rooms: the
// hand-off between the scheduler and a worker's fiber (hand_off.cpp), the
// rules of locks and signals (monitor_rules.cpp), the state's view and key
// (schedule_key.cpp), the calls that the wrappers, the hooks and the workers
// make (schedule_calls.cpp) and the search loop (scheduler.cpp); with the
// names and the record that every one of them uses.
#ifndef PELLMAR_SCHEDULES_SCHEDULE_STATE_H
#define PELLMAR_SCHEDULES_SCHEDULE_STATE_H

#include "explore/engine/abstract_state.h"
#include "explore/engine/event_record.h"
#include "explore/engine/finding.h"
#include "explore/engine/schedule_order.h"
#include "explore/engine/worker_fiber.h"

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pellmar::explore::engine {

enum class CallKind { lock, unlock, wait, park, signal, broadcast, relock, finished, atomic, trylock };

struct Call {
    CallKind kind = CallKind::finished;
    pthread_mutex_t *mutex = nullptr;
    pthread_cond_t *cond = nullptr;
    const void *object = nullptr;  // an atomic's
};

enum class ThreadState { running, pending, waiting, finished };

// The monitor's objects are told apart by how they are used, never by
// name: the counter lock is the one a claim takes, the monitor lock one
// that a put or a get takes; a condition variable belongs to the side that
// waits on it.
enum class LockRole { monitor, counter };
enum class CondRole { producers, consumers };

// The last value a worker's atomic operation read, and where (or what its
// try of a lock answered, and which): it may hold it in a register, where
// neither the monitor's data nor its frames show it.
struct AtomicRead {
    const void *object = nullptr;
    uint64_t value = 0;
};

struct Worker {
    bool producer = true;
    int32_t id = 0;
    WorkerFiber fiber;
    Call call;
    ThreadState state = ThreadState::running;
    pthread_cond_t *waiting_on = nullptr;
    pthread_mutex_t *wait_mutex = nullptr;
    long waiting_since = 0;  // order in which the waiters blocked
    bool in_claim = false;
    int claim_locks = 0;                        // locks taken during the current claim
    const pthread_mutex_t *released = nullptr;  // the monitor lock it gave up last, for a late signal
    // What it keeps of its current operation, from its claim on.
    int32_t requests_before_claim = 0;
    bool claim_won = false;
    int32_t waits = 0;
    int32_t signals = 0;
    bool buffer_action_done = false;
    int32_t buffer_actions = 0;  // in its current put or get
    // The monitor's frames on this worker's stack: from below its latest
    // call into the explorer up to the frame that called the monitor.
    const char *stack_low = nullptr;
    const char *stack_high = nullptr;
    // Where in the monitor's code its latest call was made (return
    // addresses, innermost first), kept only while a record is: the record's
    // events name the user's lines by them.
    std::array<uintptr_t, most_call_frames> call_frames{};
    std::size_t call_frame_count = 0;
    AtomicRead atomic_read;
    // Its values of the monitor's pthread keys (worker_identity.h), the
    // null ones left out.
    std::map<pthread_key_t, const void *> specifics;
};

constexpr int nobody = -1;

struct Schedule {
    ScheduleOrder order;
    std::FILE *record = nullptr;
    std::vector<Worker> workers;
    std::map<const pthread_mutex_t *, int> owners;
    std::map<const pthread_mutex_t *, LockRole> lock_roles;
    std::map<const pthread_cond_t *, CondRole> cond_roles;
    std::set<const pthread_cond_t *> waited_on;    // their roles are known, not guessed from a signal
    const pthread_mutex_t *buffer_lock = nullptr;  // held around the first buffer action
    int current = nobody;                          // the thread that ran last
    long waits_begun = 0;
    int preemptions = 0;
    int spurious = 0;
    SignalCounts signals;
    PriorityPlan priority_plan;  // the order's, whose priorities change as the schedule goes
    // The mutex that the waiters on each condition variable give up.
    std::map<const pthread_cond_t *, const pthread_mutex_t *> wait_mutexes;
    std::size_t events = 0;          // recorded so far
    std::set<FindingKind> departed;  // the departures recorded in this schedule
    // init_synch or end_synch, while it runs: its calls are checked but not
    // scheduled, since no worker runs beside it.
    const char *setup = nullptr;
    std::set<const pthread_mutex_t *> setup_holds;
    // The levels beyond the first at which each recursive mutex is held.
    std::map<const pthread_mutex_t *, int> relocks;
    // The first load that could have read an older value than it did.
    std::string older_read;
};

// Whether the monitor's code reports its loads and stores (see
// tsan_hooks.cpp): set by its constructors, before any schedule.
extern bool instrumented;   // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
extern Schedule *schedule;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// The worker whose fiber runs, or nobody while the scheduler does. Not
// thread-local: the fibers share one thread, and its thread-local block is
// the monitor's, swapped at every switch.
extern int my_index;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
extern bool handing_off;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// init_synch and end_synch run in the scheduler's own context, alone: their
// calls are checked as they come, and pass straight on.
constexpr int setup_owner = -2;
extern bool in_setup_thread;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

template <typename Object, typename Role>
const Role *role_of(const std::map<const Object *, Role> &roles, const Object *object)
{
    const auto found = roles.find(object);
    return found == roles.end() ? nullptr : &found->second;
}

std::string name_of(const Worker &worker);
// The program's own name for it, else what it is used for.
std::string name_of(const pthread_mutex_t *mutex);
std::string name_of(const pthread_cond_t *cond);
std::string counted_items(int32_t items);
// What the monitor's code touched: the object's own name, the driver's
// counters by theirs, else its address.
std::string name_of_object(const void *address);
int &owner_of(const pthread_mutex_t *mutex);
// A mutex of this role that worker `index` holds, or null.
const pthread_mutex_t *held_by(int index, LockRole role);
const pthread_mutex_t *held_by(int index);
std::string operation_of(const Worker &worker);

// One line per record write, each whole and at once, so that a schedule
// whose process dies leaves every step it took.
void record_line(const std::string &line);
// Whether this schedule keeps a record: only then do its events need
// their call sites.
bool recording();
EventThread thread_of(const Worker &worker);
// An event of `worker`'s, made at its latest call.
Event event_of(const Worker &worker, Act act, std::string object = {});
void record_event(const Event &event);
[[noreturn]] void finish(const char *outcome, const std::string &words = {});
[[noreturn]] void fail(FindingKind kind, const std::string &words);
// A monitor that works, but not as pellmar's discipline asks: a failure
// when the order says so, else recorded once a schedule and gone past.
void depart(FindingKind kind, const std::string &words);

// Whether init_synch or end_synch runs now.
bool in_setup();
// The worker whose fiber runs.
Worker &me();
// The race detector's number for the calling thread: a worker's index, the
// one after them for init_synch and end_synch, or -1 for any other.
int race_thread();

}  // namespace pellmar::explore::engine

#endif
