// SPDX-License-Identifier: MIT
#include "explore/engine/abstract_invariant.h"

#include <array>
#include <string_view>

namespace pellmar::explore::engine {

namespace {

int32_t threads_of(const AbstractState &state, Role role)
{
    int32_t threads = 0;
    for (std::size_t place = 0; place < place_count; ++place) {
        threads += state.at[static_cast<std::size_t>(role)][place];
    }
    return threads;
}

// Claimed and not yet through the count's change.
int32_t claimed_not_changed(const AbstractState &state, Role role)
{
    // A thread at signal or unlock is past the change, and one back at claim has no request open,
    // so neither is counted. Wait and woken are, since a blocked thread keeps its claim while it
    // sleeps.
    return state.number(role, Place::lock) + state.number(role, Place::test) +
           state.number(role, Place::change) + state.number(role, Place::wait) +
           state.number(role, Place::woken);
}

// Claims won less those still on their way. With 3 claimed, one producer at wait and one at
// change, 1 put is done. The number rises in the very step that changes the count.
int32_t puts_done(const AbstractState &state)
{
    return state.requests_to_put - claimed_not_changed(state, Role::producer);
}

int32_t gets_done(const AbstractState &state)
{
    return state.requests_to_get - claimed_not_changed(state, Role::consumer);
}

bool threads_counted(const AbstractState &state, const Sizes &sizes)
{
    // A rule takes a thread from one place and adds it to another of the same role, so each role's
    // sum stays what initial_state set.
    return threads_of(state, Role::producer) == sizes.producers &&
           threads_of(state, Role::consumer) == sizes.consumers;
}

bool one_holder(const AbstractState &state, const Sizes &)
{
    // None or one: a thread at lock, wait or woken does not hold the monitor and is not counted by
    // holding.
    return holding(state) <= 1;
}

bool count_within(const AbstractState &state, const Sizes &sizes)
{
    return state.count >= 0 && state.count <= sizes.capacity;
}

bool requests_within(const AbstractState &state, const Sizes &sizes)
{
    const auto within = [&](int32_t requests) { return requests >= 0 && requests <= sizes.items; };
    // The last two lines are implications: a worker goes to done only by a lost claim, which needs
    // every item claimed already. One done producer with 2 of 3 items claimed breaks this.
    return within(state.requests_to_put) && within(state.requests_to_get) &&
           (state.number(Role::producer, Place::done) == 0 || state.requests_to_put == sizes.items) &&
           (state.number(Role::consumer, Place::done) == 0 || state.requests_to_get == sizes.items);
}

bool items_counted(const AbstractState &state, const Sizes &)
{
    // Relies on the change moving a thread to signal and altering the count in one step; there is
    // no state between the two where the sides could differ.
    return state.count == puts_done(state) - gets_done(state);
}

bool one_signal_each(const AbstractState &state, const Sizes &)
{
    // A producer at signal has put its item but not signalled yet, so it is taken off: with 2 puts
    // done and one producer still at signal, not_empty must be 1. Signals are counted whether or
    // not a thread was waiting for them.
    return state.signals.not_empty == puts_done(state) - state.number(Role::producer, Place::signal) &&
           state.signals.not_full == gets_done(state) - state.number(Role::consumer, Place::signal) &&
           state.signals.broadcasts == 0;
}

bool producers_woken(const AbstractState &state, const Sizes &sizes)
{
    // While a producer waits, each free place needs someone who will deal with it: a producer
    // woken or past the lock, or a consumer about to signal. With capacity 2, count 1 and a
    // producer waiting, one such thread is enough; with none, 1 <= 0 fails and the waiter could
    // sleep on beside a free place. With no producer waiting there is nothing to lose.
    return state.number(Role::producer, Place::wait) == 0 ||
           sizes.capacity - state.count <=
               state.number(Role::producer, Place::woken) + state.number(Role::producer, Place::test) +
                   state.number(Role::producer, Place::change) + state.number(Role::consumer, Place::signal);
}

bool consumers_woken(const AbstractState &state, const Sizes &)
{
    // The mirror of producers_woken, with items in place of free places: 2 items and a waiting
    // consumer need two threads among the consumers woken, testing or changing and the producers
    // about to signal.
    return state.number(Role::consumer, Place::wait) == 0 ||
           state.count <=
               state.number(Role::consumer, Place::woken) + state.number(Role::consumer, Place::test) +
                   state.number(Role::consumer, Place::change) + state.number(Role::producer, Place::signal);
}

// What the `while` re-tests under the lock: a thread past its test finds
// its condition true until it changes the count.
bool test_holds_until_change(const AbstractState &state, const Sizes &sizes)
{
    // Between the test and the change the thread holds the monitor, so no other can fill the last
    // place or take the last item. A woken thread has to come through the test again for this to
    // hold.
    return (state.number(Role::producer, Place::change) == 0 || state.count < sizes.capacity) &&
           (state.number(Role::consumer, Place::change) == 0 || state.count > 0);
}

bool end_reached(const AbstractState &state, const Sizes &sizes)
{
    const bool all_done = state.number(Role::producer, Place::done) == sizes.producers &&
                          state.number(Role::consumer, Place::done) == sizes.consumers;
    // True in every state but the last ones, so it can be checked everywhere like the others.
    return !all_done || (state.count == 0 && state.requests_to_put == sizes.items &&
                         state.requests_to_get == sizes.items && puts_done(state) == sizes.items &&
                         gets_done(state) == sizes.items);
}

// The order matters: an entry's index is its bit in `skipped`, and broken conjuncts are reported
// in this order. I1 is bit 0 and End bit 9. The names matter too, as particular_words picks its
// wording by "I3" and "I6".
constexpr std::array<Conjunct, 10> conjuncts{{
    {"I1", "threads", "a thread is lost or counted twice", threads_counted},
    {"I2", "mutex", "two threads hold the monitor", one_holder},
    {"I3", "bounds", "the count went past the capacity or below 0", count_within},
    {"I4", "requests", "more requests claimed than items, or a worker done before all are claimed",
     requests_within},
    {"I5", "items", "the count is not the puts done less the gets done", items_counted},
    {"I6", "signals", "not exactly one signal for every finished put and get, or a broadcast",
     one_signal_each},
    {"I7", "no lost wake-up, producers", "a producer waits while a place is free and no wake-up is owed",
     producers_woken},
    {"I8", "no lost wake-up, consumers", "a consumer waits while an item is there and no wake-up is owed",
     consumers_woken},
    {"I9", "the test holds until the change", "a thread changes the count although its condition is false",
     test_holds_until_change},
    {"End", "end", "every thread is done but not every item was put and taken", end_reached},
}};

// What a broken I6 is, in this state: signals against the operations that
// finished.
std::string signal_words(int32_t signals, int32_t finished, const char *operation, const char *condition)
{
    if (signals > finished) {
        // Set apart because no operation can be named as the one that signalled twice.
        if (finished == 0) {
            return "a signal on " + std::string(condition) + " with no " + operation + " finished";
        }
        return std::to_string(signals) + " signals on " + condition + " for " + std::to_string(finished) +
               " " + operation + "s finished: two signals for one " + operation;
    }
    // With 1 signal for 2 finished puts: "a put finished without its signal on not_empty (1
    // signals for 2)".
    if (signals < finished) {
        return "a " + std::string(operation) + " finished without its signal on " + condition + " (" +
               std::to_string(signals) + " signals for " + std::to_string(finished) + ")";
    }
    return {};
}

std::string particular_words(const Conjunct &conjunct, const AbstractState &state, const Sizes &sizes)
{
    const std::string_view name = conjunct.name;
    if (name == "I3") {
        return "the count went to " + std::to_string(state.count) + " in a buffer of capacity " +
               std::to_string(sizes.capacity);
    }
    if (name != "I6") {
        // Empty makes describe fall back on the conjunct's general words.
        return {};
    }
    // Told alone: the signal counts are not compared once a broadcast was made.
    if (state.signals.broadcasts > 0) {
        return "a broadcast";
    }
    // The same difference as in one_signal_each, so the words agree with the check that failed.
    std::string words =
        signal_words(state.signals.not_empty, puts_done(state) - state.number(Role::producer, Place::signal),
                     "put", "not_empty");
    const std::string gets =
        signal_words(state.signals.not_full, gets_done(state) - state.number(Role::consumer, Place::signal),
                     "get", "not_full");
    // Both conditions can be wrong in one state; then both are told, puts first.
    return words.empty() ? gets : gets.empty() ? words : words + "; " + gets;
}

}  // namespace

std::span<const Conjunct> invariant_conjuncts()
{
    // The table has static storage, so the span, and the pointers that broken_conjuncts returns,
    // stay valid for the whole run.
    return conjuncts;
}

std::vector<const Conjunct *> broken_conjuncts(const AbstractState &state, const Sizes &sizes,
                                               uint32_t skipped)
{
    std::vector<const Conjunct *> broken;
    for (std::size_t index = 0; index < conjuncts.size(); ++index) {
        const Conjunct &conjunct = conjuncts[index];
        // `skipped` of 4 has only bit 2 set and leaves out I3; a skipped conjunct is not evaluated
        // at all.
        if (((skipped >> index) & 1U) == 0 && !conjunct.holds(state, sizes)) {
            broken.push_back(&conjunct);
        }
    }
    return broken;
}

std::string describe(const std::vector<const Conjunct *> &broken, const AbstractState &state,
                     const Sizes &sizes)
{
    std::string words;
    for (const Conjunct *conjunct : broken) {
        const std::string particular = particular_words(*conjunct, state, sizes);
        // The separator goes before every conjunct but the first, so one broken conjunct reads
        // without "; ".
        words += (words.empty() ? "" : "; ") + std::string(conjunct->name) + " " + conjunct->title + " (" +
                 (particular.empty() ? conjunct->words : particular) + ")";
    }
    return words;
}

}  // namespace pellmar::explore::engine
