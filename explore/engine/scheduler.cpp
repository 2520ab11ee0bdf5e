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
// wake with no signal (an alternative, as often as a bound allows, if one is
// set); and a free mutex goes to whichever thread that wants it the
// scheduler picks.
#include "explore/engine/scheduler.h"

#include "pellmar.h"
#include "explore/engine/monitor_globals.h"
#include "explore/engine/schedule_view.h"
#include "explore/engine/sleep_set.h"
#include "explore/engine/step_check.h"
#include "explore/engine/workers.h"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <set>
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
    // What it keeps of its current operation, from its claim on.
    int32_t requests_before_claim = 0;
    bool claim_won = false;
    int32_t waits = 0;
    int32_t signals = 0;
    bool buffer_action_done = false;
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
    std::set<const pthread_cond_t *> waited_on;  // their roles are known, not guessed from a signal
    const pthread_mutex_t *buffer_lock = nullptr;  // held around the first buffer action
    int current = nobody;  // the thread that ran last
    long waits_begun = 0;
    int preemptions = 0;
    int spurious = 0;
    int32_t signals_not_empty = 0;
    int32_t signals_not_full = 0;
    int32_t broadcasts = 0;
    PriorityPlan priority_plan;  // the order's, whose priorities change as the schedule goes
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
// A condition variable belongs to the side that waits on it, or, before
// anyone has, to the other side of the first one that signals it.
void assign_cond_role(const Worker &worker, const pthread_cond_t *cond, bool waits);

// One signal in every put and get; see below.
void check_signals_of_operation(const Worker &worker, int index);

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
    check_signals_of_operation(worker, index);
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
            assign_cond_role(worker, call.cond, true);
            break;
        case CallKind::signal:
            assign_cond_role(worker, call.cond, false);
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

// The other side's condition variable, by name or by use.
std::string name_of_wanted_cond(const Worker &worker)
{
    const CondRole wanted = worker.producer ? CondRole::consumers : CondRole::producers;
    for (const auto &[cond, role] : schedule->cond_roles) {
        if (role == wanted) {
            return name_of(cond);
        }
    }
    return worker.producer ? "the condition variable that gets wait on" : "the condition variable that puts wait on";
}

// One signal in every put and get, given before the unlock: checked at each
// call the worker comes to, so that the rule is named before the step ends
// and the invariant sees the count of signals go wrong.
void check_signals_of_operation(const Worker &worker, int index)
{
    const Call &call = worker.call;
    const std::string operation = worker.producer ? "put" : "get";
    if (call.kind == CallKind::signal && worker.signals > 0) {
        fail(name_of(worker) + " signalled " + name_of(call.cond) + " twice in one " + operation);
    }
    if (call.kind != CallKind::signal && call.kind != CallKind::broadcast && worker.buffer_action_done &&
        worker.signals == 0 && held_by(index, LockRole::monitor) == nullptr) {
        fail(name_of(worker) + "'s " + operation + " ended without signalling " + name_of_wanted_cond(worker) +
             ": every " + operation + " signals once");
    }
}

