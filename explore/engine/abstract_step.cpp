// SPDX-License-Identifier: MIT
#include "explore/engine/abstract_step.h"

namespace pellmar::explore::engine {

namespace {

// Rules that the code after a call can take before its next call.
constexpr int most_rules_run_on = 2;

// Gives the rules the granted call may stand for. A claim has two, because the call does not say
// whether it was won: rules_of_step tries both and keeps the one whose result fits.
std::vector<Rule> first_rules(Granted granted)
{
    switch (granted) {
        case Granted::claim:
            return {Rule::claim_won, Rule::claim_lost};
        case Granted::lock:
            return {Rule::lock};
        case Granted::relock:
            return {Rule::relock};
        case Granted::wait:
            return {Rule::test_blocked};
        case Granted::signal:
            return {Rule::signal};
        case Granted::unlock:
            return {Rule::unlock};
        case Granted::spurious:
            return {Rule::spurious};
        case Granted::claim_release:
        case Granted::other:
            break;
    }
    return {};
}

// The rule that needs no call from `place`, if there is one.
std::optional<Rule> rule_run_on_from(Place place)
{
    if (place == Place::test) {
        return Rule::test_passed;
    }
    if (place == Place::change) {
        return Rule::change;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<RoleRule>> rules_of_step(const AbstractState &before, const AbstractState &after,
                                                   const StepSeen &step, const Sizes &sizes)
{
    // An empty run means the step changed nothing the abstraction sees; no value at all means that
    // no rule explains what changed.
    if (step.granted == Granted::claim_release || step.granted == Granted::other) {
        if (before == after && step.from == step.to) {
            return std::vector<RoleRule>{};
        }
        return std::nullopt;
    }
    for (const Rule first : first_rules(step.granted)) {
        if (from_place(first) != step.from) {
            continue;
        }
        std::vector<RoleRule> run{{step.role, first}};
        // apply gives nothing when the guard fails, which skips the loop and moves on to the next
        // candidate.
        std::optional<AbstractState> state =
            apply(before, run.back(), first == Rule::signal ? step.woken : 0, sizes);
        Place place = to_place(first);
        for (int more = 0; state; ++more) {
            // Tested before a rule is added, so the shortest fitting run is returned. A lock whose
            // test passes and whose count changes fits on the third pass, with lock, test_passed
            // and change in the run.
            if (*state == after && place == step.to) {
                return run;
            }
            const std::optional<Rule> next = rule_run_on_from(place);
            // `more` counts the rules added after the first, so a run has at most three.
            if (!next || more == most_rules_run_on) {
                break;
            }
            run.push_back({step.role, *next});
            state = apply(*state, run.back(), 0, sizes);
            place = to_place(*next);
        }
    }
    return std::nullopt;
}

}  // namespace pellmar::explore::engine
