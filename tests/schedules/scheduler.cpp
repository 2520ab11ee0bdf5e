// SPDX-License-Identifier: MIT
// One schedule, run for real: the workers are real threads, but each waits on
// a semaphore of its own at every pthread call of the monitor, and only the
// scheduler (this process's main thread) posts it. Control goes back and forth
// by semaphores alone, which are not wrapped, so the scheduler never calls
// into the calls it controls and no thread spins.
//
// The mutexes and condition variables are kept here with POSIX's meaning and
// no stronger: a waiter gives up the mutex and blocks in one step; a signal
// wakes any one blocked waiter (each is an alternative) or nobody when none
// is; a woken waiter must take the mutex again like anyone else; a waiter may
// wake with no signal (an alternative counted against a bound); and a free
// mutex goes to whichever thread that wants it the scheduler picks.
#include "schedules/scheduler.h"

#include "pellmar.h"
#include "schedules/monitor_globals.h"
#include "schedules/sleep_set.h"
#include "schedules/workers.h"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

namespace schedules {

namespace {

enum class CallKind { lock, unlock, wait, park, signal, broadcast, relock, finished };

struct Call {
    CallKind kind = CallKind::finished;
    pthread_mutex_t *mutex = nullptr;
    pthread_cond_t *cond = nullptr;
};

enum class ThreadState { running, pending, waiting, finished };

// The monitor's objects are told apart by how they are used, never by
// name: the counter lock is the one a claim takes, the monitor lock one
// that a put or a get takes; a condition variable belongs to the side that
// waits on it.
enum class LockRole { monitor, counter };
enum class CondRole { producers, consumers };

struct Worker {
    bool producer = true;
    int32_t id = 0;
    sem_t go{};
    pthread_t handle{};
    Call call;
    ThreadState state = ThreadState::running;
    pthread_cond_t *waiting_on = nullptr;
    pthread_mutex_t *wait_mutex = nullptr;
    long waiting_since = 0;  // order in which the waiters blocked
    bool in_claim = false;
    int claim_locks = 0;  // locks taken during the current claim
    const pthread_mutex_t *released = nullptr;  // the monitor lock it gave up last, for a late signal
};

constexpr int nobody = -1;
constexpr long hand_off_bound_s = 20;  // generous: a worker that does not come back has hung

struct Schedule {
    ScheduleOrder order;
    std::FILE *record = nullptr;
    std::vector<Worker> workers;
    sem_t scheduler_turn{};
    std::map<const pthread_mutex_t *, int> owners;
    std::map<const pthread_mutex_t *, LockRole> lock_roles;
    std::map<const pthread_cond_t *, CondRole> cond_roles;
    const pthread_mutex_t *buffer_lock = nullptr;  // held around the first buffer action
    int current = nobody;  // the thread that ran last
    long waits_begun = 0;
    int preemptions = 0;
    int spurious = 0;
};

Schedule *schedule = nullptr;     // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
thread_local int my_index = nobody;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
thread_local bool handing_off = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

std::string name_of(const Worker &worker)
{
    return (worker.producer ? "producer " : "consumer ") + std::to_string(worker.id);
}

template <typename Object, typename Role>
const Role *role_of(const std::map<const Object *, Role> &roles, const Object *object)
{
    const auto found = roles.find(object);
    return found == roles.end() ? nullptr : &found->second;
}

// The program's own name for it, else what it is used for.
std::string name_of(const pthread_mutex_t *mutex)
{
    const std::string name = object_name(schedule->order.globals, mutex);
    if (!name.empty()) {
        return name;
    }
    const LockRole *role = role_of(schedule->lock_roles, mutex);
    return role == nullptr ? "a mutex" : *role == LockRole::monitor ? "the monitor lock" : "the counter lock";
}

std::string name_of(const pthread_cond_t *cond)
{
    const std::string name = object_name(schedule->order.globals, cond);
    if (!name.empty()) {
        return name;
    }
    const CondRole *role = role_of(schedule->cond_roles, cond);
    return role == nullptr                 ? "a condition variable"
           : *role == CondRole::producers ? "the condition variable that puts wait on"
                                           : "the condition variable that gets wait on";
}

int &owner_of(const pthread_mutex_t *mutex)
{
    return schedule->owners.try_emplace(mutex, nobody).first->second;
}

// A mutex of this role that worker `index` holds, or null.
const pthread_mutex_t *held_by(int index, LockRole role)
{
    for (const auto &[mutex, owner] : schedule->owners) {
        const LockRole *known = role_of(schedule->lock_roles, mutex);
        if (owner == index && known != nullptr && *known == role) {
            return mutex;
        }
    }
    return nullptr;
}

const pthread_mutex_t *held_by(int index)
{
    const pthread_mutex_t *monitor = held_by(index, LockRole::monitor);
    return monitor != nullptr ? monitor : held_by(index, LockRole::counter);
}

std::string operation_of(const Worker &worker)
{
    return worker.in_claim ? "claim" : worker.producer ? "put" : "get";
}

// The role that a lock taken now has, checked against the one it had.
void assign_lock_role(const Worker &worker, const pthread_mutex_t *mutex);

void record_event(const std::string &words)
{
    std::fprintf(schedule->record, "event %s\n", words.c_str());
}

[[noreturn]] void finish(const char *outcome, const std::string &words = {})
{
    std::fprintf(schedule->record, "end %s%s%s\n", outcome, words.empty() ? "" : " ", words.c_str());
    std::fflush(schedule->record);
    _exit(0);  // the workers are parked on their semaphores; they end with the process
}

[[noreturn]] void fail(const std::string &words)
{
    finish("failed", words);
}

void wait_for_turn(sem_t *turn, const char *who)
{
    handing_off = true;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += hand_off_bound_s;
    while (sem_timedwait(turn, &deadline) != 0) {
        if (errno != EINTR) {
            fail(std::string(who) + " did not get its turn back within the bound: a hang");
        }
    }
    handing_off = false;
}

// ---- the worker's side ----------------------------------------------------

// Tells the scheduler what the calling worker does next, and waits until the
// scheduler lets it go.
void hand_over(Call call)
{
    Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    me.call = call;
    me.state = call.kind == CallKind::finished ? ThreadState::finished : ThreadState::pending;
    sem_post(&schedule->scheduler_turn);
    if (call.kind != CallKind::finished) {
        wait_for_turn(&me.go, "a worker");
    }
}

void *worker_main(void *index_address)
{
    my_index = *static_cast<int *>(index_address);
    const Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    if (me.producer) {
        run_producer(me.id);
    } else {
        run_consumer(me.id);
    }
    hand_over(Call{CallKind::finished});
    return nullptr;
}

// ---- the scheduler's side -------------------------------------------------

// Lets worker `index` run until it stops at its next call or ends, then
// checks that call against the monitor's rules.
void run_worker(int index)
{
    Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
    worker.state = ThreadState::running;
    sem_post(&worker.go);
    wait_for_turn(&schedule->scheduler_turn, name_of(worker).c_str());

    const Call &call = worker.call;
    const std::string who = name_of(worker);
    switch (call.kind) {
        case CallKind::lock: {
            if (owner_of(call.mutex) == index) {
                fail(who + " takes " + name_of(call.mutex) + ", which it already holds");
            }
            assign_lock_role(worker, call.mutex);
            const pthread_mutex_t *other =
                held_by(index, worker.in_claim ? LockRole::monitor : LockRole::counter);
            if (other != nullptr) {
                fail(who + " takes " + name_of(call.mutex) + " while holding " + name_of(other));
            }
            break;
        }
        case CallKind::unlock:
            if (owner_of(call.mutex) != index) {
                fail(who + " releases " + name_of(call.mutex) + ", which it does not hold");
            }
            break;
        case CallKind::wait:
            if (owner_of(call.mutex) != index) {
                fail(who + " waits on " + name_of(call.cond) + " without holding " + name_of(call.mutex));
            }
            break;
        case CallKind::signal:
            if (held_by(index, LockRole::monitor) == nullptr) {
                fail(worker.released != nullptr
                         ? who + " signalled " + name_of(call.cond) + " after unlocking " + name_of(worker.released)
                         : who + " signalled " + name_of(call.cond) + " without holding the monitor lock");
            }
            break;
        case CallKind::broadcast:
            fail(who + " broadcast on " + name_of(call.cond) + ": a put or get signals once, never broadcasts");
        case CallKind::park:
            worker.state = ThreadState::waiting;
            break;
        case CallKind::finished:
            if (held_by(index) != nullptr) {
                fail(who + " ends holding " + name_of(held_by(index)));
            }
            break;
        case CallKind::relock:
            break;
    }
}

void assign_lock_role(const Worker &worker, const pthread_mutex_t *mutex)
{
    const LockRole role = worker.in_claim ? LockRole::counter : LockRole::monitor;
    const auto [known, added] = schedule->lock_roles.try_emplace(mutex, role);
    if (!added && known->second != role) {
        fail(name_of(worker) + "'s " + operation_of(worker) + " takes " + name_of(mutex) + ", the lock of the " +
             (role == LockRole::counter ? "puts and gets" : "claims") +
             ": a claim must have a lock of its own and never wait for the monitor");
    }
}

bool enabled(const Worker &worker)
{
    if (worker.state != ThreadState::pending) {
        return false;
    }
    if (worker.call.kind == CallKind::lock || worker.call.kind == CallKind::relock) {
        return owner_of(worker.call.mutex) == nobody;
    }
    return true;
}

std::vector<int> waiters_on(const pthread_cond_t *cond)
{
    std::vector<int> waiters;
    for (std::size_t index = 0; index < schedule->workers.size(); ++index) {
        const Worker &worker = schedule->workers[index];
        if (worker.state == ThreadState::waiting && worker.waiting_on == cond) {
            waiters.push_back(static_cast<int>(index));
        }
    }
    std::sort(waiters.begin(), waiters.end(), [](int left, int right) {
        return schedule->workers[static_cast<std::size_t>(left)].waiting_since <
               schedule->workers[static_cast<std::size_t>(right)].waiting_since;
    });
    return waiters;
}

// An unlock, a signal given under the monitor lock, or the start of a wait
// only gives something up: done at once, it lets every other thread do
// what it could have done before it, in the same order (a release moves left
// past the others' steps). So the thread that makes one goes straight on,
// and the choice falls at its next lock, where every other order is tried.
// A wake-up without a signal just before a signal is offered at the
// signaller's lock, since the waiter was already waiting then; a signal
// given without the lock is a broken rule, not a reordering.
bool only_releases(const Call &call)
{
    return call.kind == CallKind::unlock || call.kind == CallKind::wait || call.kind == CallKind::signal;
}

// The current thread's own step first, so that the first alternative never
// preempts; then every other thread's; then the wake-ups without a signal.
std::vector<Alternative> alternatives()
{
    std::vector<Alternative> found;
    const int count = static_cast<int>(schedule->workers.size());
    const bool current_can_go =
        schedule->current != nobody && enabled(schedule->workers[static_cast<std::size_t>(schedule->current)]);
    auto add_steps_of = [&](int index) {
        const Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
        if (!enabled(worker)) {
            return;
        }
        const bool preemption = current_can_go && index != schedule->current;
        const Footprint footprint = !worker.in_claim ? Footprint::monitor
                                    : worker.producer ? Footprint::producers_claim
                                                      : Footprint::consumers_claim;
        if (worker.call.kind == CallKind::signal) {
            const std::vector<int> waiters = waiters_on(worker.call.cond);
            if (waiters.empty()) {
                found.push_back({index, nobody, false, preemption, footprint});
            }
            for (const int waiter : waiters) {
                found.push_back({index, waiter, false, preemption, footprint});
            }
        } else {
            found.push_back({index, nobody, false, preemption, footprint});
        }
    };
    if (schedule->current != nobody) {
        add_steps_of(schedule->current);
        if (current_can_go && only_releases(schedule->workers[static_cast<std::size_t>(schedule->current)].call)) {
            return found;
        }
    }
    for (int index = 0; index < count; ++index) {
        if (index != schedule->current) {
            add_steps_of(index);
        }
    }
    for (int index = 0; index < count; ++index) {
        if (schedule->workers[static_cast<std::size_t>(index)].state == ThreadState::waiting) {
            found.push_back({index, nobody, true, false, Footprint::wake_up});
        }
    }
    return found;
}

void wake(int index, const std::string &how)
{
    Worker &waiter = schedule->workers[static_cast<std::size_t>(index)];
    waiter.state = ThreadState::pending;
    waiter.call = Call{CallKind::relock, waiter.wait_mutex, nullptr};
    record_event(name_of(waiter) + " " + how);
}

std::string count_words()
{
    return ", count " + std::to_string(driver_state().in_buffer);
}

void take(const Alternative &alternative)
{
    Worker &worker = schedule->workers[static_cast<std::size_t>(alternative.worker)];
    if (alternative.spurious) {
        wake(alternative.worker, "woken without a signal");
        return;
    }
    const std::string who = name_of(worker);
    const Call call = worker.call;
    schedule->current = alternative.worker;
    switch (call.kind) {
        case CallKind::lock:
            owner_of(call.mutex) = alternative.worker;
            if (worker.in_claim) {
                ++worker.claim_locks;
            }
            record_event(who + " takes " + name_of(call.mutex));
            break;
        case CallKind::relock:
            owner_of(call.mutex) = alternative.worker;
            record_event(who + " holds " + name_of(call.mutex) + " again" + count_words());
            break;
        case CallKind::unlock:
            owner_of(call.mutex) = nobody;
            if (const LockRole *role = role_of(schedule->lock_roles, call.mutex);
                role != nullptr && *role == LockRole::monitor) {
                worker.released = call.mutex;
            }
            record_event(who + " releases " + name_of(call.mutex));
            break;
        case CallKind::wait:
            owner_of(call.mutex) = nobody;
            schedule->cond_roles.try_emplace(call.cond, worker.producer ? CondRole::producers : CondRole::consumers);
            worker.waiting_on = call.cond;
            worker.wait_mutex = call.mutex;
            worker.waiting_since = ++schedule->waits_begun;
            record_event(who + " waits on " + name_of(call.cond) + count_words());
            break;
        case CallKind::signal:
            if (alternative.waiter == nobody) {
                record_event(who + " signals " + name_of(call.cond) + ", nobody waiting");
            } else {
                record_event(who + " signals " + name_of(call.cond));
                wake(alternative.waiter, "woken by the signal");
            }
            break;
        case CallKind::broadcast:
            for (const int waiter : waiters_on(call.cond)) {
                wake(waiter, "woken by the broadcast");
            }
            break;
        case CallKind::park:
        case CallKind::finished:
            fail("the scheduler chose a thread that cannot run");
    }
    run_worker(alternative.worker);
}

std::string deadlock_words()
{
    std::string words = "deadlock:";
    for (const Worker &worker : schedule->workers) {
        if (worker.state == ThreadState::waiting) {
            words += " " + name_of(worker) + " waits on " + name_of(worker.waiting_on) + ",";
        } else if (worker.state == ThreadState::pending) {
            words += " " + name_of(worker) + " wants " + name_of(worker.call.mutex) + ",";
        }
    }
    return words + " nobody can run";
}

void check_end()
{
    const DriverState &state = driver_state();
    const int32_t items = schedule->order.configuration.items;
    if (state.puts != items || state.gets != items || state.requests_to_put != items ||
        state.requests_to_get != items) {
        fail("the schedule ended with " + std::to_string(state.puts) + " puts and " + std::to_string(state.gets) +
             " gets of " + std::to_string(items) + " items");
    }
}

void start_workers()
{
    const Configuration &configuration = schedule->order.configuration;
    const int32_t total = configuration.producers + configuration.consumers;
    schedule->workers.resize(static_cast<std::size_t>(total));
    static std::vector<int> indices(static_cast<std::size_t>(total));
    for (int32_t index = 0; index < total; ++index) {
        Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
        worker.producer = index < configuration.producers;
        worker.id = worker.producer ? index : index - configuration.producers;
        sem_init(&worker.go, 0, 0);
        indices[static_cast<std::size_t>(index)] = index;
    }
    // One at a time: each runs alone up to its first call.
    for (int32_t index = 0; index < total; ++index) {
        Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
        if (pthread_create(&worker.handle, nullptr, worker_main, &indices[static_cast<std::size_t>(index)]) != 0) {
            fail("a worker thread could not be started");
        }
        wait_for_turn(&schedule->scheduler_turn, name_of(worker).c_str());
    }
}

}  // namespace

// ---- the calls ------------------------------------------------------------

bool in_controlled_thread()
{
    return my_index != nobody;
}

void request_lock(pthread_mutex_t *mutex)
{
    hand_over(Call{CallKind::lock, mutex, nullptr});
}

void request_unlock(pthread_mutex_t *mutex)
{
    hand_over(Call{CallKind::unlock, mutex, nullptr});
}

void request_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    hand_over(Call{CallKind::wait, mutex, cond});
}