void assign_cond_role(const Worker &worker, const pthread_cond_t *cond, bool waits)
{
    const CondRole own = worker.producer ? CondRole::producers : CondRole::consumers;
    const CondRole other = worker.producer ? CondRole::consumers : CondRole::producers;
    const auto [known, added] = schedule->cond_roles.try_emplace(cond, waits ? own : other);
    if (waits) {
        schedule->waited_on.insert(cond);
    }
    if (added || known->second == (waits ? own : other)) {
        return;
    }
    const std::string side = worker.producer ? "producers" : "consumers";
    const std::string operation = worker.producer ? "put" : "get";
    if (waits) {
        fail(name_of(worker) + " waits on " + name_of(cond) + ", which a " + (worker.producer ? "put" : "get") +
             " signalled: a " + (worker.producer ? "get" : "put") + " must signal the condition variable that " +
             side + " wait on");
    }
    if (schedule->waited_on.count(cond) == 0) {
        fail(name_of(worker) + " signalled " + name_of(cond) +
             ", which the other side signalled too: a put must signal the condition variable that gets wait on, "
             "and a get the one that puts wait on");
    }
    fail(name_of(worker) + " signalled " + name_of(cond) + ", which " + side + " wait on: a " + operation +
         " must wake the other side");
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

bool woken_waiter_wants(const pthread_mutex_t *mutex)
{
    return std::any_of(schedule->workers.begin(), schedule->workers.end(), [&](const Worker &worker) {
        return worker.state == ThreadState::pending && worker.call.kind == CallKind::relock &&
               worker.call.mutex == mutex;
    });
}

bool enabled(const Worker &worker)
{
    if (worker.state != ThreadState::pending) {
        return false;
    }
    if (worker.call.kind == CallKind::lock || worker.call.kind == CallKind::relock) {
        return owner_of(worker.call.mutex) == nobody && (worker.call.kind == CallKind::relock ||
                                                         schedule->order.bounds.lost_reacquire ||
                                                         !woken_waiter_wants(worker.call.mutex));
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

// The alternative of the thread of highest priority that can run (one of
// its alternatives drawn when it has several, as a signal with waiters
// does); found.size() when none is open. At a change step the chosen
// thread's priority falls below every other's.
template <typename Open>
std::size_t by_priority(const std::vector<Alternative> &found, std::size_t step, Open open)
{
    PriorityPlan &plan = schedule->priority_plan;
    std::vector<std::size_t> best;
    int highest = 0;
    for (std::size_t index = 0; index < found.size(); ++index) {
        if (found[index].spurious || !open(index)) {
            continue;
        }
        const int priority = plan.priorities[static_cast<std::size_t>(found[index].worker)];
        if (best.empty() || priority > highest) {
            best.clear();
            highest = priority;
        }
        if (priority == highest) {
            best.push_back(index);
        }
    }
    if (best.empty()) {
        return found.size();
    }
    std::mt19937_64 draw(plan.seed + step);
    const std::size_t chosen = best[std::uniform_int_distribution<std::size_t>(0, best.size() - 1)(draw)];
    for (std::size_t change = 0; change < plan.change_steps.size(); ++change) {
        if (plan.change_steps[change] == step) {
            plan.priorities[static_cast<std::size_t>(found[chosen].worker)] = static_cast<int>(change);
        }
    }
    return chosen;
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

int32_t requests_of(const Worker &worker)
{
    return worker.producer ? driver_state().requests_to_put : driver_state().requests_to_get;
}

// A thread's operation runs from its claim to its next one.
void begin_operation(Worker &worker)
{
    worker.requests_before_claim = requests_of(worker);
    worker.claim_won = false;
    worker.waits = 0;
    worker.signals = 0;
    worker.buffer_action_done = false;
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
                begin_operation(worker);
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
            worker.waiting_on = call.cond;
            worker.wait_mutex = call.mutex;
            worker.waiting_since = ++schedule->waits_begun;
            ++worker.waits;
            record_event(who + " waits on " + name_of(call.cond) + count_words());
            break;
        case CallKind::signal:
            ++worker.signals;
            ++(*role_of(schedule->cond_roles, call.cond) == CondRole::consumers ? schedule->signals_not_empty
                                                                                : schedule->signals_not_full);
            if (alternative.waiter == nobody) {
                record_event(who + " signals " + name_of(call.cond) + ", nobody waiting");
            } else {
                record_event(who + " signals " + name_of(call.cond));
                wake(alternative.waiter, "woken by the signal");
            }
            break;
        case CallKind::broadcast:
            ++schedule->broadcasts;
            for (const int waiter : waiters_on(call.cond)) {
                wake(waiter, "woken by the broadcast");
            }
            break;
        case CallKind::park:
        case CallKind::finished:
            fail("the scheduler chose a thread that cannot run");
    }
    const bool claims = call.kind == CallKind::lock && worker.in_claim;
    run_worker(alternative.worker);
    if (claims) {
        worker.claim_won = requests_of(worker) > worker.requests_before_claim;
    }
}

std::string deadlock_words()
{
    std::string words = "deadlock:";
    for (const Worker &worker : schedule->workers) {
        // Appended piece by piece: gcc 12's -O3 misreads a literal + string
        // as an overlapping copy.
        if (worker.state == ThreadState::waiting) {
            words.append(" ").append(name_of(worker)).append(" waits on ").append(name_of(worker.waiting_on));
            words.append(",");
        } else if (worker.state == ThreadState::pending) {
            words.append(" ").append(name_of(worker)).append(" wants ").append(name_of(worker.call.mutex));
            words.append(",");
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

// Where a thread that holds the monitor stands: before its buffer action,
// at its signal, or past it.
Place holding_place(const Worker &worker)
{
    return !worker.buffer_action_done ? Place::change : worker.signals == 0 ? Place::signal : Place::unlock;
}

Place place_of(const Worker &worker)
{
    if (worker.state == ThreadState::finished) {
        return Place::done;
    }
    if (worker.state == ThreadState::waiting) {
        return Place::wait;
    }
    const Call &call = worker.call;
    switch (call.kind) {
        case CallKind::lock:
            return worker.in_claim ? Place::claim : Place::lock;
        case CallKind::unlock:
            if (worker.in_claim) {
                return worker.claim_won ? Place::lock : Place::done;  // the claim is made
            }
            return holding_place(worker);
        case CallKind::wait:
            return Place::test;
        case CallKind::relock:
            return Place::woken;
        case CallKind::park:
            return Place::wait;
        case CallKind::signal:
        case CallKind::broadcast:
            return holding_place(worker);
        case CallKind::finished:
            break;
    }
    return Place::done;
}

// What the object of a thread's call is used for.
uint8_t object_of(const Worker &worker)
{
    const Call &call = worker.call;
    if (call.mutex != nullptr) {
        return worker.in_claim ? 2 : 1;
    }
    const CondRole *role = call.cond == nullptr ? nullptr : role_of(schedule->cond_roles, call.cond);
    return call.cond == nullptr ? 0 : role == nullptr ? 5 : *role == CondRole::producers ? 3 : 4;
}

// The thread that holds a lock of this role, or nobody.
int owner_of_role(LockRole role)
{
    for (const auto &[mutex, owner] : schedule->owners) {
        const LockRole *known = role_of(schedule->lock_roles, mutex);
        if (owner != nobody && known != nullptr && *known == role) {
            return owner;
        }
    }
    return nobody;
}

ScheduleView view_of_schedule()
{
    ScheduleView view;
    for (const Worker &worker : schedule->workers) {
        view.threads.push_back(ThreadView{worker.producer ? Role::producer : Role::consumer, worker.id,
                                          place_of(worker), static_cast<uint8_t>(worker.call.kind),
                                          object_of(worker), worker.waits, worker.signals,
                                          worker.buffer_action_done});
    }
    const DriverState &state = driver_state();
    view.monitor_owner = owner_of_role(LockRole::monitor);
    view.counter_owner = owner_of_role(LockRole::counter);
    // The monitor's own count is not read: a user's monitor keeps it as it
    // likes. The buffer actions' count stands in for it, which is the whole
    // state of pellmar.cpp and its variants, where the two change in one step.
    view.monitor_count = state.in_buffer;
    view.in_buffer = state.in_buffer;
    view.requests_to_put = state.requests_to_put;
    view.requests_to_get = state.requests_to_get;
    view.puts = state.puts;
    view.gets = state.gets;
    view.signals_not_empty = schedule->signals_not_empty;
    view.signals_not_full = schedule->signals_not_full;
    view.broadcasts = schedule->broadcasts;
    return view;
}

Granted granted_of(const Worker &worker, const Alternative &alternative)
{
    if (alternative.spurious) {
        return Granted::spurious;
    }
    switch (worker.call.kind) {
        case CallKind::lock:
            return worker.in_claim ? Granted::claim : Granted::lock;
        case CallKind::unlock:
            return worker.in_claim ? Granted::claim_release : Granted::unlock;
        case CallKind::relock:
            return Granted::relock;
        case CallKind::wait:
            return Granted::wait;
        case CallKind::signal:
            return Granted::signal;
        default:
            return Granted::other;
    }
}

Sizes sizes_of(const Configuration &configuration)
{
    return {configuration.producers, configuration.consumers, configuration.capacity, configuration.items};
}

// What besides the view decides the ways on: under a preemption bound the
// thread that ran last and the preemptions used; without one, only a thread
// that ran last and must go on through a release (see only_releases).
SearchContext context_of_search()
{
    const Bounds &bounds = schedule->order.bounds;
    SearchContext context;
    const bool current_goes_on =
        schedule->current != nobody &&
        enabled(schedule->workers[static_cast<std::size_t>(schedule->current)]) &&
        only_releases(schedule->workers[static_cast<std::size_t>(schedule->current)].call);
    if (bounds.max_preemptions >= 0 || current_goes_on) {
        context.current = schedule->current;
    }
    if (bounds.max_preemptions >= 0) {
        context.preemptions = schedule->preemptions;
    }
    if (bounds.max_spurious >= 0) {
        context.spurious = schedule->spurious;
    }
    return context;
}

std::string hexadecimal(const std::string &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(digits[value >> 4U]);
        text.push_back(digits[value & 0xfU]);
    }
    return text;
}

// The monitor's own data, where it is known, for the key of a state: a
// monitor may keep more than the view sees. The bytes of its mutexes are
// left out; a held one holds its owner's thread id, which differs from one
// schedule's process to the next, and the view has the owner already.
std::string monitor_data_bytes()
{
    std::string bytes;
    for (const DataRange &range : schedule->order.globals.monitor_data) {
        std::string part(reinterpret_cast<const char *>(range.address), range.size);  // NOLINT: the monitor's
        for (const auto &[mutex, owner] : schedule->owners) {
            const auto start = reinterpret_cast<uintptr_t>(mutex);  // NOLINT: an address, compared only
            const uintptr_t from = std::max(start, range.address);
            const uintptr_t to = std::min(start + sizeof(pthread_mutex_t), range.address + range.size);
            if (from < to) {
                part.replace(from - range.address, to - from, to - from, '\0');
            }
        }
        bytes += part;
    }
    return bytes;
}

std::string abstract_key(const ScheduleView &view)
{
    const AbstractState state = abstract_of(view);
    std::string key;
    for (const auto &role : state.at) {
        for (const int32_t threads : role) {
            key += std::to_string(threads) + ",";
        }
    }
    for (const int32_t value : {state.count, state.requests_to_put, state.requests_to_get, state.signals_not_empty,
                                state.signals_not_full, state.broadcasts}) {
        key += std::to_string(value) + ",";
    }
    key.pop_back();
    return key;
}

// Stops the schedule at a state the search has seen (reached in `steps`);
// reports a new one.
void remember_state(const ScheduleView &view, std::size_t steps,
                    std::unordered_map<std::string, std::size_t> &seen_here,
                    std::unordered_set<std::string> &reported_here)
{
    const ScheduleOrder &order = schedule->order;
    if (order.reported != nullptr) {
        const std::string key =
            order.report_abstract ? abstract_key(view) : hexadecimal(state_key(view, SearchContext{}));
        if (!order.reported->contains(key) && reported_here.insert(key).second) {
            std::fprintf(schedule->record, "reported %s\n", key.c_str());
        }
    }
    if (order.visited != nullptr) {
        const std::string key = hexadecimal(state_key(view, context_of_search()) + monitor_data_bytes());
        auto seen_before = [&](const std::unordered_map<std::string, std::size_t> &seen) {
            const auto found = seen.find(key);
            return found != seen.end() && (!order.revisit_shallower || found->second <= steps);
        };
        if (seen_before(*order.visited) || seen_before(seen_here)) {
            finish("pruned");
        }
        seen_here[key] = steps;
        std::fprintf(schedule->record, "state %s %zu\n", key.c_str(), steps);
    }
}

void record_rules(const std::vector<RoleRule> &taken)
{
    std::fprintf(schedule->record, "rules");
    for (const RoleRule rule : taken) {
        std::fprintf(schedule->record, " %zu", index_of(rule));
    }
    std::fprintf(schedule->record, "\n");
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
// likes, and what it hands on is judged here, at once, in the user's words;
// the invariant checks it again when the step ends.
void note_buffer_action(int32_t id)
{
    Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    me.buffer_action_done = true;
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
    const int32_t in_buffer = driver_state().in_buffer;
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

namespace {

// ---- one run: its start, and what it keeps from step to step -------------

// Besides the schedule itself: the sizes the checks use, the sleep set, the
// states seen and reported in this run, and the view of the state that the
// last step left.
struct Walk {
    Sizes sizes;
    SleepSet sleeping;
    std::unordered_map<std::string, std::size_t> seen_here;
    std::unordered_set<std::string> reported_here;
    ScheduleView before;
};

void start_schedule(const ScheduleOrder &order, int record_fd)
{
    static Schedule this_schedule;
    schedule = &this_schedule;
    schedule->order = order;
    if (order.priorities != nullptr) {
        schedule->priority_plan = *order.priorities;
    }
    schedule->record = fdopen(record_fd, "w");
    if (schedule->record == nullptr) {
        _exit(3);
    }
    setvbuf(schedule->record, nullptr, _IOLBF, 0);  // each line out as it is made: a crash keeps the steps before it
    sem_init(&schedule->scheduler_turn, 0, 0);
    DriverState &state = driver_state();
    state = DriverState{};
    state.items = order.configuration.items;
    init_synch(order.configuration.capacity);
    start_workers();
}

// ---- the checks -----------------------------------------------------------

void check_state(const ScheduleView &view, const Sizes &sizes)
{
    if (const std::string broken =
            check_state_against_invariant(view, sizes, schedule->order.conjuncts_skipped);
        !broken.empty()) {
        fail(broken);
    }
}

// Ends the schedule, its end checked, once every worker is done.
void check_whether_over()
{
    bool all_finished = true;
    for (const Worker &worker : schedule->workers) {
        all_finished = all_finished && worker.state == ThreadState::finished;
    }
    if (all_finished) {
        check_end();
        finish("passed");
    }
}

// Wake-ups without a signal alone are no way on.
void check_not_deadlocked(const std::vector<Alternative> &found)
{
    bool some_thread_can_run = false;
    for (const Alternative &alternative : found) {
        some_thread_can_run = some_thread_can_run || !alternative.spurious;
    }
    if (!some_thread_can_run) {
        fail(deadlock_words());
    }
}

// The step from `before` to `after` held against the abstraction's rules
// and the invariant; the rules it took go to `taken`.
void check_step_taken(const ScheduleView &before, const ScheduleView &after, const Alternative &alternative,
                      Granted granted, const Sizes &sizes, std::vector<RoleRule> &taken)
{
    const ScheduleOrder &order = schedule->order;
    const std::string wrong =
        check_step(before, after, static_cast<std::size_t>(alternative.worker), granted,
                   alternative.waiter == nobody ? 0 : 1, sizes, order.conjuncts_skipped, taken);
    if (!wrong.empty() && (!order.rules_unchecked || wrong.starts_with(invariant_broken))) {
        fail(wrong);
    }
}

// ---- the bounds -----------------------------------------------------------

// The ways on from a state that the bounds (preemptions, wake-ups without a
// signal) and the sleep set leave open.
class OpenWays {
public:
    OpenWays(const std::vector<Alternative> &found, const SleepSet &sleeping)
        : found_(found), sleeping_(sleeping)
    {
    }

    bool asleep(std::size_t index) const
    {
        return schedule->order.sleep_sets && sleeping_.asleep(found_[index]);
    }
    bool open(std::size_t index) const { return within_bounds(found_[index]) && !asleep(index); }
    bool operator()(std::size_t index) const { return open(index); }

private:
    static bool within_bounds(const Alternative &alternative)
    {
        const Bounds &bounds = schedule->order.bounds;
        return (bounds.max_preemptions < 0 ||
                schedule->preemptions + (alternative.preemption ? 1 : 0) <= bounds.max_preemptions) &&
               (bounds.max_spurious < 0 ||
                schedule->spurious + (alternative.spurious ? 1 : 0) <= bounds.max_spurious);
    }

    const std::vector<Alternative> &found_;
    const SleepSet &sleeping_;
};

void count_against_bounds(const Alternative &taken)
{
    schedule->preemptions += taken.preemption ? 1 : 0;
    schedule->spurious += taken.spurious ? 1 : 0;
}

// ---- the choice -----------------------------------------------------------

// The way on at `step`: the replay's while it lasts, then the priorities'
// or the first open one. Ends the schedule when none is open.
std::size_t choose(const std::vector<Alternative> &found, std::size_t step, const OpenWays &ways)
{
    const ScheduleOrder &order = schedule->order;
    if (step < order.replay.size()) {
        const std::size_t chosen = order.replay[step];
        if (chosen >= found.size() || !ways.open(chosen)) {
            fail("the replay went another way at step " + std::to_string(step + 1));
        }
        return chosen;
    }
    if (order.priorities != nullptr) {
        return by_priority(found, step, ways);
    }
    std::size_t chosen = 0;
    while (chosen < found.size() && !ways.open(chosen)) {
        ++chosen;
    }
    if (chosen == found.size()) {
        finish("pruned");  // every way on was tried from an earlier state
    }
    return chosen;
}

// The open ways before the chosen one, where the search went first: what
// the sleep set keeps asleep after the step.
std::vector<Alternative> tried_before(const std::vector<Alternative> &found, std::size_t chosen,
                                      const OpenWays &ways)
{
    std::vector<Alternative> tried;
    for (std::size_t index = 0; index < chosen; ++index) {
        if (ways.open(index)) {
            tried.push_back(found[index]);
        }
    }
    return tried;
}

// ---- the record -----------------------------------------------------------

void check_record_holds(const std::vector<Alternative> &found)
{
    if (found.size() > 32) {
        fail("more alternatives than the record's masks hold");
    }
}

// The step line: how many ways on, the one chosen, and which of them
// preempt, wake without a signal or sleep.
void record_step(const std::vector<Alternative> &found, std::size_t chosen, const OpenWays &ways)
{
    uint32_t preemption_mask = 0;
    uint32_t spurious_mask = 0;
    uint32_t asleep_mask = 0;
    for (std::size_t index = 0; index < found.size(); ++index) {
        preemption_mask |= (found[index].preemption ? 1U : 0U) << index;
        spurious_mask |= (found[index].spurious ? 1U : 0U) << index;
        asleep_mask |= (ways.asleep(index) ? 1U : 0U) << index;
    }
    std::fprintf(schedule->record, "step %zu %zu %u %u %u\n", found.size(), chosen, preemption_mask,
                 spurious_mask, asleep_mask);
}

// ---- a step ---------------------------------------------------------------

// Takes the chosen way on, checks the step and records the rules it took
// (after the replay); the state it leaves becomes the walk's `before`.
void take_checked(Walk &walk, const Alternative &alternative, std::size_t step)
{
    const Granted granted =
        granted_of(schedule->workers[static_cast<std::size_t>(alternative.worker)], alternative);
    take(alternative);
    ScheduleView after = view_of_schedule();
    std::vector<RoleRule> taken;
    check_step_taken(walk.before, after, alternative, granted, walk.sizes, taken);
    if (step + 1 >= schedule->order.replay.size()) {
        record_rules(taken);
    }
    walk.before = std::move(after);
}

}  // namespace

void run_schedule(const ScheduleOrder &order, int record_fd)
{
    start_schedule(order, record_fd);
    Walk walk{sizes_of(order.configuration), {}, {}, {}, view_of_schedule()};
    check_state(walk.before, walk.sizes);
    for (std::size_t step = 0;; ++step) {
        check_whether_over();
        const std::vector<Alternative> found = alternatives();
        check_not_deadlocked(found);
        if (step >= order.replay.size()) {
            remember_state(walk.before, step, walk.seen_here, walk.reported_here);
        }
        if (step >= order.step_limit) {
            finish("cut");
        }
        check_record_holds(found);
        const OpenWays ways(found, walk.sleeping);
        const std::size_t chosen = choose(found, step, ways);
        record_step(found, chosen, ways);
        if (order.sleep_sets) {
            walk.sleeping.advance(tried_before(found, chosen, ways), found[chosen]);
        }
        count_against_bounds(found[chosen]);
        take_checked(walk, found[chosen], step);
    }
}

}  // namespace schedules
