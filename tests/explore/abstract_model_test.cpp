// SPDX-License-Identifier: MIT
// The counter abstraction on its own: the invariant holds in every state its
// rules reach for small sizes, each conjunct breaks where it should, and a
// step of the explorer is matched to the run of rules it took.
#include "explore/engine/abstract_invariant.h"
#include "explore/engine/abstract_state.h"
#include "explore/engine/abstract_step.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace pellmar::explore::engine {
namespace {

// Checks the abstract model from both ends. A breadth-first search applies the rules from the
// initial state and holds the whole invariant to each state found, while states built by hand,
// some of which no run could reach, show which conjuncts break and in what words. Further cases
// put pairs of states to rules_of_step, which must find the run of rules between them or refuse,
// and count the waiters a signal may wake. The tests share no state: each builds its own through
// reachable or state_with.
std::vector<std::string> names_of(const std::vector<const Conjunct *> &broken)
{
    std::vector<std::string> names;
    for (const Conjunct *conjunct : broken) {
        names.emplace_back(conjunct->name);
    }
    return names;
}

// Every state the rules reach, breadth first, a signal waking any number of
// waiters it may.
std::vector<AbstractState> reachable(const Sizes &sizes)
{
    // The vector is both the result and the queue: next_to_expand walks it while new states are
    // appended behind, so the loop ends once a whole pass over the remaining states adds nothing.
    // The text from describe serves as the key, so two states that it words alike count as one.
    std::vector<AbstractState> found{initial_state(sizes)};
    std::unordered_set<std::string> seen{describe(found.front())};
    for (std::size_t next_to_expand = 0; next_to_expand < found.size(); ++next_to_expand) {
        // Copied, not referenced: the push_back below may move the vector's storage while this
        // state is still being expanded.
        const AbstractState state = found[next_to_expand];
        for (std::size_t index = 0; index < role_rule_count; ++index) {
            // Tries up to as many woken as there are threads, more than can be waiting on one
            // condition; apply returns nothing for a rule or a number that does not fit the state.
            for (int32_t woken = 0; woken <= sizes.producers + sizes.consumers; ++woken) {
                const std::optional<AbstractState> next = apply(state, role_rule_at(index), woken, sizes);
                if (next && seen.insert(describe(*next)).second) {
                    found.push_back(*next);
                }
            }
        }
    }
    return found;
}

TEST(ExplorerAbstractModel, TheInvariantHoldsInEveryStateTheRulesReach)
{
    for (const Sizes sizes :
         {Sizes{1, 1, 1, 1}, Sizes{2, 1, 1, 3}, Sizes{1, 2, 2, 3}, Sizes{2, 2, 1, 3}, Sizes{2, 2, 2, 4}}) {
        const std::vector<AbstractState> states = reachable(sizes);
        // Without a floor, a search that stopped at its first state would pass the loop below
        // almost unexamined.
        EXPECT_GT(states.size(), 10U);
        for (const AbstractState &state : states) {
            // An assertion ends the test at the first bad state, so one broken rule does not print
            // a message for each state after it.
            ASSERT_TRUE(broken_conjuncts(state, sizes).empty())
                << sizes.producers << " " << sizes.consumers << " " << sizes.capacity << " " << sizes.items
                << ": " << describe(broken_conjuncts(state, sizes), state, sizes) << " in "
                << describe(state);
        }
    }
}

// Builds a state directly, without the rules and without checking that it makes sense, which is
// what lets the cases below hold impossible ones. Each pair gives a place and the number of
// threads there, a repeated place keeping its last number. The five counts are easily swapped:
// items in the buffer, puts and gets claimed, then signals on not_empty and on not_full.
AbstractState state_with(std::initializer_list<std::pair<Place, int32_t>> producers,
                         std::initializer_list<std::pair<Place, int32_t>> consumers, int32_t count,
                         int32_t put_requests, int32_t get_requests, int32_t not_empty_signals,
                         int32_t not_full_signals)
{
    AbstractState state;
    for (const auto &[place, threads] : producers) {
        state.number(Role::producer, place) = threads;
    }
    for (const auto &[place, threads] : consumers) {
        state.number(Role::consumer, place) = threads;
    }
    state.count = count;
    state.requests_to_put = put_requests;
    state.requests_to_get = get_requests;
    state.signals.not_empty = not_empty_signals;
    state.signals.not_full = not_full_signals;
    return state;
}

// The names in conjuncts must stand in the order broken_conjuncts returns them, since the two
// vectors are compared element by element.
struct BrokenCase {
    const char *what;
    Sizes sizes;
    AbstractState state;
    std::vector<std::string> conjuncts;
};

TEST(ExplorerAbstractModel, EachConjunctBreaksAloneWhereItShould)
{
    // In the first case both puts are claimed and counted, but the second producer step is still
    // at its signal, so one signal on not_empty is right and only the count of 2 against a
    // capacity of 1 is wrong. The other cases are balanced the same way, so that nothing but the
    // named conjuncts breaks.
    const std::vector<BrokenCase> cases{
        {"two puts into a buffer of one",
         {1, 1, 1, 2},
         state_with({{Place::signal, 1}}, {{Place::claim, 1}}, 2, 2, 0, 1, 0),
         {"I3"}},
        {"two holders of the monitor",
         {2, 1, 2, 2},
         state_with({{Place::signal, 1}, {Place::test, 1}}, {{Place::claim, 1}}, 1, 2, 0, 0, 0),
         {"I2"}},
        {"two signals for one put",
         {1, 1, 1, 1},
         state_with({{Place::unlock, 1}}, {{Place::claim, 1}}, 1, 1, 0, 2, 0),
         {"I6"}},
        {"a get without its signal",
         {1, 1, 1, 1},
         state_with({{Place::claim, 1}}, {{Place::claim, 1}}, 0, 1, 1, 1, 0),
         {"I6"}},
        // Two producers blocked on a full buffer of two, both items taken,
        // one producer woken: a place is free and no wake-up is owed for it.
        {"a lost wake-up",
         {3, 1, 2, 4},
         state_with({{Place::done, 1}, {Place::wait, 1}, {Place::woken, 1}}, {{Place::claim, 1}}, 0, 4, 2, 2,
                    2),
         {"I7"}},
        {"a consumer waits beside an item",
         {1, 1, 1, 1},
         state_with({{Place::claim, 1}}, {{Place::wait, 1}}, 1, 1, 1, 1, 0),
         {"I8"}},
        // An `if` for the `while`: woken, a producer goes on to the change
        // although another has filled the buffer meanwhile.
        {"a put past its test into a full buffer",
         {2, 1, 1, 2},
         state_with({{Place::done, 1}, {Place::change, 1}}, {{Place::claim, 1}}, 1, 2, 0, 1, 0),
         {"I9"}},
        // Every thread done forces the count to 0 through I4 and I5: the end
        // never breaks alone.
        {"all done, an item left",
         {1, 1, 1, 1},
         state_with({{Place::done, 1}}, {{Place::done, 1}}, 1, 1, 1, 1, 1),
         {"I5", "End"}},
    };
    for (const BrokenCase &broken : cases) {
        // Compares the full list, so a conjunct that breaks in addition fails the case just as a
        // missing one does.
        EXPECT_EQ(names_of(broken_conjuncts(broken.state, broken.sizes)), broken.conjuncts)
            << broken.what << ": " << describe(broken.state);
    }
}

TEST(ExplorerAbstractModel, BrokenConjunctsAreSaidInTheStatesWords)
{
    const Sizes sizes{1, 1, 1, 1};
    const AbstractState twice = state_with({{Place::unlock, 1}}, {{Place::claim, 1}}, 1, 1, 0, 2, 0);
    EXPECT_EQ(describe(broken_conjuncts(twice, sizes), twice, sizes),
              "I6 signals (2 signals on not_empty for 1 puts finished: two signals for one put)");
    // This state has claimed two puts, so it is judged with two items instead of the sizes above,
    // which allow one.
    const AbstractState over = state_with({{Place::signal, 1}}, {{Place::claim, 1}}, 2, 2, 0, 1, 0);
    EXPECT_EQ(describe(broken_conjuncts(over, {1, 1, 1, 2}), over, {1, 1, 1, 2}),
              "I3 bounds (the count went to 2 in a buffer of capacity 1)");
}

TEST(ExplorerAbstractModel, AStepIsMatchedToTheRunOfRulesItTook)
{
    const Sizes sizes{1, 1, 1, 1};
    const AbstractState before = state_with({{Place::lock, 1}}, {{Place::claim, 1}}, 0, 1, 0, 0, 0);
    const AbstractState after = state_with({{Place::signal, 1}}, {{Place::claim, 1}}, 1, 1, 0, 0, 0);
    // One grant can cover several rules: the producer gets the lock, finds 0 items in a buffer of
    // 1 and makes the change, stopping at its signal with the count at 1.
    const auto run =
        rules_of_step(before, after, {Role::producer, Place::lock, Place::signal, Granted::lock, 0}, sizes);
    // Must stop the test on failure, because the next check dereferences the optional.
    ASSERT_TRUE(run);
    EXPECT_EQ(*run, (std::vector<RoleRule>{{Role::producer, Rule::lock},
                                           {Role::producer, Rule::test_passed},
                                           {Role::producer, Rule::change}}));
    // The same change made by a signal granted before the buffer action.
    const AbstractState changing = state_with({{Place::change, 1}}, {{Place::claim, 1}}, 0, 1, 0, 0, 0);
    // Count and not_empty both go from 0 to 1, which change followed by signal would explain; it
    // is the kind of grant that rules this step out.
    const AbstractState signalled = state_with({{Place::unlock, 1}}, {{Place::claim, 1}}, 1, 1, 0, 1, 0);
    EXPECT_FALSE(rules_of_step(changing, signalled,
                               {Role::producer, Place::change, Place::unlock, Granted::signal, 0}, sizes));
    // Giving counter_mutex back changes nothing the abstraction sees.
    EXPECT_TRUE(rules_of_step(before, before,
                              {Role::producer, Place::lock, Place::lock, Granted::claim_release, 0}, sizes));
    // These are the two states matched above, but giving back counter_mutex cannot account for a
    // producer moving on or for a new item.
    EXPECT_FALSE(rules_of_step(
        before, after, {Role::producer, Place::lock, Place::signal, Granted::claim_release, 0}, sizes));
}

TEST(ExplorerAbstractModel, ASignalWakesAtLeastOneWaiterWhenThereIsOne)
{
    const Sizes sizes{1, 2, 1, 2};
    // Both consumers have claimed a get and wait, so the signal may wake one or both: waking 0
    // loses it, and 3 is more than there are.
    const AbstractState state = state_with({{Place::signal, 1}}, {{Place::wait, 2}}, 1, 1, 2, 0, 0);
    const RoleRule signal{Role::producer, Rule::signal};
    EXPECT_FALSE(apply(state, signal, 0, sizes));
    EXPECT_TRUE(apply(state, signal, 1, sizes));
    EXPECT_TRUE(apply(state, signal, 2, sizes));
    EXPECT_FALSE(apply(state, signal, 3, sizes));
    // With both consumers still at their claim nobody waits, so the signal may be made but must
    // wake 0.
    const AbstractState nobody = state_with({{Place::signal, 1}}, {{Place::claim, 2}}, 1, 1, 0, 0, 0);
    EXPECT_TRUE(apply(nobody, signal, 0, sizes));
    EXPECT_FALSE(apply(nobody, signal, 1, sizes));
}

}  // namespace
}  // namespace pellmar::explore::engine