void park_until_woken_and_relocked()
{
    hand_over(Call{CallKind::park, nullptr, nullptr});
}

void request_signal(pthread_cond_t *cond)
{
    hand_over(Call{CallKind::signal, nullptr, cond});
}

void request_broadcast(pthread_cond_t *cond)
{
    hand_over(Call{CallKind::broadcast, nullptr, cond});
}

void note_claim_begin()
{
    Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    me.in_claim = true;
    me.claim_locks = 0;
}

void note_claim_end(bool claimed)
{
    Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    me.in_claim = false;
    const std::string request = me.producer ? "a put request" : "a get request";
    record_event(name_of(me) + (claimed ? " claims " + request : " finds no " + request.substr(2) + " left"));
    if (me.claim_locks == 0) {
        fail(name_of(me) + " claimed without taking a lock: the request counter is unguarded");
    }
}

void note_worker_event(const std::string &words)
{
    record_event(name_of(schedule->workers[static_cast<std::size_t>(my_index)]) + " " + words);
}

// The count is the buffer actions' own: the monitor keeps its count as it
// likes, and what it hands on is judged here.
void note_buffer_action(int32_t id, int32_t in_buffer)
{
    const Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    const std::string action = me.producer ? "simulate_put" : "simulate_get";
    if (id != me.id) {
        fail(name_of(me) + "'s " + action + " was called with id " + std::to_string(id));
    }
    const pthread_mutex_t *held = held_by(my_index, LockRole::monitor);
    if (held == nullptr) {
        fail(name_of(me) + "'s " + action + " ran without a lock held");
    }
    if (schedule->buffer_lock == nullptr) {
        schedule->buffer_lock = held;
    } else if (owner_of(schedule->buffer_lock) != my_index) {
        fail(name_of(me) + "'s " + action + " ran without " + name_of(schedule->buffer_lock) +
             ", which an earlier buffer action held");
    }
    const int32_t capacity = schedule->order.configuration.capacity;
    if (in_buffer < 0 || in_buffer > capacity) {
        fail("the count went to " + std::to_string(in_buffer) + " in a buffer of capacity " +
             std::to_string(capacity));
    }
}

