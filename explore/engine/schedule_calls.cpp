// SPDX-License-Identifier: MIT
// What the wrapped pthread calls and the thread-sanitizer hooks tell the
// scheduler (scheduler.h): each is checked and handed over.
#include "explore/engine/scheduler.h"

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

void refuse_uncontrolled_call(const char *call)
{
    const std::string who = in_setup() ? std::string(schedule->setup) : name_of(me());
    fail(FindingKind::uncontrolled_call, who + " calls " + call + ", which the explorer does not control");
}

}  // namespace pellmar::explore::engine
