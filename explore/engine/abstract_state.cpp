// SPDX-License-Identifier: MIT
#include "explore/engine/abstract_state.h"

namespace pellmar::explore::engine {

namespace {

// Indexed by the value of Place, so the names must stand in the enum's order.
constexpr std::array<const char *, place_count> place_names{"claim",  "lock", "test",  "change", "signal",
                                                            "unlock", "wait", "woken", "done"};

// Both roles take the same steps between the same places; only the names differ, and the guards
// and effects are told apart by role in guard_holds and apply.
struct RuleShape {
    Place from;
    Place to;
    const char *producer_name;
    const char *consumer_name;
};

// Indexed by the value of Rule, so a rule added or moved there must be added or moved here. Relock
// leads to test and not to change: a woken thread must check its condition again, as another may
// have taken the place or item first.
constexpr std::array<RuleShape, rule_count> shapes{{
    {Place::claim, Place::lock, "producer_claim_won", "consumer_claim_won"},
    {Place::claim, Place::done, "producer_claim_lost", "consumer_claim_lost"},
    {Place::lock, Place::test, "producer_lock", "consumer_lock"},
    {Place::test, Place::wait, "producer_test_full", "consumer_test_empty"},
    {Place::test, Place::change, "producer_test_room", "consumer_test_item"},
    {Place::change, Place::signal, "producer_put", "consumer_get"},
    {Place::signal, Place::unlock, "producer_signal", "consumer_signal"},
    {Place::unlock, Place::claim, "producer_unlock", "consumer_unlock"},
    {Place::woken, Place::test, "producer_relock", "consumer_relock"},
    {Place::wait, Place::woken, "producer_spurious", "consumer_spurious"},
}};

const RuleShape &shape_of(Rule rule)
{
    return shapes[static_cast<std::size_t>(rule)];
}

Role other(Role role)
{
    return role == Role::producer ? Role::consumer : Role::producer;
}

// The guard beyond "a thread of the role stands at the rule's first place".
bool guard_holds(const AbstractState &state, RoleRule rule, const Sizes &sizes)
{
    const bool producer = rule.role == Role::producer;
    const int32_t requests = producer ? state.requests_to_put : state.requests_to_get;
    // What the role waits on: a full buffer for a producer, an empty one for a consumer.
    const bool blocked = producer ? state.count == sizes.capacity : state.count == 0;
    switch (rule.rule) {
        case Rule::claim_won:
            // Won and lost exclude each other, so a thread at claim has exactly one of them open:
            // with 3 items, 2 requests allow only a win, 3 only a loss.
            return requests < sizes.items;
        case Rule::claim_lost:
            return requests >= sizes.items;
        case Rule::lock:
        case Rule::relock:
            // The threads at lock and woken compete for the monitor on equal terms; either may
            // take it once nobody holds it.
            return holding(state) == 0;
        case Rule::test_blocked:
            return blocked;
        case Rule::test_passed:
            return !blocked;
        case Rule::change:
        case Rule::signal:
        case Rule::unlock:
        case Rule::spurious:
            // Standing at the first place is enough: the test was passed before the change, and a
            // waiter may wake without a signal at any time.
            return true;
    }
    return false;
}

}  // namespace

const char *name_of(Place place)
{
    return place_names[static_cast<std::size_t>(place)];
}

AbstractState initial_state(const Sizes &sizes)
{
    AbstractState state;
    state.number(Role::producer, Place::claim) = sizes.producers;
    state.number(Role::consumer, Place::claim) = sizes.consumers;
    return state;
}

// A blocked test moves its thread to wait, outside these places, so going to sleep and letting the
// monitor go are one step.
int32_t holding(const AbstractState &state)
{
    int32_t threads = 0;
    for (const Role role : {Role::producer, Role::consumer}) {
        for (const Place place : {Place::test, Place::change, Place::signal, Place::unlock}) {
            threads += state.number(role, place);
        }
    }
    return threads;
}

// The producer's rules come first, then the consumer's: with a rule_count of 10, rule 3 is at 3
// for the producer and at 13 for the consumer. role_rule_at undoes this, for an index below twice
// rule_count.
std::size_t index_of(RoleRule rule)
{
    return (rule.role == Role::producer ? 0 : rule_count) + static_cast<std::size_t>(rule.rule);
}

RoleRule role_rule_at(std::size_t index)
{
    return {index < rule_count ? Role::producer : Role::consumer, static_cast<Rule>(index % rule_count)};
}

std::string name_of(RoleRule rule)
{
    const RuleShape &shape = shape_of(rule.rule);
    return rule.role == Role::producer ? shape.producer_name : shape.consumer_name;
}

Place from_place(Rule rule)
{
    return shape_of(rule).from;
}

Place to_place(Rule rule)
{
    return shape_of(rule).to;
}

// One step of one thread, or std::nullopt when the rule is not open in `state`, which is left as
// it was. `woken` counts for the signal rule alone; the others ignore it.
std::optional<AbstractState> apply(const AbstractState &state, RoleRule rule, int32_t woken,
                                   const Sizes &sizes)
{
    const RuleShape &shape = shape_of(rule.rule);
    // Checked before the move, so that no place's number can fall below 0.
    if (state.number(rule.role, shape.from) == 0 || !guard_holds(state, rule, sizes)) {
        return std::nullopt;
    }
    AbstractState next = state;
    --next.number(rule.role, shape.from);
    ++next.number(rule.role, shape.to);
    const bool producer = rule.role == Role::producer;
    switch (rule.rule) {
        case Rule::claim_won:
            ++(producer ? next.requests_to_put : next.requests_to_get);
            break;
        case Rule::change:
            next.count += producer ? 1 : -1;
            break;
        case Rule::signal: {
            const Role waiters = other(rule.role);
            const int32_t waiting = state.number(waiters, Place::wait);
            // A signal with waiters wakes at least one and may wake more, as a condition variable
            // allows: with 2 waiting, 1 and 2 are both steps of their own, 0 and 3 are none. With
            // nobody waiting only 0 is accepted.
            if (waiting == 0 ? woken != 0 : woken < 1 || woken > waiting) {
                return std::nullopt;
            }
            next.number(waiters, Place::wait) -= woken;
            // The woken go to woken, not to test, because the signalling thread still holds the
            // monitor until its unlock.
            next.number(waiters, Place::woken) += woken;
            // Counted even when it woke nobody, since I6 compares signals made with operations
            // finished.
            ++(producer ? next.signals.not_empty : next.signals.not_full);
            break;
        }
        default:
            break;
    }
    return next;
}

std::string describe(const AbstractState &state)
{
    std::string words;
    for (const Role role : {Role::producer, Role::consumer}) {
        for (std::size_t place = 0; place < place_count; ++place) {
            const int32_t threads = state.at[static_cast<std::size_t>(role)][place];
            // Empty places are left out to keep the line short: two producers at claim and a
            // consumer asleep begin "p_claim=2 c_wait=1 count=0".
            if (threads != 0) {
                words += std::string(role == Role::producer ? "p_" : "c_") + place_names[place] + "=" +
                         std::to_string(threads) + " ";
            }
        }
    }
    words += "count=" + std::to_string(state.count) + " rp=" + std::to_string(state.requests_to_put) +
             " rg=" + std::to_string(state.requests_to_get) +
             " sig_ne=" + std::to_string(state.signals.not_empty) +
             " sig_nf=" + std::to_string(state.signals.not_full) +
             " bc=" + std::to_string(state.signals.broadcasts);
    return words;
}

}  // namespace pellmar::explore::engine
