// SPDX-License-Identifier: MIT
// One schedule, run for real: each worker is a fiber of this process's one
// thread (worker_fiber.h), which hands control back to the scheduler at every
// pthread call of the monitor; only the scheduler resumes it. So the
// scheduler never calls into the calls it controls, no thread spins, and a
// fork copies the whole schedule at any step (process_tree.h).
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
#include "explore/engine/process_tree.h"
#include "explore/engine/race_detector.h"
#include "explore/engine/schedule_view.h"
#include "explore/engine/stack_state.h"
#include "explore/engine/sleep_set.h"
#include "explore/engine/step_check.h"
#include "explore/engine/worker_fiber.h"
#include "explore/engine/workers.h"

#include <signal.h>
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

enum class CallKind { lock, unlock, wait, park, signal, broadcast, relock, finished, atomic };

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
    int claim_locks = 0;  // locks taken during the current claim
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
};

constexpr int nobody = -1;
constexpr long hand_off_bound_s = 20;  // generous: a worker that does not come back has hung

struct Schedule {
    ScheduleOrder order;
    std::FILE *record = nullptr;
    std::vector<Worker> workers;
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
    // The mutex that the waiters on each condition variable give up.
    std::map<const pthread_cond_t *, const pthread_mutex_t *> wait_mutexes;
    std::size_t events = 0;  // recorded so far
    std::set<FindingKind> departed;  // the departures recorded in this schedule
    // init_synch or end_synch, while it runs: its calls are checked but not
    // scheduled, since no worker runs beside it.
    const char *setup = nullptr;
    std::set<const pthread_mutex_t *> setup_holds;
};

// Whether the monitor's code reports its loads and stores (see
// tsan_hooks.cpp): set by its constructors, before any schedule.
bool instrumented = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

Schedule *schedule = nullptr;     // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// The worker whose fiber runs, or nobody while the scheduler does. Not
// thread-local: the fibers share one thread, and its thread-local block is
// the monitor's, swapped at every switch.
int my_index = nobody;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
bool handing_off = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// init_synch and end_synch run in the scheduler's own context, alone: their
// calls are checked as they come, and pass straight on.
constexpr int setup_owner = -2;
bool in_setup_thread = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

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

std::string counted_items(int32_t items)
{
    return std::to_string(items) + (items == 1 ? " item" : " items");
}

