// SPDX-License-Identifier: MIT
#include "explore/engine/schedule_view.h"

#include <algorithm>
#include <array>

namespace pellmar::explore::engine {

namespace {

void append(std::string &key, int32_t value)
{
    // Every value here is small: one byte each keeps keys short, and the
    // 0xff escape keeps any larger one exact.
    if (value >= 0 && value < 0xff) {
        key.push_back(static_cast<char>(value));
        return;
    }
    key.push_back(static_cast<char>(0xff));
    for (int shift = 0; shift < 32; shift += 8) {
        key.push_back(static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xffU));
    }
}

}  // namespace

std::string name_of(const ThreadView &thread)
{
    return (thread.role == Role::producer ? "producer " : "consumer ") + std::to_string(thread.id);
}

AbstractState abstract_of(const ScheduleView &view)
{
    AbstractState state;
    for (const ThreadView &thread : view.threads) {
        ++state.number(thread.role, thread.place);
    }
    state.count = view.driver.in_buffer;
    state.requests_to_put = view.driver.requests_to_put;
    state.requests_to_get = view.driver.requests_to_get;
    state.signals = view.signals;
    return state;
}

std::string state_key(const ScheduleView &view, const SearchContext &context)
{
    // Threads of one role differ only in their ids, which the monitor
    // passes through: each thread's part of the key holds what it keeps and
    // which locks it holds, and the parts of a role are sorted, so that two
    // states that differ only in which producer (or consumer) is where share
    // a key.
    std::array<std::vector<std::string>, 2> parts;
    for (std::size_t index = 0; index < view.threads.size(); ++index) {
        const ThreadView &thread = view.threads[index];
        const auto me = static_cast<int32_t>(index);
        std::string part;
        for (const int32_t value :
             {static_cast<int32_t>(thread.place), static_cast<int32_t>(thread.call),
              static_cast<int32_t>(thread.object), std::min(thread.waits, per_operation_kept),
              std::min(thread.signals, per_operation_kept), thread.buffer_action_done ? 1 : 0,
              view.monitor_owner == me ? 1 : 0, view.counter_owner == me ? 1 : 0,
              context.current == me ? 1 : 0}) {
            append(part, value);
        }
        parts[static_cast<std::size_t>(thread.role)].push_back(std::move(part));
    }
    std::string key;
    key.reserve(16 + 9 * view.threads.size());
    for (std::vector<std::string> &role : parts) {
        std::sort(role.begin(), role.end());
        for (const std::string &part : role) {
            key += part;
        }
    }
    for (const int32_t value :
         {view.monitor_owner < 0 ? 0 : 1, view.counter_owner < 0 ? 0 : 1, view.driver.in_buffer,
          view.driver.requests_to_put, view.driver.requests_to_get, view.driver.puts, view.driver.gets,
          view.signals.not_empty, view.signals.not_full, view.signals.broadcasts, context.preemptions,
          context.spurious}) {
        append(key, value);
    }
    return key;
}

}  // namespace pellmar::explore::engine
