// SPDX-License-Identifier: MIT
// The rules of the monitor's locks and signals: each call a worker comes to
// is checked against them, and each step taken keeps them.
#include "explore/engine/monitor_rules.h"

#include "explore/engine/driver_state.h"
#include "explore/engine/hand_off.h"
#include "explore/engine/race_detector.h"
#include "explore/engine/schedule_state.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace pellmar::explore::engine {

namespace {

// The role that a lock taken now has, checked against the one it had.
void assign_lock_role(const Worker &worker, const pthread_mutex_t *mutex);
// A condition variable belongs to the side that waits on it, or, before
// anyone has, to the other side of the first one that signals it.
void assign_cond_role(const Worker &worker, const pthread_cond_t *cond, bool waits);

// A call that breaks the rules of locks: the step it would have been ends
// the schedule, so that the schedule shows where it was made.
[[noreturn]] void fail_at_call(const Worker &worker, Act act, std::string object, const std::string &words)
{
    record_event(event_of(worker, act, std::move(object)));
    fail(FindingKind::lock_misuse, words);
}

// The lock that guards the count, held by worker `index`, or null: the
// monitor lock, or the lock every buffer action held, where the monitor
// guards its claims with that one too.
const pthread_mutex_t *count_lock_held(int index)
{
    const pthread_mutex_t *monitor = held_by(index, LockRole::monitor);
    const pthread_mutex_t *buffer = schedule->buffer_lock;
    return monitor != nullptr ? monitor : buffer != nullptr && owner_of(buffer) == index ? buffer : nullptr;
}

// One signal in every put and get; see below.
void check_signals_of_operation(const Worker &worker, int index);
void check_arrival(int index);
void check_wait(const Worker &worker, int index);
void depart_for_signal(const Worker &worker, int index);

// The call that worker `index` has come to, against the monitor's rules.
void check_arrival(int index)
{
    Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
    const Call &call = worker.call;
    const std::string who = name_of(worker);
    check_signals_of_operation(worker, index);
    switch (call.kind) {
        case CallKind::lock: {
            if (owner_of(call.mutex) == index) {
                fail_at_call(worker, Act::takes, name_of(call.mutex),
                             who + " takes " + name_of(call.mutex) +
                                 ", which it already holds: it waits for itself for ever");
            }
            assign_lock_role(worker, call.mutex);
            const pthread_mutex_t *other =
                held_by(index, worker.in_claim ? LockRole::monitor : LockRole::counter);
            if (other != nullptr) {
                depart(FindingKind::both_locks_held,
                       who + " takes " + name_of(call.mutex) + " while holding " + name_of(other));
            }
            break;
        }
        case CallKind::unlock:
            if (owner_of(call.mutex) != index) {
                fail_at_call(worker, Act::releases, name_of(call.mutex),
                             who + " releases " + name_of(call.mutex) +
                                 ", which it does not hold (undefined in POSIX)");
            }
            break;
        case CallKind::wait:
            check_wait(worker, index);
            assign_cond_role(worker, call.cond, true);
            break;
        case CallKind::signal:
        case CallKind::broadcast:
            assign_cond_role(worker, call.cond, false);
            break;
        case CallKind::park:
            worker.state = ThreadState::waiting;
            break;
        case CallKind::finished:
            if (held_by(index) != nullptr) {
                fail(FindingKind::lock_misuse, who + " ends holding " + name_of(held_by(index)) +
                                                   ", which no other thread can then take");
            }
            break;
        case CallKind::relock:
        case CallKind::atomic:
        case CallKind::trylock:  // checked when it takes the lock, as a lock is
            break;
    }
}

// A wait must hold the mutex it gives up, and every thread waiting on one
// condition variable at a time must give up the same mutex.
void check_wait(const Worker &worker, int index)
{
    const Call &call = worker.call;
    const std::string who = name_of(worker);
    if (owner_of(call.mutex) != index) {
        fail_at_call(worker, Act::waits, name_of(call.cond),
                     who + " waits on " + name_of(call.cond) + " without holding " + name_of(call.mutex) +
                         " (undefined in POSIX)");
    }
    for (const Worker &other : schedule->workers) {
        if (other.state == ThreadState::waiting && other.waiting_on == call.cond &&
            other.wait_mutex != call.mutex) {
            fail_at_call(worker, Act::waits, name_of(call.cond),
                         who + " waits on " + name_of(call.cond) + " with " + name_of(call.mutex) +
                             " while " + name_of(other) + " waits on it with " + name_of(other.wait_mutex) +
                             " (undefined in POSIX)");
        }
    }
    schedule->wait_mutexes[call.cond] = call.mutex;
}

// The discipline's signal: once a put or get, after its buffer action,
// before its unlock, never a broadcast. Any other is a departure, named at
// the signal's own step.
void depart_for_signal(const Worker &worker, int index)
{
    const Call &call = worker.call;
    const std::string who = name_of(worker);
    const std::string operation = worker.producer ? "put" : "get";
    if (worker.signals > 0 && !worker.in_claim) {
        depart(FindingKind::signal_count,
               who + " signals " + name_of(call.cond) + " a second time in one " + operation);
    }
    if (call.kind == CallKind::broadcast) {
        depart(FindingKind::broadcast, who + " broadcasts on " + name_of(call.cond) +
                                           ": pellmar's put and get signal once, never broadcast");
    }
    if (count_lock_held(index) == nullptr) {
        depart(FindingKind::signal_after_unlock,
               worker.released != nullptr
                   ? who + " signals " + name_of(call.cond) + " after releasing " + name_of(worker.released)
                   : who + " signals " + name_of(call.cond) + " without holding the monitor lock");
    } else if (!worker.in_claim && !worker.buffer_action_done) {
        depart(FindingKind::signal_before_buffer_action,
               who + " signals " + name_of(call.cond) + " before its " +
                   (worker.producer ? "simulate_put" : "simulate_get"));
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
    return worker.producer ? "the condition variable that gets wait on"
                           : "the condition variable that puts wait on";
}

// One signal in every put and get, given before the unlock: checked at each
// call the worker comes to, so that the rule is named before the step ends
// and the invariant sees the count of signals go wrong.
void check_signals_of_operation(const Worker &worker, int index)
{
    const Call &call = worker.call;
    if (call.kind != CallKind::signal && call.kind != CallKind::broadcast && worker.buffer_action_done &&
        worker.signals == 0 && count_lock_held(index) == nullptr) {
        depart_unsignalled(worker);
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
    // The waiters decide whose a condition variable is; a signal to the
    // signaller's own side is a departure, whose harm, if any, shows as a
    // thread that is never woken.
    const std::string side = worker.producer ? "producers" : "consumers";
    const std::string other_side = worker.producer ? "consumers" : "producers";
    if (waits) {
        known->second = own;
        depart(FindingKind::signal_own_side, "a " + std::string(worker.producer ? "put" : "get") +
                                                 " signalled " + name_of(cond) + ", which " + side +
                                                 " wait on");
        return;
    }
    if (schedule->waited_on.count(cond) == 0) {
        depart(FindingKind::signal_own_side,
               name_of(worker) + " signals " + name_of(cond) + ", which the " + other_side + " signal too");
        return;
    }
    depart(FindingKind::signal_own_side,
           name_of(worker) + " signals " + name_of(cond) + ", which " + side + " wait on, its own side");
}

void assign_lock_role(const Worker &worker, const pthread_mutex_t *mutex)
{
    const LockRole role = worker.in_claim ? LockRole::counter : LockRole::monitor;
    const auto [known, added] = schedule->lock_roles.try_emplace(mutex, role);
    if (!added && known->second != role) {
        depart(FindingKind::claim_under_monitor_lock,
               name_of(worker) + "'s " + operation_of(worker) + " takes " + name_of(mutex) +
                   ", the lock of the " + (role == LockRole::counter ? "puts and gets" : "claims") +
                   ": pellmar's claim has a lock of its own and never waits for the monitor");
    }
}

bool woken_waiter_wants(const pthread_mutex_t *mutex)
{
    return std::any_of(schedule->workers.begin(), schedule->workers.end(), [&](const Worker &worker) {
        return worker.state == ThreadState::pending && worker.call.kind == CallKind::relock &&
               worker.call.mutex == mutex;
    });
}

int32_t requests_of(const Worker &worker)
{
    return worker.producer ? driver_state().requests_to_put : driver_state().requests_to_get;
}

// A waiter woken by `waker`'s signal (nobody for a wake-up without one)
// learns what the signaller did before it.
void wake(int index, Act how, int waker, const pthread_cond_t *cond)
{
    Worker &waiter = schedule->workers[static_cast<std::size_t>(index)];
    const pthread_cond_t *waited_on = waiter.waiting_on;
    waiter.state = ThreadState::pending;
    waiter.call = Call{CallKind::relock, waiter.wait_mutex, nullptr};
    if (waker != nobody) {
        races::acquire(index, cond);
    }
    record_event(event_of(waiter, how, waited_on == nullptr ? std::string() : name_of(waited_on)));
}

// An event that tells the count as it stands.
Event counted(Event event)
{
    event.count = driver_state().in_buffer;
    return event;
}

// A signal by `worker` (the alternative's) that wakes the alternative's
// waiter, or nobody.
void give_signal(Worker &worker, const Alternative &alternative)
{
    const Call call = worker.call;
    ++(*role_of(schedule->cond_roles, call.cond) == CondRole::consumers ? schedule->signals.not_empty
                                                                        : schedule->signals.not_full);
    races::release(alternative.worker, call.cond);
    Event signal = event_of(worker, Act::signals, name_of(call.cond));
    if (alternative.waiter != nobody) {
        signal.woken.push_back(thread_of(schedule->workers[static_cast<std::size_t>(alternative.waiter)]));
    }
    record_event(signal);
    depart_for_signal(worker, alternative.worker);
    ++worker.signals;
    if (alternative.waiter != nobody) {
        wake(alternative.waiter, Act::woken_by_signal, alternative.worker, call.cond);
    }
}

// A try of a lock by `worker` (number `index`): it takes the lock when it
// is free, as a lock does, and otherwise finds it held. What it answered
// is the worker's to keep, as what an atomic read is.
void try_lock(Worker &worker, int index)
{
    const Call call = worker.call;
    const bool free = owner_of(call.mutex) == nobody;
    worker.atomic_read = AtomicRead{call.mutex, free ? 1U : 0U};
    if (!free) {
        record_event(event_of(worker, Act::finds_held, name_of(call.mutex)));
        return;
    }
    assign_lock_role(worker, call.mutex);
    owner_of(call.mutex) = index;
    races::acquire(index, call.mutex);
    if (worker.in_claim) {
        ++worker.claim_locks;
        begin_operation(worker);
    }
    record_event(event_of(worker, Act::takes, name_of(call.mutex)));
}

// A broadcast by `worker` (number `index`), which wakes every waiter.
void give_broadcast(Worker &worker, int index)
{
    const Call call = worker.call;
    ++schedule->signals.broadcasts;
    races::release(index, call.cond);
    const std::vector<int> waiters = waiters_on(call.cond);
    Event broadcast = event_of(worker, Act::broadcasts, name_of(call.cond));
    for (const int waiter : waiters) {
        broadcast.woken.push_back(thread_of(schedule->workers[static_cast<std::size_t>(waiter)]));
    }
    record_event(broadcast);
    depart_for_signal(worker, index);
    ++worker.signals;
    for (const int waiter : waiters) {
        wake(waiter, Act::woken_by_broadcast, index, call.cond);
    }
}

}  // namespace

// Lets worker `index` run until it stops at its next call or ends, then
// checks that call against the monitor's rules.
void run_worker(int index)
{
    resume_worker(index);
    check_arrival(index);
}

bool enabled(const Worker &worker)
{
    if (worker.state != ThreadState::pending) {
        return false;
    }
    if (worker.call.kind == CallKind::lock || worker.call.kind == CallKind::relock) {
        return owner_of(worker.call.mutex) == nobody &&
               (worker.call.kind == CallKind::relock || schedule->order.bounds.lost_reacquire ||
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
// past the others' steps), unless the monitor tries locks. So the thread
// that makes one goes straight on, and the choice falls at its next lock,
// where every other order is tried.
// A wake-up without a signal just before a signal is offered at the
// signaller's lock, since the waiter was already waiting then; a signal
// given without the lock is a broken rule, not a reordering.
bool only_releases(const Worker &worker, int index)
{
    const Call &call = worker.call;
    if (call.kind == CallKind::unlock || call.kind == CallKind::wait) {
        // A try of the lock by another thread sees whether it is still held.
        return !schedule->order.globals.tries_locks;
    }
    if (call.kind != CallKind::signal && call.kind != CallKind::broadcast) {
        return false;
    }
    // A signal commutes with the others' steps only while its thread holds
    // the mutex that every waiter gives up: then no thread can begin to wait
    // meanwhile. A signal after the unlock is a choice of its own.
    const auto found = schedule->wait_mutexes.find(call.cond);
    return found != schedule->wait_mutexes.end() && owner_of(found->second) == index;
}

void take(const Alternative &alternative)
{
    Worker &worker = schedule->workers[static_cast<std::size_t>(alternative.worker)];
    if (alternative.spurious) {
        wake(alternative.worker, Act::woken_spurious, nobody, nullptr);
        return;
    }
    const Call call = worker.call;
    schedule->current = alternative.worker;
    switch (call.kind) {
        case CallKind::lock:
            owner_of(call.mutex) = alternative.worker;
            races::acquire(alternative.worker, call.mutex);
            if (worker.in_claim) {
                ++worker.claim_locks;
                begin_operation(worker);
            }
            record_event(event_of(worker, Act::takes, name_of(call.mutex)));
            break;
        case CallKind::relock:
            owner_of(call.mutex) = alternative.worker;
            races::acquire(alternative.worker, call.mutex);
            record_event(counted(event_of(worker, Act::holds_again, name_of(call.mutex))));
            break;
        case CallKind::atomic:
            record_event(event_of(worker, Act::atomic, name_of_object(call.object)));
            break;
        case CallKind::trylock:
            try_lock(worker, alternative.worker);
            break;
        case CallKind::unlock:
            owner_of(call.mutex) = nobody;
            races::release(alternative.worker, call.mutex);
            if (const LockRole *role = role_of(schedule->lock_roles, call.mutex);
                role != nullptr && *role == LockRole::monitor) {
                worker.released = call.mutex;
            }
            record_event(event_of(worker, Act::releases, name_of(call.mutex)));
            break;
        case CallKind::wait:
            owner_of(call.mutex) = nobody;
            races::release(alternative.worker, call.mutex);
            worker.waiting_on = call.cond;
            worker.wait_mutex = call.mutex;
            worker.waiting_since = ++schedule->waits_begun;
            ++worker.waits;
            record_event(counted(event_of(worker, Act::waits, name_of(call.cond))));
            break;
        case CallKind::signal:
            give_signal(worker, alternative);
            break;
        case CallKind::broadcast:
            give_broadcast(worker, alternative.worker);
            break;
        case CallKind::park:
        case CallKind::finished:
            fail(FindingKind::explorer_error, "the scheduler chose a thread that cannot run");
    }
    const bool claims = (call.kind == CallKind::lock || call.kind == CallKind::trylock) && worker.in_claim;
    run_worker(alternative.worker);
    if (claims) {
        worker.claim_won = requests_of(worker) > worker.requests_before_claim;
    }
}

void setup_lock(const pthread_mutex_t *mutex)
{
    if (owner_of(mutex) == setup_owner) {
        fail(FindingKind::setup_fault, std::string(schedule->setup) + " takes " + name_of(mutex) +
                                           ", which it already holds: it waits for itself for ever");
    }
    if (owner_of(mutex) != nobody) {
        fail(FindingKind::setup_fault,
             std::string(schedule->setup) + " takes " + name_of(mutex) + ", which " +
                 name_of(schedule->workers[static_cast<std::size_t>(owner_of(mutex))]) + " still holds");
    }
    owner_of(mutex) = setup_owner;
    schedule->setup_holds.insert(mutex);
    races::acquire(race_thread(), mutex);
}

void setup_unlock(const pthread_mutex_t *mutex)
{
    if (owner_of(mutex) != setup_owner) {
        fail(FindingKind::setup_fault, std::string(schedule->setup) + " releases " + name_of(mutex) +
                                           ", which it does not hold (undefined in POSIX)");
    }
    owner_of(mutex) = nobody;
    schedule->setup_holds.erase(mutex);
    races::release(race_thread(), mutex);
}

void depart_unsignalled(const Worker &worker)
{
    const std::string operation = worker.producer ? "put" : "get";
    depart(FindingKind::signal_count, name_of(worker) + "'s " + operation +
                                          " gives up the monitor without "
                                          "signalling " +
                                          name_of_wanted_cond(worker) + " (pellmar signals once every " +
                                          operation + ")");
}

// A thread's operation runs from its claim to its next one.
void begin_operation(Worker &worker)
{
    worker.requests_before_claim = requests_of(worker);
    worker.claim_won = false;
    worker.waits = 0;
    worker.signals = 0;
    worker.buffer_action_done = false;
    worker.buffer_actions = 0;
}

}  // namespace pellmar::explore::engine
