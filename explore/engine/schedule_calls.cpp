// SPDX-License-Identifier: MIT
// What the wrapped pthread calls, the thread-sanitizer hooks and the workers
// tell the scheduler (schedule_calls.h): each is checked, and a pthread call
// is handed over.
#include "explore/engine/schedule_calls.h"

#include "explore/engine/driver_state.h"
#include "explore/engine/hand_off.h"
#include "explore/engine/monitor_rules.h"
#include "explore/engine/race_detector.h"
#include "explore/engine/schedule_state.h"
#include "explore/engine/stack_state.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pellmar::explore::engine {

namespace {

EventThread race_event_thread(int thread)
{
    if (thread >= 0 && static_cast<std::size_t>(thread) < schedule->workers.size()) {
        return thread_of(schedule->workers[static_cast<std::size_t>(thread)]);
    }
    return EventThread{ThreadRole::main, 0,
                       schedule->setup != nullptr ? std::string(schedule->setup) : std::string()};
}

std::string name_of_race_thread(int thread)
{
    return name_of(race_event_thread(thread));
}

// The monitor's frames above `frame`, on the stack of the worker that runs,
// while a record is kept.
void keep_call_frames(const void *frame)
{
    if (my_index == nobody || !recording()) {
        return;
    }
    Worker &worker = me();
    worker.call_frame_count =
        call_frames_above(frame, worker.stack_high, worker.call_frames.data(), worker.call_frames.size());
}

// The earlier access is a step of the schedule of its own, after the
// `steps` that came before it.
std::string at_step(std::size_t steps)
{
    return "at step " + std::to_string(steps + 1);
}

[[noreturn]] void report_race(const races::Race &race, int thread, const void *frame)
{
    const std::string object = name_of_object(reinterpret_cast<const void *>(race.address));  // NOLINT
    // The earlier access is a step of the schedule too, at its place.
    Event earlier = plain_event(race_event_thread(race.earlier_thread),
                                race.earlier_write ? Act::writes : Act::reads, object);
    if (race.earlier_site != 0) {
        earlier.call_frames.push_back(race.earlier_site);
    }
    record_line("earlier " + std::to_string(race.earlier_step) + " " + encode_event(earlier) + "\n");
    Event access = plain_event(race_event_thread(thread), race.write ? Act::writes : Act::reads, object);
    if (my_index != nobody) {
        if (frame != nullptr) {
            keep_call_frames(frame);
        }
        access = event_of(me(), access.act, object);
    } else if (frame != nullptr) {
        access.call_frames.push_back(
            reinterpret_cast<uintptr_t>(static_cast<void *const *>(frame)[1]));  // NOLINT
    }
    record_event(access);
    fail(FindingKind::data_race, name_of_race_thread(thread) + (race.write ? " writes " : " reads ") +
                                     object + ", which " + name_of_race_thread(race.earlier_thread) +
                                     (race.earlier_write ? " wrote " : " read ") +
                                     at_step(race.earlier_step) +
                                     ", and no lock, signal, wait or atomic orders the two: a data race");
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

bool request_trylock(pthread_mutex_t *mutex)
{
    if (in_setup()) {
        if (owner_of(mutex) != nobody) {
            return false;
        }
        setup_lock(mutex);
        return true;
    }
    hand_over(Call{CallKind::trylock, mutex, nullptr});
    return owner_of(mutex) == my_index;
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

bool caller_holds(const pthread_mutex_t *mutex)
{
    const auto found = schedule->owners.find(mutex);
    const int owner = found == schedule->owners.end() ? nobody : found->second;
    return owner != nobody && owner == (in_setup() ? setup_owner : my_index);
}

void note_relock(const pthread_mutex_t *mutex)
{
    ++schedule->relocks[mutex];
}

bool note_inner_unlock(const pthread_mutex_t *mutex)
{
    const auto found = schedule->relocks.find(mutex);
    if (found == schedule->relocks.end()) {
        return false;
    }
    if (--found->second == 0) {
        schedule->relocks.erase(found);
    }
    return true;
}

void request_atomic(const void *object)
{
    if (my_index != nobody) {
        hand_over(Call{CallKind::atomic, nullptr, nullptr, object});
    }
}

// Where the monitor made the atomic operation that runs: kept, as every
// call's, while a record is.
uintptr_t atomic_site()
{
    return my_index != nobody && me().call_frame_count > 0 ? me().call_frames[0] : 0;
}

// C11's and C++'s name for an order.
const char *name_of(races::MemoryOrder order)
{
    static constexpr const char *names[] = {"memory_order_relaxed", "memory_order_consume",
                                            "memory_order_acquire", "memory_order_release",
                                            "memory_order_acq_rel", "memory_order_seq_cst"};
    return names[static_cast<std::size_t>(order)];
}

// A load that could read an older value: the schedule goes on with the last
// store's, and is refused unless it fails.
void note_older_read(int thread, const void *object, races::MemoryOrder order)
{
    if (my_index == nobody || !schedule->older_read.empty() ||
        !races::could_read_older(thread, object, order)) {
        return;
    }
    schedule->older_read =
        name_of(me()) + " loads " + name_of_object(object) + " with " + name_of(order) +
        ", which lets it read an older value than the last store there (one it has not heard "
        "of): the explorer runs every atomic load as reading the last store, and the outcomes "
        "of an older one are not explored";
}

// What the atomic orders, by its kind and its order.
void order_atomic(int thread, const void *object, bool read, bool wrote, races::MemoryOrder order)
{
    if (read && wrote) {
        races::atomic_read_modify_write(thread, object, order);
    } else if (wrote) {
        races::atomic_store(thread, object, order);
    } else {
        note_older_read(thread, object, order);
        races::atomic_load(thread, object, order);
    }
}

void note_atomic_done(const void *object, std::size_t size, bool read, uint64_t value, bool wrote, int order)
{
    if (read && my_index != nobody) {
        me().atomic_read = AtomicRead{object, value};
    }
    const int thread = race_thread();
    order_atomic(thread, object, read, wrote, races::memory_order_of(order));
    if (thread >= 0) {
        const auto at = reinterpret_cast<uintptr_t>(object);  // NOLINT: an address, compared only
        const bool locked = in_setup() || held_by(thread) != nullptr;
        if (const std::optional<races::Race> race =
                races::access(thread, at, size, wrote, schedule->events, locked, atomic_site(), true)) {
            report_race(*race, thread, nullptr);
        }
    }
}

void note_fence(int order)
{
    races::fence(race_thread(), races::memory_order_of(order));
}

void note_instrumented()
{
    instrumented = true;
}

void note_access(const void *address, std::size_t size, bool write, const void *frame)
{
    const int thread = race_thread();
    // A thread-local variable is each worker's own, though at one address.
    if (thread < 0 || handing_off || in_thread_data(address)) {
        return;
    }
    const auto at = reinterpret_cast<uintptr_t>(address);  // NOLINT: an address, compared only
    // init_synch and end_synch run while no worker does: ordered with all
    // of them, as a lock would order them.
    const bool locked = in_setup() || held_by(thread) != nullptr;
    // The site of the access: the hook's return address, in the monitor.
    const uintptr_t site =
        frame == nullptr ? 0 : reinterpret_cast<uintptr_t>(static_cast<void *const *>(frame)[1]);  // NOLINT
    if (const std::optional<races::Race> race =
            races::access(thread, at, size, write, schedule->events, locked, site)) {
        report_race(*race, thread, frame);
    }
    clear_dead_stack();
}

void refuse_uncontrolled_call(const char *call)
{
    const std::string who = in_setup() ? std::string(schedule->setup) : name_of(me());
    fail(FindingKind::uncontrolled_call, who + " calls " + call + ", which the explorer does not control");
}

void note_user_frame(const void *frame)
{
    if (my_index != nobody) {
        // Past the wrapper's own saved frame pointer and return address.
        me().stack_low = static_cast<const char *>(frame) + 2 * sizeof(void *);
        keep_call_frames(frame);
    }
}

// The monitor's frames begin just below these two, which are never inlined
// and never jump to the operation in their own frame's place. Before the
// call the stack below is zeroed and so are the registers that the
// monitor's code saves in its frames, so that nothing of the explorer's
// own history enters the state that way.
#if defined(__x86_64__)
#define PELLMAR_STACK_POINTER(into) __asm__ volatile("mov %%rsp, %0" : "=r"(into))
#define PELLMAR_CLEAR_SAVED_REGISTERS()                                                          \
    __asm__ volatile(                                                                            \
        "xor %%ebx, %%ebx\n\txor %%r12d, %%r12d\n\txor %%r13d, %%r13d\n\txor %%r14d, %%r14d\n\t" \
        "xor %%r15d, %%r15d" ::                                                                  \
            : "rbx", "r12", "r13", "r14", "r15")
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

bool in_hand_off()
{
    return handing_off;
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
    record_event(event_of(worker, claimed ? Act::claims : Act::finds_none));
    if (worker.claim_locks == 0 && !instrumented) {
        fail(FindingKind::data_race, name_of(worker) +
                                         " claimed without taking a lock, and with the monitor "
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
        fail(FindingKind::item_lost, name_of(worker) + "'s " + (worker.producer ? "put" : "get") +
                                         " returned without " +
                                         (worker.producer ? "putting its item (simulate_put was not called)"
                                                          : "taking an item (simulate_get was not called)"));
    }
}

void note_trace_line(Act act, const void *frame)
{
    if (my_index == nobody) {
        fail(FindingKind::setup_fault,
             (in_setup() ? std::string(schedule->setup) : std::string("a thread of the monitor's own")) +
                 " calls a buffer action (" + (act == Act::adding ? "simulate_put" : "simulate_get") + ")");
    }
    if (frame != nullptr) {
        keep_call_frames(frame);
    }
    Event line = event_of(me(), act);
    if (changes_buffer(line)) {
        line.count = driver_state().in_buffer;
    } else {
        line.call_frames.clear();  // the driver's own line, outside the monitor
    }
    record_event(line);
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
        fail(FindingKind::wrong_id,
             name_of(worker) + "'s " + action + " was called with id " + std::to_string(id));
    }
    if (++worker.buffer_actions > 1) {
        fail(FindingKind::item_twice, name_of(worker) + "'s " + operation + " calls " + action + " twice");
    }
    // A monitor that guards its claims with its one lock holds it in the
    // claims' role here: any lock will do, as long as it is the one that
    // every buffer action holds (below).
    const pthread_mutex_t *held = held_by(my_index, LockRole::monitor);
    held = held != nullptr ? held : held_by(my_index);
    if (held == nullptr) {
        fail(FindingKind::unlocked_buffer_action,
             name_of(worker) + "'s " + action +
                 " runs without a lock held, so two can change the count at once");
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

}  // namespace pellmar::explore::engine
