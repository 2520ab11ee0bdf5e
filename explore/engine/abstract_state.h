// SPDX-License-Identifier: MIT
// The counter abstraction of the monitor and its workers: how many threads of
// each role stand at each place of a put or a get, the count, the two request
// counters and the signals given; and its rules, the steps one thread may
// take. The invariant over it is in abstract_invariant.h. The explorer maps
// every state it reaches to this one, so that every step of the compiled
// monitor it takes is checked to be a run of these rules.
#ifndef PELLMAR_SCHEDULES_ABSTRACT_STATE_H
#define PELLMAR_SCHEDULES_ABSTRACT_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellmar::explore::engine {

enum class Role { producer, consumer };

// Where one thread stands. `change` is the step between the test and the
// signal (the count's change and the buffer action); `woken` is a waiter
// that may run again but does not hold the mutex yet.
enum class Place { claim, lock, test, change, signal, unlock, wait, woken, done };
inline constexpr std::size_t place_count = 9;

const char *name_of(Place place);

struct Sizes {
    int32_t producers;
    int32_t consumers;
    int32_t capacity;
    int32_t items;
};

// The signals and broadcasts given so far: the same three in a schedule, its
// view and the abstraction's state, which each copy in one piece.
struct SignalCounts {
    int32_t not_empty = 0;  // signals on the condition variable consumers wait on
    int32_t not_full = 0;   // and on the one producers wait on
    int32_t broadcasts = 0;

    bool operator==(const SignalCounts &) const = default;
};

// The count and the requests are the driver's counts, BufferCounts, less the
// puts and gets: here a finished put is a place of its thread, not a count.
struct AbstractState {
    std::array<std::array<int32_t, place_count>, 2> at{};  // [role][place]: threads standing there
    int32_t count = 0;                                     // items in the buffer
    int32_t requests_to_put = 0;
    int32_t requests_to_get = 0;
    SignalCounts signals;

    int32_t &number(Role role, Place place)
    {
        return at[static_cast<std::size_t>(role)][static_cast<std::size_t>(place)];
    }
    int32_t number(Role role, Place place) const
    {
        return at[static_cast<std::size_t>(role)][static_cast<std::size_t>(place)];
    }
    bool operator==(const AbstractState &) const = default;
};

AbstractState initial_state(const Sizes &sizes);

// Threads holding the monitor lock.
int32_t holding(const AbstractState &state);

// The rules, in the order of the names below; each moves one thread of one
// role from one place to another.
enum class Rule {
    claim_won,
    claim_lost,
    lock,
    test_blocked,  // producer_test_full, consumer_test_empty
    test_passed,   // producer_test_room, consumer_test_item
    change,        // producer_put, consumer_get
    signal,
    unlock,
    relock,
    spurious,
};
inline constexpr std::size_t rule_count = 10;

struct RoleRule {
    Role role;
    Rule rule;
    bool operator==(const RoleRule &) const = default;
};

inline constexpr std::size_t role_rule_count = 2 * rule_count;
std::size_t index_of(RoleRule rule);
RoleRule role_rule_at(std::size_t index);
// producer_claim_won, ..., consumer_spurious.
std::string name_of(RoleRule rule);

Place from_place(Rule rule);
Place to_place(Rule rule);

// The state after `rule`, or nothing when its guard does not hold. A signal
// wakes `woken` waiters of the other role: at least one when there is one
// (POSIX), none when there is none.
std::optional<AbstractState> apply(const AbstractState &state, RoleRule rule, int32_t woken,
                                   const Sizes &sizes);

std::string describe(const AbstractState &state);

}  // namespace pellmar::explore::engine

#endif
