// SPDX-License-Identifier: MIT
// The state of a schedule as the search sees it: its view, and the key under
// which the search remembers it.
#include "explore/engine/schedule_key.h"

#include "explore/engine/driver_state.h"
#include "explore/engine/monitor_heap.h"
#include "explore/engine/monitor_rules.h"
#include "explore/engine/process_tree.h"
#include "explore/engine/race_detector.h"
#include "explore/engine/schedule_state.h"
#include "explore/engine/stack_state.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace pellmar::explore::engine {

namespace {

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
        case CallKind::trylock:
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

// The bytes of `range` of the monitor's, its mutexes' left out; a held one
// holds its owner's thread id, which differs from one schedule's process to
// the next, and the view has the owner already.
std::string data_bytes(const DataRange &range)
{
    std::string part(reinterpret_cast<const char *>(range.address), range.size);  // NOLINT: the monitor's
    for (const auto &[mutex, owner] : schedule->owners) {
        const auto start = reinterpret_cast<uintptr_t>(mutex);  // NOLINT: an address, compared only
        const uintptr_t from = std::max(start, range.address);
        const uintptr_t to = std::min(start + sizeof(pthread_mutex_t), range.address + range.size);
        if (from < to) {
            part.replace(from - range.address, to - from, to - from, '\0');
        }
    }
    return part;
}

// The monitor's own data, where it is known, for the key of a state: a
// monitor may keep more than the view sees. With its globals, every block
// it holds on the heap, by its place and size.
std::string monitor_data_bytes()
{
    std::string bytes;
    for (const DataRange &range : schedule->order.globals.monitor_data) {
        bytes += data_bytes(range);
    }
    for (const auto &[address, size] : monitor_blocks()) {
        bytes.append(reinterpret_cast<const char *>(&address), sizeof address);  // NOLINT: its bytes
        bytes.append(reinterpret_cast<const char *>(&size), sizeof size);        // NOLINT
        bytes += data_bytes(DataRange{address, size});
    }
    return bytes;
}

// The monitor's frames on each worker's stack, as a digest each, its
// thread-local data, its thread-specific values and what its last atomic
// operation read.
std::string stack_bytes()
{
    std::string bytes;
    for (const Worker &worker : schedule->workers) {
        if (worker.state != ThreadState::finished) {
            bytes += stack_digest(worker.stack_low, worker.stack_high);
            const std::vector<unsigned char> &own = worker.fiber.thread_data();
            bytes.append(own.begin(), own.end());
            for (const auto &[key, value] : worker.specifics) {
                bytes.append(reinterpret_cast<const char *>(&key), sizeof key);      // NOLINT: its bytes
                bytes.append(reinterpret_cast<const char *>(&value), sizeof value);  // NOLINT
            }
            const AtomicRead &read = worker.atomic_read;
            if (read.object != nullptr) {
                bytes.append(reinterpret_cast<const char *>(&read.object),
                             sizeof read.object);  // NOLINT: its bytes
                bytes.append(reinterpret_cast<const char *>(&read.value), sizeof read.value);  // NOLINT
            }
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
    for (const auto &[address, size] : monitor_blocks()) {
        history += races::visibility(address, size);
    }
    return history + races::stores_digest();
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
    for (const int32_t value : {state.count, state.requests_to_put, state.requests_to_get,
                                state.signals.not_empty, state.signals.not_full, state.signals.broadcasts}) {
        key += std::to_string(value) + ",";
    }
    key.pop_back();
    return key;
}

}  // namespace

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
    view.driver = static_cast<const BufferCounts &>(state);
    view.signals = schedule->signals;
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

// Everything that decides a state's ways on: the view, the search's
// context, the monitor's data and each worker's frames.
std::string search_key(const ScheduleView &view)
{
    // Which mutex each condition variable's waiters give up decides whether
    // a signal is a choice of its own (see only_releases), so it is part of
    // the state too.
    std::string waits_with;
    for (const auto &[cond, mutex] : schedule->wait_mutexes) {
        waits_with.append(reinterpret_cast<const char *>(&cond),
                          sizeof cond);  // NOLINT: the bytes of a pointer
        waits_with.append(reinterpret_cast<const char *>(&mutex), sizeof mutex);  // NOLINT
    }
    // So are the levels at which recursive mutexes are held.
    for (const auto &[mutex, levels] : schedule->relocks) {
        waits_with.append(reinterpret_cast<const char *>(&mutex),
                          sizeof mutex);  // NOLINT: the bytes of a pointer
        waits_with.append(reinterpret_cast<const char *>(&levels), sizeof levels);  // NOLINT
    }
    return state_key(view, context_of_search()) + monitor_data_bytes() + stack_bytes() + waits_with +
           race_history();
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

}  // namespace pellmar::explore::engine
