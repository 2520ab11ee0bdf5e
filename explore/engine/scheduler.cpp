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
//
// This file is the search loop: the ways on at each step, the choice among
// them, the bounds, and the checks of a deadlock, a busy wait and the end.
#include "explore/engine/scheduler.h"

#include "explore/engine/driver_state.h"
#include "explore/engine/hand_off.h"
#include "explore/engine/monitor_rules.h"
#include "explore/engine/process_tree.h"
#include "explore/engine/race_detector.h"
#include "explore/engine/schedule_key.h"
#include "explore/engine/schedule_state.h"
#include "explore/engine/schedule_view.h"
#include "explore/engine/sleep_set.h"
#include "explore/engine/stack_overflow.h"
#include "explore/engine/step_check.h"
#include "explore/engine/workers.h"
#include "pellmar.h"

#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pellmar::explore::engine {

namespace {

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
    const bool current_can_go = schedule->current != nobody &&
                                enabled(schedule->workers[static_cast<std::size_t>(schedule->current)]);
    auto add_steps_of = [&](int index) {
        const Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
        if (!enabled(worker)) {
            return;
        }
        const bool preemption = current_can_go && index != schedule->current;
        // A try of a lock reads what every other lock step changes; where the
        // monitor tries locks, a step no longer runs to the next lock (see
        // only_releases), and what it touches is not known from its lock.
        const Footprint footprint =
            worker.call.kind == CallKind::atomic || schedule->order.globals.tries_locks ? Footprint::atomic
            : !worker.in_claim                                                          ? Footprint::monitor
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
        if (current_can_go && only_releases(schedule->workers[static_cast<std::size_t>(schedule->current)],
                                            schedule->current)) {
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
                part.append(", which ")
                    .append(owner == static_cast<int>(&worker - schedule->workers.data())
                                ? "it holds itself"
                                : name_of(schedule->workers[static_cast<std::size_t>(owner)]) + " holds");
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
        fail(FindingKind::item_twice, "every thread finished with " + counted_items(state.puts) +
                                          " put and " + counted_items(state.gets) + " taken of " +
                                          counted_items(items));
    }
    if (state.requests_to_put != items || state.requests_to_get != items) {
        fail(FindingKind::item_lost, "every thread finished with " + std::to_string(state.requests_to_put) +
                                         " put requests and " + std::to_string(state.requests_to_get) +
                                         " get requests claimed of " + counted_items(items));
    }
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
    handing_off = false;  // the last worker's hand-off ends here: end_synch's loads and stores are its own
    body();
    in_setup_thread = false;
    if (!schedule->setup_holds.empty()) {
        fail(FindingKind::setup_fault,
             std::string(name) + " returns holding " + name_of(*schedule->setup_holds.begin()));
    }
    schedule->setup = nullptr;
    record_line("setup done\n");
}

void start_workers()
{
    watch_for_stack_overflow();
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
    // Where the monitor tries locks: each try that found its lock held, and
    // each release, by the event it came after.
    std::vector<std::pair<std::size_t, const pthread_mutex_t *>> held_tries;
    std::vector<std::pair<std::size_t, const pthread_mutex_t *>> releases;
};

// The step about to be taken, where the monitor tries locks.
void note_lock_step(Walk &walk, const Alternative &alternative)
{
    const Call &call = schedule->workers[static_cast<std::size_t>(alternative.worker)].call;
    if (!schedule->order.globals.tries_locks || alternative.spurious) {
        return;
    }
    if (call.kind == CallKind::trylock && owner_of(call.mutex) != nobody) {
        walk.held_tries.emplace_back(schedule->events, call.mutex);
    } else if (call.kind == CallKind::unlock || call.kind == CallKind::wait) {
        walk.releases.emplace_back(schedule->events, call.mutex);
    }
}

// Whether a loop from event `from` on is one of tries of locks that their
// holders can end: a thread of the loop tries a lock that a thread outside
// it holds and can run to release; or every try in the loop that found its
// lock held found a lock that its holder gave up in the loop, as the
// threads of std::lock back off. Each try fails only because another
// thread's step took the lock, as a compare-and-swap fails because another
// thread's step intervened, and ends when that thread has moved.
bool ended_by_holders(const Walk &walk, const std::set<int> &spinning, std::size_t from)
{
    for (const int index : spinning) {
        const Worker &worker = schedule->workers[static_cast<std::size_t>(index)];
        const int owner = worker.state == ThreadState::pending && worker.call.kind == CallKind::trylock
                              ? owner_of(worker.call.mutex)
                              : nobody;
        if (owner >= 0 && spinning.count(owner) == 0 &&
            enabled(schedule->workers[static_cast<std::size_t>(owner)])) {
            return true;
        }
    }
    std::set<const pthread_mutex_t *> released;
    for (const auto &[at, mutex] : walk.releases) {
        if (at >= from) {
            released.insert(mutex);
        }
    }
    bool tried = false;
    for (const auto &[at, mutex] : walk.held_tries) {
        if (at >= from) {
            tried = true;
            if (released.count(mutex) == 0) {
                return false;
            }
        }
    }
    return tried;
}

// A state that this schedule has reached before, with no wake-up without a
// signal between: its threads can go round the same loop for ever while the
// others never run. A loop of tries of locks that their holders can end is
// no busy wait: the schedule is cut, since every way on from its state is
// taken from where this path first reached it.
void check_not_spinning(Walk &walk, const std::string &key, std::size_t step)
{
    const auto [found, added] = walk.path.emplace(key, step);
    if (added || found->second < walk.after_last_spurious) {
        return;
    }
    std::set<int> spinning(walk.stepped.begin() + static_cast<std::ptrdiff_t>(found->second),
                           walk.stepped.end());
    if (ended_by_holders(walk, spinning, found->second)) {
        finish("pruned");
    }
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
    record_line("loop " + std::to_string(found->second) + " " + std::to_string(schedule->events) + "\n");
    fail(FindingKind::busy_wait,
         listed(spinners) + " can go round the same loop for ever (events " +
             std::to_string(found->second + 1) + " to " + std::to_string(schedule->events) +
             ") without waiting, taking and releasing its locks" +
             (waiting.empty() ? std::string()
                              : ", while " + listed(waiting) + ", which could let " + them +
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
        setvbuf(schedule->record, nullptr, _IOLBF,
                0);  // each line out as it is made: a crash keeps the steps before it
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
        record_event(plain_event(EventThread{}, Act::calls_end_synch));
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
                 "the monitor did not do the same when its schedule was run again (step " +
                     std::to_string(step + 1) +
                     "): it reads something the schedule does not decide, such as the time or a random "
                     "number");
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
    Walk walk{sizes_of(order.configuration), {}, {}, {}, view_of_schedule(), {}, {}, 0, {}, {}};
    check_state(walk.before, walk.sizes);
    for (std::size_t step = 0;; ++step) {
        check_whether_over();
        const std::vector<Alternative> found = alternatives();
        check_not_deadlocked(found);
        // The state's key, made once a step: the loop check and the search
        // both need it, and it digests every worker's frames.
        const bool keyed = order.visited != nullptr || (order.tree && order.tree_remembers);
        const std::string key = keyed ? search_key(walk.before) : std::string();
        // The search sees the state before the loop check, so that a way
        // round a loop is among its edges, as every other way is.
        const bool fresh = !order.tree || tree::visit(key);
        if (keyed) {
            check_not_spinning(walk, key, schedule->events);
        }
        if (order.tree) {
            if (!fresh) {
                finish("pruned");
            }
        } else if (step >= order.replay.size()) {
            remember_state(walk.before, key, step, walk.seen_here, walk.reported_here);
        }
        if (step >= (order.tree ? tree::step_limit() : order.step_limit)) {
            if (order.tree && step >= order.step_limit) {
                fail(FindingKind::endless, endless_words(order.step_limit));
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
        note_lock_step(walk, found[chosen]);
        take_checked(walk, found[chosen], step);
        walk.stepped.resize(schedule->events, found[chosen].worker);
        if (found[chosen].spurious) {
            walk.after_last_spurious = schedule->events;
        }
    }
}

}  // namespace pellmar::explore::engine