// What the monitor's code touched: the object's own name, the driver's
// counters by theirs, else its address.
std::string name_of_object(const void *address)
{
    const DriverState &driver = driver_state();
    const auto *bytes = static_cast<const char *>(address);
    const auto *requests_to_put = reinterpret_cast<const char *>(&driver.requests_to_put);  // NOLINT
    const auto *requests_to_get = reinterpret_cast<const char *>(&driver.requests_to_get);  // NOLINT
    if (bytes >= requests_to_put && bytes < requests_to_put + sizeof driver.requests_to_put) {
        return "the request counter requests_to_put";
    }
    if (bytes >= requests_to_get && bytes < requests_to_get + sizeof driver.requests_to_get) {
        return "the request counter requests_to_get";
    }
    const std::string name = containing_object_name(schedule->order.globals, address);
    if (!name.empty()) {
        return name;
    }
    char text[32];
    std::snprintf(text, sizeof text, "the memory at %p", address);
    return text;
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
void depart_unsignalled(const Worker &worker);
void check_arrival(int index);
void check_wait(const Worker &worker, int index);
void depart_for_signal(const Worker &worker, int index);

// One line per record write, each whole and at once, so that a schedule
// whose process dies leaves every step it took.
void record_line(const std::string &line)
{
    if (schedule->record == nullptr) {
        return;  // a process of the search's tree keeps no record
    }
    std::fputs(line.c_str(), schedule->record);
    std::fflush(schedule->record);
}

void record_event(const std::string &words)
{
    ++schedule->events;
    record_line("event " + words + "\n");
}

[[noreturn]] void finish(const char *outcome, const std::string &words = {})
{
    if (tree::in_tree()) {
        tree::end_process();
    }
    record_line(std::string("end ") + outcome + (words.empty() ? "" : " ") + words + "\n");
    _exit(0);  // the workers' fibers end with the process
}

[[noreturn]] void fail(FindingKind kind, const std::string &words)
{
    if (tree::in_tree()) {
        tree::note_failure(kind);
    }
    finish("failed", std::string(word_of(kind)) + " " + words);
}

// A monitor that works, but not as pellmar's discipline asks: a failure
// when the order says so, else recorded once a schedule and gone past.
void depart(FindingKind kind, const std::string &words)
{
    if (schedule->order.discipline) {
        fail(kind, words);
    }
    if (schedule->departed.insert(kind).second) {
        if (tree::in_tree()) {
            tree::note_departure(kind);
        }
        record_line("departure " + std::string(word_of(kind)) + " " + std::to_string(schedule->events) + " " +
                    words + "\n");
    }
}

// ---- the worker's side ----------------------------------------------------

// Tells the scheduler what the calling worker does next, and waits until the
// scheduler lets it go.
void hand_over(Call call)
{
    Worker &me = schedule->workers[static_cast<std::size_t>(my_index)];
    me.call = call;
    me.state = call.kind == CallKind::finished ? ThreadState::finished : ThreadState::pending;
    handing_off = true;
    if (call.kind == CallKind::finished) {
        me.fiber.leave();
    }
    me.fiber.yield();
    handing_off = false;
    clear_dead_stack();  // the hand-off's frames are not the monitor's state
}

void worker_main(int index)
{
    const Worker &me = schedule->workers[static_cast<std::size_t>(index)];
    if (me.producer) {
        run_producer(me.id);
    } else {
        run_consumer(me.id);
    }
    hand_over(Call{CallKind::finished});
}

// ---- the scheduler's side -------------------------------------------------

// Runs worker `index`'s fiber until it comes to its next call or ends. A
// worker that does not come back hangs or spins where no schedule can reach
// it: the alarm ends the process, whose death is the finding.
void resume_worker(int index)
{
    Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
    worker.state = ThreadState::running;
    my_index = index;
    handing_off = false;  // a fiber's first run does not come back through hand_over
    alarm(hand_off_bound_s);
    worker.fiber.resume();
    my_index = nobody;
}

// Lets worker `index` run until it stops at its next call or ends, then
// checks that call against the monitor's rules.
void run_worker(int index)
{
    resume_worker(index);
    check_arrival(index);
}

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
                fail(FindingKind::lock_misuse, who + " takes " + name_of(call.mutex) +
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
                fail(FindingKind::lock_misuse,
                     who + " releases " + name_of(call.mutex) + ", which it does not hold (undefined in POSIX)");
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
        fail(FindingKind::lock_misuse, who + " waits on " + name_of(call.cond) + " without holding " +
                                           name_of(call.mutex) + " (undefined in POSIX)");
    }
    for (const Worker &other : schedule->workers) {
        if (other.state == ThreadState::waiting && other.waiting_on == call.cond && other.wait_mutex != call.mutex) {
            fail(FindingKind::lock_misuse, who + " waits on " + name_of(call.cond) + " with " +
                                               name_of(call.mutex) + " while " + name_of(other) +
                                               " waits on it with " + name_of(other.wait_mutex) +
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
    if (held_by(index, LockRole::monitor) == nullptr) {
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
    return worker.producer ? "the condition variable that gets wait on" : "the condition variable that puts wait on";
}

// One signal in every put and get, given before the unlock: checked at each
// call the worker comes to, so that the rule is named before the step ends
// and the invariant sees the count of signals go wrong.
void check_signals_of_operation(const Worker &worker, int index)
{
    const Call &call = worker.call;
    if (call.kind != CallKind::signal && call.kind != CallKind::broadcast && worker.buffer_action_done &&
        worker.signals == 0 && held_by(index, LockRole::monitor) == nullptr) {
        depart_unsignalled(worker);
    }
}

void depart_unsignalled(const Worker &worker)
{
    const std::string operation = worker.producer ? "put" : "get";
    depart(FindingKind::signal_count, name_of(worker) + "'s " + operation + " gives up the monitor without "
                                          "signalling " + name_of_wanted_cond(worker) +
                                          " (pellmar signals once every " + operation + ")");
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
        depart(FindingKind::signal_own_side, "a " + std::string(worker.producer ? "put" : "get") + " signalled " +
                                                 name_of(cond) + ", which " + side + " wait on");
        return;
    }
    if (schedule->waited_on.count(cond) == 0) {
        depart(FindingKind::signal_own_side, name_of(worker) + " signals " + name_of(cond) +
                                                 ", which the " + other_side + " signal too");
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
               name_of(worker) + "'s " + operation_of(worker) + " takes " + name_of(mutex) + ", the lock of the " +
                   (role == LockRole::counter ? "puts and gets" : "claims") +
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
bool only_releases(const Worker &worker, int index)
{
    const Call &call = worker.call;
    if (call.kind == CallKind::unlock || call.kind == CallKind::wait) {
        return true;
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

uint32_t way_of(const Alternative &alternative)
{
    return tree::way_code(alternative.worker, alternative.waiter, alternative.spurious);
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
        const Footprint footprint = worker.call.kind == CallKind::atomic ? Footprint::atomic
                                    : !worker.in_claim                  ? Footprint::monitor
                                    : worker.producer                   ? Footprint::producers_claim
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
        if (current_can_go &&
            only_releases(schedule->workers[static_cast<std::size_t>(schedule->current)], schedule->current)) {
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
    worker.buffer_actions = 0;
}

// A waiter woken by `waker`'s signal (nobody for a wake-up without one)
// learns what the signaller did before it.
void wake(int index, const std::string &how, int waker, const pthread_cond_t *cond)
{
    Worker &waiter = schedule->workers[static_cast<std::size_t>(index)];
    waiter.state = ThreadState::pending;
    waiter.call = Call{CallKind::relock, waiter.wait_mutex, nullptr};
    if (waker != nobody) {
        races::acquire(index, cond);
    }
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
        wake(alternative.worker, "woken without a signal, which POSIX allows", nobody, nullptr);
        return;
    }
    const std::string who = name_of(worker);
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
            record_event(who + " takes " + name_of(call.mutex));
            break;
        case CallKind::relock:
            owner_of(call.mutex) = alternative.worker;
            races::acquire(alternative.worker, call.mutex);
            record_event(who + " holds " + name_of(call.mutex) + " again" + count_words());
            break;
        case CallKind::atomic:
            record_event(who + " makes an atomic operation on " + name_of_object(call.object));
            break;
        case CallKind::unlock:
            owner_of(call.mutex) = nobody;
            races::release(alternative.worker, call.mutex);
            if (const LockRole *role = role_of(schedule->lock_roles, call.mutex);
                role != nullptr && *role == LockRole::monitor) {
                worker.released = call.mutex;
            }
            record_event(who + " releases " + name_of(call.mutex));
            break;
        case CallKind::wait:
            owner_of(call.mutex) = nobody;
            races::release(alternative.worker, call.mutex);
            worker.waiting_on = call.cond;
            worker.wait_mutex = call.mutex;
            worker.waiting_since = ++schedule->waits_begun;
            ++worker.waits;
            record_event(who + " waits on " + name_of(call.cond) + count_words());
            break;
        case CallKind::signal:
            ++(*role_of(schedule->cond_roles, call.cond) == CondRole::consumers ? schedule->signals_not_empty
                                                                                : schedule->signals_not_full);
            races::release(alternative.worker, call.cond);
            if (alternative.waiter == nobody) {
                record_event(who + " signals " + name_of(call.cond) + ", nobody waiting");
            } else {
                record_event(who + " signals " + name_of(call.cond) + ", which wakes " +
                             name_of(schedule->workers[static_cast<std::size_t>(alternative.waiter)]));
            }
            depart_for_signal(worker, alternative.worker);
            ++worker.signals;
            if (alternative.waiter != nobody) {
                wake(alternative.waiter, "woken by the signal", alternative.worker, call.cond);
            }
            break;
        case CallKind::broadcast: {
            ++schedule->broadcasts;
            races::release(alternative.worker, call.cond);
            const std::vector<int> waiters = waiters_on(call.cond);
            record_event(who + " broadcasts on " + name_of(call.cond) +
                         (waiters.empty() ? ", nobody waiting" : ", which wakes every waiter"));
            depart_for_signal(worker, alternative.worker);
            ++worker.signals;
            for (const int waiter : waiters) {
                wake(waiter, "woken by the broadcast", alternative.worker, call.cond);
            }
            break;
        }
        case CallKind::park:
        case CallKind::finished:
            fail(FindingKind::explorer_error, "the scheduler chose a thread that cannot run");
    }
    const bool claims = call.kind == CallKind::lock && worker.in_claim;
    run_worker(alternative.worker);
    if (claims) {
        worker.claim_won = requests_of(worker) > worker.requests_before_claim;
    }
}

// "a, b and c"
std::string listed(const std::vector<std::string> &names)
{
    std::string words;
    for (std::size_t index = 0; index < names.size(); ++index) {
        words.append(index == 0 ? "" : index + 1 == names.size() ? " and " : ", ").append(names[index]);
    }
    return words;
}

std::string buffer_words()
{
    const int32_t in_buffer = driver_state().in_buffer;
    const int32_t capacity = schedule->order.configuration.capacity;
    if (in_buffer == 0) {
        return "the buffer empty";
    }
    return in_buffer == capacity ? "the buffer full" : counted_items(in_buffer) + " in the buffer";
}

// Who is stuck on what, and why nobody is left to let them go on.
std::string deadlock_words()
{
    std::vector<std::string> stuck;
    std::vector<std::string> finished;
    for (const Worker &worker : schedule->workers) {
        // Appended piece by piece: gcc 12's -O3 misreads a literal + string
        // as an overlapping copy.
        std::string part = name_of(worker);
        if (worker.state == ThreadState::waiting) {
            part.append(" waits on ").append(name_of(worker.waiting_on));
            stuck.push_back(part);
        } else if (worker.state == ThreadState::pending) {
            const int owner = owner_of(worker.call.mutex);
            part.append(" wants ").append(name_of(worker.call.mutex));
            if (owner != nobody) {
                part.append(", which ").append(owner == static_cast<int>(&worker - schedule->workers.data())
                                                   ? "it holds itself"
                                                   : name_of(schedule->workers[static_cast<std::size_t>(owner)]) +
                                                         " holds");
            }
            stuck.push_back(part);
        } else if (worker.state == ThreadState::finished) {
            finished.push_back(name_of(worker));
        }
    }
    std::string words = listed(stuck) + ", with " + buffer_words() + ", and ";
    if (finished.empty()) {
        return words + "every thread is blocked";
    }
    return words + "nobody is left to wake " + (stuck.size() == 1 ? "it" : "them") + ": " + listed(finished) +
           (finished.size() == 1 ? " has" : " have") + " finished";
}

// The run's end: every item put and taken, once.
void check_end()
{
    const DriverState &state = driver_state();
    const int32_t items = schedule->order.configuration.items;
    if (state.puts < items || state.gets < items) {
        fail(FindingKind::item_lost, "every thread finished with " + counted_items(state.puts) + " put and " +
                                         counted_items(state.gets) + " taken of " + counted_items(items));
    }
    if (state.puts > items || state.gets > items) {
        fail(FindingKind::item_twice, "every thread finished with " + counted_items(state.puts) + " put and " +
                                          counted_items(state.gets) + " taken of " + counted_items(items));
    }
    if (state.requests_to_put != items || state.requests_to_get != items) {
        fail(FindingKind::item_lost, "every thread finished with " + std::to_string(state.requests_to_put) +
                                         " put requests and " + std::to_string(state.requests_to_get) +
                                         " get requests claimed of " + counted_items(items));
    }
}

void prepare_workers()
{
    const Configuration &configuration = schedule->order.configuration;
    const int32_t total = configuration.producers + configuration.consumers;
    schedule->workers.resize(static_cast<std::size_t>(total));
    for (int32_t index = 0; index < total; ++index) {
        Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
        worker.producer = index < configuration.producers;
        worker.id = worker.producer ? index : index - configuration.producers;
    }
}

// init_synch or end_synch, run by this thread with nothing beside it.
template <typename Body>
void run_setup(const char *name, Body body)
{
    record_line(std::string("setup ") + name + "\n");
    schedule->setup = name;
    in_setup_thread = true;
    body();
    in_setup_thread = false;
    if (!schedule->setup_holds.empty()) {
        fail(FindingKind::setup_fault, std::string(name) + " returns holding " +
                                           name_of(*schedule->setup_holds.begin()));
    }
    schedule->setup = nullptr;
    record_line("setup done\n");
}

void start_workers()
{
    const auto total = static_cast<int32_t>(schedule->workers.size());
    // One at a time: each runs alone up to its first call, after all that
    // init_synch did.
    for (int32_t index = 0; index < total; ++index) {
        races::join_into(index, total);
    }
    for (int32_t index = 0; index < total; ++index) {
        Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
        if (!worker.fiber.prepare(worker_main, index)) {
            fail(FindingKind::explorer_error, "no stack for a worker's fiber");
        }
        run_worker(index);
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
        case CallKind::atomic:
            return worker.in_claim ? Place::claim : holding_place(worker);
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
        only_releases(schedule->workers[static_cast<std::size_t>(schedule->current)], schedule->current);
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

// The monitor's frames on each worker's stack, as a digest each.
std::string stack_bytes()
{
    std::string bytes;
    for (const Worker &worker : schedule->workers) {
        if (worker.state != ThreadState::finished) {
            bytes += stack_digest(worker.stack_low, worker.stack_high);
        }
        bytes += '|';
    }
    return bytes;
}

// What of the order of the schedule so far decides the races ahead on the
// monitor's data and the request counters.
std::string race_history()
{
    if (!instrumented) {
        return {};
    }
    std::string history;
    for (const DataRange &range : schedule->order.globals.monitor_data) {
        history += races::visibility(range.address, range.size);
    }
    const auto *driver = reinterpret_cast<const char *>(&driver_state());  // NOLINT: its bytes' addresses
    history += races::visibility(reinterpret_cast<uintptr_t>(driver), sizeof(DriverState));  // NOLINT
    return history;
}

// Everything that decides a state's ways on: the view, the search's
// context, the monitor's data and each worker's frames.
std::string search_key(const ScheduleView &view)
{
    // Which mutex each condition variable's waiters give up decides whether
    // a signal is a choice of its own (see only_releases), so it is part of
    // the state too.
    std::string waits_with;
    for (const auto &[cond, mutex] : schedule->wait_mutexes) {
        waits_with.append(reinterpret_cast<const char *>(&cond), sizeof cond);    // NOLINT: the bytes of a pointer
        waits_with.append(reinterpret_cast<const char *>(&mutex), sizeof mutex);  // NOLINT
    }
    return state_key(view, context_of_search()) + monitor_data_bytes() + stack_bytes() + waits_with + race_history();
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
void remember_state(const ScheduleView &view, const std::string &raw_key, std::size_t steps,
                    std::unordered_map<std::string, std::size_t> &seen_here,
                    std::unordered_set<std::string> &reported_here)
{
    const ScheduleOrder &order = schedule->order;
    const std::string key = hexadecimal(raw_key);  // a word of the record's lines
    if (order.reported != nullptr) {
        const std::string reported =
            order.report_abstract ? abstract_key(view) : hexadecimal(state_key(view, SearchContext{}));
        if (!order.reported->contains(reported) && reported_here.insert(reported).second) {
            std::fprintf(schedule->record, "reported %s\n", reported.c_str());
        }
    }
    if (order.visited != nullptr) {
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
    if (tree::in_tree()) {
        std::vector<std::size_t> rules;
        for (const RoleRule rule : taken) {
            rules.push_back(index_of(rule));
        }
        tree::note_rules(rules);
        return;
    }
    std::fprintf(schedule->record, "rules");
    for (const RoleRule rule : taken) {
        std::fprintf(schedule->record, " %zu", index_of(rule));
    }
    std::fprintf(schedule->record, "\n");
}

}  // namespace

// ---- the calls ------------------------------------------------------------

namespace {

std::string name_of_race_thread(int thread)
{
    if (thread >= 0 && static_cast<std::size_t>(thread) < schedule->workers.size()) {
        return name_of(schedule->workers[static_cast<std::size_t>(thread)]);
    }
    return schedule->setup != nullptr ? std::string(schedule->setup) : "the main thread";
}

std::string after_step(std::size_t step)
{
    return step == 0 ? "before the first step" : "after step " + std::to_string(step);
}

[[noreturn]] void report_race(const races::Race &race, int thread)
{
    const std::string object = name_of_object(reinterpret_cast<const void *>(race.address));  // NOLINT
    record_event(name_of_race_thread(thread) + (race.write ? " writes " : " reads ") + object);
    fail(FindingKind::data_race,
         name_of_race_thread(thread) + (race.write ? " writes " : " reads ") + object + ", which " +
             name_of_race_thread(race.earlier_thread) + (race.earlier_write ? " wrote " : " read ") +
             after_step(race.earlier_step) + ", and no lock, signal, wait or atomic orders the two: a data race");
}


bool in_setup()
{
    return in_setup_thread && schedule != nullptr && schedule->setup != nullptr;
}

Worker &me()
{
    return schedule->workers[static_cast<std::size_t>(my_index)];
}

// The race detector's number for the calling thread: a worker's index, the
// one after them for init_synch and end_synch, or -1 for any other.
int race_thread()
{
    if (my_index != nobody) {
        return my_index;
    }
    return in_setup() ? static_cast<int>(schedule->workers.size()) : -1;
}

void setup_lock(const pthread_mutex_t *mutex)
{
    if (owner_of(mutex) == setup_owner) {
        fail(FindingKind::setup_fault, std::string(schedule->setup) + " takes " + name_of(mutex) +
                                           ", which it already holds: it waits for itself for ever");
    }
    if (owner_of(mutex) != nobody) {
        fail(FindingKind::setup_fault, std::string(schedule->setup) + " takes " + name_of(mutex) + ", which " +
                                           name_of(schedule->workers[static_cast<std::size_t>(owner_of(mutex))]) +
                                           " still holds");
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

}  // namespace

bool in_controlled_thread()
{
    return my_index != nobody || in_setup();
}

void request_lock(pthread_mutex_t *mutex)
{
    if (in_setup()) {
        setup_lock(mutex);
        return;
    }
    hand_over(Call{CallKind::lock, mutex, nullptr});
}

void request_unlock(pthread_mutex_t *mutex)
{
    if (in_setup()) {
        setup_unlock(mutex);
        return;
    }
    hand_over(Call{CallKind::unlock, mutex, nullptr});
}

void request_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    if (in_setup()) {
        fail(FindingKind::setup_fault, std::string(schedule->setup) + " waits on " + name_of(cond) +
                                           ", where no worker can signal it: it waits for ever");
    }
    hand_over(Call{CallKind::wait, mutex, cond});
}

void park_until_woken_and_relocked()
{
    hand_over(Call{CallKind::park, nullptr, nullptr});
}

void request_signal(pthread_cond_t *cond)
{
    if (in_setup()) {
        return;  // nobody waits while it runs
    }
    hand_over(Call{CallKind::signal, nullptr, cond});
}

void request_broadcast(pthread_cond_t *cond)
{
    if (in_setup()) {
        return;
    }
    hand_over(Call{CallKind::broadcast, nullptr, cond});
}

void request_atomic(const void *object)
{
    if (my_index != nobody) {
        hand_over(Call{CallKind::atomic, nullptr, nullptr, object});
    }
}

void note_atomic_done(const void *object)
{
    const int thread = race_thread();
    races::acquire(thread, object);
    races::release(thread, object);
}

void note_instrumented()
{
    instrumented = true;
}

void note_access(const void *address, std::size_t size, bool write)
{
    const int thread = race_thread();
    if (thread < 0 || handing_off) {
        return;
    }
    const auto at = reinterpret_cast<uintptr_t>(address);  // NOLINT: an address, compared only
    // init_synch and end_synch run while no worker does: ordered with all
    // of them, as a lock would order them.
    const bool locked = in_setup() || held_by(thread) != nullptr;
    if (const std::optional<races::Race> race = races::access(thread, at, size, write, schedule->events, locked)) {
        report_race(*race, thread);
    }
    clear_dead_stack();
}

void note_user_frame(const void *frame)
{
    if (my_index != nobody) {
        // Past the wrapper's own saved frame pointer and return address.
        me().stack_low = static_cast<const char *>(frame) + 2 * sizeof(void *);
    }
}

// The monitor's frames begin just below these two, which are never inlined
// and never jump to the operation in their own frame's place. Before the
// call the stack below is zeroed and so are the registers that the
// monitor's code saves in its frames, so that nothing of the explorer's
// own history enters the state that way.
#if defined(__x86_64__)
#define PELLMAR_STACK_POINTER(into) __asm__ volatile("mov %%rsp, %0" : "=r"(into))
#define PELLMAR_CLEAR_SAVED_REGISTERS() \
    __asm__ volatile("xor %%ebx, %%ebx\n\txor %%r12d, %%r12d\n\txor %%r13d, %%r13d\n\txor %%r14d, %%r14d\n\t" \
                     "xor %%r15d, %%r15d" ::: "rbx", "r12", "r13", "r14", "r15")
#else
#define PELLMAR_STACK_POINTER(into) ((into) = static_cast<const char *>(__builtin_frame_address(0)))
#define PELLMAR_CLEAR_SAVED_REGISTERS() static_cast<void>(0)
#endif

__attribute__((noinline)) void call_monitor(void (*operation)(int32_t), int32_t id)
{
    clear_dead_stack();
    PELLMAR_CLEAR_SAVED_REGISTERS();
    PELLMAR_STACK_POINTER(me().stack_high);
    operation(id);
    __asm__ volatile("" ::: "memory");  // no tail call
}

__attribute__((noinline)) bool call_claim(bool (*claim)(int32_t *, int32_t), int32_t *counter, int32_t limit)
{
    clear_dead_stack();
    PELLMAR_CLEAR_SAVED_REGISTERS();
    PELLMAR_STACK_POINTER(me().stack_high);
    const bool claimed = claim(counter, limit);
    __asm__ volatile("" ::: "memory");  // no tail call
    return claimed;
}

void note_claim_begin()
{
    me().in_claim = true;
    me().claim_locks = 0;
    begin_operation(me());
}

void note_claim_end(bool claimed)
{
    Worker &worker = me();
    worker.in_claim = false;
    worker.stack_low = nullptr;
    const std::string request = worker.producer ? "a put request" : "a get request";
    record_event(name_of(worker) + (claimed ? " claims " + request : " finds no " + request.substr(2) + " left"));
    if (worker.claim_locks == 0 && !instrumented) {
        fail(FindingKind::data_race, name_of(worker) + " claimed without taking a lock, and with the monitor "
                                                       "as object code whether its claim is atomic cannot be seen");
    }
}

void note_operation_end()
{
    Worker &worker = me();
    worker.stack_low = nullptr;
    if (worker.buffer_actions > 0 && worker.signals == 0) {
        depart_unsignalled(worker);
    }
    if (worker.buffer_actions == 0) {
        fail(FindingKind::item_lost,
             name_of(worker) + "'s " + (worker.producer ? "put" : "get") + " returned without " +
                 (worker.producer ? "putting its item (simulate_put was not called)"
                                  : "taking an item (simulate_get was not called)"));
    }
}

void note_worker_event(const std::string &words)
{
    if (my_index == nobody) {
        fail(FindingKind::setup_fault, (in_setup() ? std::string(schedule->setup) : std::string("a thread of the monitor's own")) +
                                           " calls a buffer action (" + words + ")");
    }
    record_event(name_of(me()) + " " + words);
}

// The count is the buffer actions' own: the monitor keeps its count as it
// likes, and what it hands on is judged here, at once, in the user's words.
void note_buffer_action(int32_t id, bool put)
{
    const std::string action = put ? "simulate_put" : "simulate_get";
    if (in_setup()) {
        fail(FindingKind::setup_fault, std::string(schedule->setup) + " calls " + action);
    }
    Worker &worker = me();
    worker.buffer_action_done = true;
    const std::string operation = worker.producer ? "put" : "get";
    if (put != worker.producer) {
        fail(FindingKind::wrong_id, name_of(worker) + "'s " + operation + " calls " + action);
    }
    if (id != worker.id) {
        fail(FindingKind::wrong_id, name_of(worker) + "'s " + action + " was called with id " + std::to_string(id));
    }
    if (++worker.buffer_actions > 1) {
        fail(FindingKind::item_twice, name_of(worker) + "'s " + operation + " calls " + action + " twice");
    }
    const pthread_mutex_t *held = held_by(my_index, LockRole::monitor);
    if (held == nullptr) {
        fail(FindingKind::unlocked_buffer_action,
             name_of(worker) + "'s " + action + " runs without a lock held, so two can change the count at once");
    }
    if (schedule->buffer_lock == nullptr) {
        schedule->buffer_lock = held;
    } else if (owner_of(schedule->buffer_lock) != my_index) {
        fail(FindingKind::unlocked_buffer_action, name_of(worker) + "'s " + action + " runs without " +
                                                      name_of(schedule->buffer_lock) +
                                                      ", which an earlier buffer action held");
    }
    const int32_t capacity = schedule->order.configuration.capacity;
    const int32_t in_buffer = driver_state().in_buffer;
    if (in_buffer < 0 || in_buffer > capacity) {
        fail(FindingKind::count_out_of_range, "the count went to " + std::to_string(in_buffer) +
                                                  " in a buffer of capacity " + std::to_string(capacity));
    }
}

bool in_hand_off()
{
    return handing_off;
}

void refuse_uncontrolled_call(const char *call)
{
    const std::string who = in_setup() ? std::string(schedule->setup) : name_of(me());
    fail(FindingKind::uncontrolled_call, who + " calls " + call + ", which the explorer does not control");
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
    // This schedule's own states, each at the step it was first reached, the
    // thread of every step and where the last wake-up without a signal was.
    std::unordered_map<std::string, std::size_t> path;
    std::vector<int> stepped;
    std::size_t after_last_spurious = 0;
};

// A state that this schedule has reached before, with no wake-up without a
// signal between: its threads can go round the same loop for ever while the
// others never run.
void check_not_spinning(Walk &walk, const std::string &key, std::size_t step)
{
    const auto [found, added] = walk.path.emplace(key, step);
    if (added || found->second < walk.after_last_spurious) {
        return;
    }
    std::set<int> spinning(walk.stepped.begin() + static_cast<std::ptrdiff_t>(found->second), walk.stepped.end());
    std::vector<std::string> spinners;
    std::vector<std::string> waiting;
    for (std::size_t index = 0; index < schedule->workers.size(); ++index) {
        const Worker &worker = schedule->workers[index];
        if (spinning.count(static_cast<int>(index)) != 0) {
            spinners.push_back(name_of(worker));
        } else if (worker.state != ThreadState::finished) {
            waiting.push_back(name_of(worker));
        }
    }
    const std::string them = spinners.size() == 1 ? "it" : "them";
    fail(FindingKind::busy_wait,
         listed(spinners) + " can go round the same loop for ever (events " + std::to_string(found->second + 1) +
             " to " + std::to_string(schedule->events) + ") without waiting, taking and releasing its locks" +
             (waiting.empty() ? std::string() : ", while " + listed(waiting) + ", which could let " + them +
                                                    " go on, never " + (waiting.size() == 1 ? "runs" : "run")) +
             ": a busy wait");
}

void start_schedule(const ScheduleOrder &order, int record_fd)
{
    static Schedule this_schedule;
    schedule = &this_schedule;
    schedule->order = order;
    if (order.priorities != nullptr) {
        schedule->priority_plan = *order.priorities;
    }
    // A process of the search's tree keeps no record: what the search needs
    // goes to it by tree::, and the schedule it shows is run again.
    if (record_fd >= 0) {
        schedule->record = fdopen(record_fd, "w");
        if (schedule->record == nullptr) {
            _exit(3);
        }
        setvbuf(schedule->record, nullptr, _IOLBF, 0);  // each line out as it is made: a crash keeps the steps before it
    }
    DriverState &state = driver_state();
    state = DriverState{};
    state.items = order.configuration.items;
    prepare_workers();
    races::reset(static_cast<int>(schedule->workers.size()) + 1);
    run_setup("init_synch", [] { init_synch(schedule->order.configuration.capacity); });
    start_workers();
}

// ---- the checks -----------------------------------------------------------

void check_state(const ScheduleView &view, const Sizes &sizes)
{
    if (!schedule->order.abstraction) {
        return;
    }
    if (const std::string broken =
            check_state_against_invariant(view, sizes, schedule->order.conjuncts_skipped);
        !broken.empty()) {
        fail(FindingKind::abstraction, broken);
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
        const int main_thread = static_cast<int>(schedule->workers.size());
        for (int worker = 0; worker < main_thread; ++worker) {
            races::join_into(main_thread, worker);
        }
        record_event("main calls end_synch, every worker having finished");
        run_setup("end_synch", [] { end_synch(); });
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
        fail(FindingKind::deadlock, deadlock_words());
    }
}

// The step from `before` to `after` held against the abstraction's rules
// and the invariant; the rules it took go to `taken`.
void check_step_taken(const ScheduleView &before, const ScheduleView &after, const Alternative &alternative,
                      Granted granted, const Sizes &sizes, std::vector<RoleRule> &taken)
{
    const ScheduleOrder &order = schedule->order;
    if (!order.abstraction) {
        return;
    }
    const std::string wrong =
        check_step(before, after, static_cast<std::size_t>(alternative.worker), granted,
                   alternative.waiter == nobody ? 0 : 1, sizes, order.conjuncts_skipped, taken);
    if (!wrong.empty() && (!order.rules_unchecked || wrong.starts_with(invariant_broken))) {
        fail(FindingKind::abstraction, wrong);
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
        std::size_t chosen = order.replay[step];
        if (order.replay_by_way) {
            chosen = 0;
            while (chosen < found.size() && way_of(found[chosen]) != order.replay[step]) {
                ++chosen;
            }
        }
        if (chosen >= found.size() || !ways.open(chosen)) {
            fail(FindingKind::explorer_error,
                 "the monitor did not do the same when its schedule was run again (step " + std::to_string(step + 1) +
                     "): it reads something the schedule does not decide, such as the time or a random number");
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

// In a process of the search's tree: the open ways are taken one by one,
// each but the last by a child.
std::size_t branch_among(const std::vector<Alternative> &found, const OpenWays &ways)
{
    std::vector<std::size_t> open;
    for (std::size_t index = 0; index < found.size(); ++index) {
        if (ways.open(index)) {
            open.push_back(index);
        }
    }
    if (open.empty()) {
        finish("pruned");  // every way on was tried from an earlier state
    }
    return open[tree::branch(open.size())];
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
        fail(FindingKind::explorer_error, "more alternatives than the record's masks hold");
    }
}

// The step line: how many ways on, the one chosen, and which of them
// preempt, wake without a signal or sleep.
void record_step(const std::vector<Alternative> &found, std::size_t chosen, const OpenWays &ways)
{
    if (schedule->record == nullptr) {
        return;
    }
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
    Walk walk{sizes_of(order.configuration), {}, {}, {}, view_of_schedule(), {}, {}, 0};
    check_state(walk.before, walk.sizes);
    for (std::size_t step = 0;; ++step) {
        check_whether_over();
        const std::vector<Alternative> found = alternatives();
        check_not_deadlocked(found);
        // The state's key, made once a step: the loop check and the search
        // both need it, and it digests every worker's frames.
        const bool keyed = order.visited != nullptr || (order.tree && order.tree_remembers);
        const std::string key = keyed ? search_key(walk.before) : std::string();
        if (keyed) {
            check_not_spinning(walk, key, schedule->events);
        }
        if (order.tree) {
            if (!tree::visit(key)) {
                finish("pruned");
            }
        } else if (step >= order.replay.size()) {
            remember_state(walk.before, key, step, walk.seen_here, walk.reported_here);
        }
        if (step >= (order.tree ? tree::step_limit() : order.step_limit)) {
            if (order.tree && step >= order.step_limit) {
                fail(FindingKind::endless,
                     "a schedule ran past " + std::to_string(order.step_limit) + " steps without finishing");
            }
            finish("cut");
        }
        check_record_holds(found);
        const OpenWays ways(found, walk.sleeping);
        const std::size_t chosen = order.tree ? branch_among(found, ways) : choose(found, step, ways);
        if (order.tree) {
            tree::take_way(step, way_of(found[chosen]));
        }
        record_step(found, chosen, ways);
        if (order.sleep_sets) {
            walk.sleeping.advance(tried_before(found, chosen, ways), found[chosen]);
        }
        count_against_bounds(found[chosen]);
        walk.stepped.resize(schedule->events, found[chosen].worker);
        take_checked(walk, found[chosen], step);
        walk.stepped.resize(schedule->events, found[chosen].worker);
        if (found[chosen].spurious) {
            walk.after_last_spurious = schedule->events;
        }
    }
}

}  // namespace schedules