bool in_hand_off()
{
    return handing_off;
}

void refuse_uncontrolled_call(const char *call)
{
    fail(name_of(schedule->workers[static_cast<std::size_t>(my_index)]) + " calls " + call +
         uncontrolled_call_words);
}

void run_schedule(const ScheduleOrder &order, int record_fd)
{
    static Schedule this_schedule;
    schedule = &this_schedule;
    schedule->order = order;
    schedule->record = fdopen(record_fd, "w");
    if (schedule->record == nullptr) {
        _exit(3);
    }
    sem_init(&schedule->scheduler_turn, 0, 0);
    DriverState &state = driver_state();
    state = DriverState{};
    state.items = order.configuration.items;
    init_synch(order.configuration.capacity);

    start_workers();
    const Bounds &bounds = order.bounds;
    SleepSet sleeping;
    for (std::size_t step = 0;; ++step) {
        bool all_finished = true;
        for (const Worker &worker : schedule->workers) {
            all_finished = all_finished && worker.state == ThreadState::finished;
        }
        if (all_finished) {
            check_end();
            finish("passed");
        }
        const std::vector<Alternative> found = alternatives();
        bool some_thread_can_run = false;
        for (const Alternative &alternative : found) {
            some_thread_can_run = some_thread_can_run || !alternative.spurious;
        }
        if (!some_thread_can_run) {
            fail(deadlock_words());
        }
        if (step >= order.step_limit) {
            finish("cut");
        }
        auto within_bounds = [&](const Alternative &alternative) {
            return (bounds.max_preemptions < 0 || schedule->preemptions + (alternative.preemption ? 1 : 0) <=
                                                      bounds.max_preemptions) &&
                   schedule->spurious + (alternative.spurious ? 1 : 0) <= bounds.max_spurious;
        };
        if (found.size() > 32) {
            fail("more alternatives than the record's masks hold");
        }
        auto open = [&](std::size_t index) { return within_bounds(found[index]) && !sleeping.asleep(found[index]); };
        std::size_t chosen = 0;
        if (step < order.replay.size()) {
            chosen = order.replay[step];
            if (chosen >= found.size() || !open(chosen)) {
                fail("the replay went another way at step " + std::to_string(step + 1));
            }
        } else {
            while (chosen < found.size() && !open(chosen)) {
                ++chosen;
            }
            if (chosen == found.size()) {
                finish("pruned");  // every way on was tried from an earlier state
            }
        }
        uint32_t preemption_mask = 0;
        uint32_t spurious_mask = 0;
        uint32_t asleep_mask = 0;
        std::vector<Alternative> tried_before;
        for (std::size_t index = 0; index < found.size(); ++index) {
            preemption_mask |= (found[index].preemption ? 1U : 0U) << index;
            spurious_mask |= (found[index].spurious ? 1U : 0U) << index;
            asleep_mask |= (sleeping.asleep(found[index]) ? 1U : 0U) << index;
            if (index < chosen && open(index)) {
                tried_before.push_back(found[index]);  // the search went there first
            }
        }
        std::fprintf(schedule->record, "step %zu %zu %u %u %u\n", found.size(), chosen, preemption_mask,
                     spurious_mask, asleep_mask);
        sleeping.advance(tried_before, found[chosen]);
        schedule->preemptions += found[chosen].preemption ? 1 : 0;
        schedule->spurious += found[chosen].spurious ? 1 : 0;
        take(found[chosen]);
    }
}

}  // namespace schedules
