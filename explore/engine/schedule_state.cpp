// SPDX-License-Identifier: MIT
// The schedule that runs, its names for threads and objects, and its record.
#include "explore/engine/schedule_state.h"

#include "explore/engine/driver_state.h"
#include "explore/engine/monitor_globals.h"
#include "explore/engine/process_tree.h"
#include "explore/engine/schedule_search.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace pellmar::explore::engine {

bool instrumented = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

Schedule *schedule = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
int my_index = nobody;         // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
bool handing_off = false;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
bool in_setup_thread = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace {
unsigned hang_bound_s = default_hang_bound_s;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

void set_hang_bound(unsigned seconds)
{
    hang_bound_s = seconds;
}

unsigned hang_bound()
{
    return hang_bound_s;
}

std::string name_of(const Worker &worker)
{
    return (worker.producer ? "producer " : "consumer ") + std::to_string(worker.id);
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
    return role == nullptr                ? "a condition variable"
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

bool recording()
{
    return schedule != nullptr && schedule->record != nullptr;
}

EventThread thread_of(const Worker &worker)
{
    return EventThread{worker.producer ? ThreadRole::producer : ThreadRole::consumer, worker.id, {}};
}

Event event_of(const Worker &worker, Act act, std::string object)
{
    Event event;
    event.thread = thread_of(worker);
    event.act = act;
    event.object = std::move(object);
    event.in_claim = worker.in_claim;
    event.call_frames.assign(
        worker.call_frames.begin(),
        worker.call_frames.begin() + static_cast<std::ptrdiff_t>(worker.call_frame_count));
    return event;
}

void record_event(const Event &event)
{
    ++schedule->events;
    if (recording()) {
        record_line("event " + encode_event(event) + "\n");
    }
}

void finish(const char *outcome, const std::string &words)
{
    // A schedule whose load could have read an older value covers only one
    // of its outcomes: it is no pass, nor a way past a state seen before.
    if (schedule != nullptr && !schedule->older_read.empty() && std::string_view(outcome) != "failed") {
        const std::string older = std::exchange(schedule->older_read, {});
        fail(FindingKind::unexplored_order, older);
    }
    if (tree::in_tree()) {
        tree::end_process();
    }
    record_line(std::string("end ") + outcome + (words.empty() ? "" : " ") + words + "\n");
    _exit(0);  // the workers' fibers end with the process
}

void fail(FindingKind kind, const std::string &words)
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

bool in_setup()
{
    return in_setup_thread && schedule != nullptr && schedule->setup != nullptr;
}

Worker &me()
{
    return schedule->workers[static_cast<std::size_t>(my_index)];
}

int race_thread()
{
    if (my_index != nobody) {
        return my_index;
    }
    return in_setup() ? static_cast<int>(schedule->workers.size()) : -1;
}

}  // namespace pellmar::explore::engine
