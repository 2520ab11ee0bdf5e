// SPDX-License-Identifier: MIT
#include "explore/engine/step_check.h"

#include "explore/engine/abstract_invariant.h"

namespace pellmar::explore::engine {

namespace {

// Gives the verb phrase that check_step sets between the thread's name and its place; the spaces
// around it are added there.
const char *name_of(Granted granted)
{
    switch (granted) {
        case Granted::claim:
            return "claims";
        case Granted::claim_release:
            return "releases the counter lock";
        case Granted::lock:
            return "takes the monitor lock";
        case Granted::relock:
            return "takes the monitor lock again";
        case Granted::wait:
            return "waits";
        case Granted::signal:
            return "signals";
        case Granted::unlock:
            return "releases the monitor lock";
        case Granted::spurious:
            return "is woken without a signal";
        case Granted::other:
            break;
    }
    // Reached by `other`, and by a value outside the enumerators, so the function returns a phrase
    // in each case.
    return "makes a call the abstraction has no rule for";
}

}  // namespace

std::string check_state_against_invariant(const ScheduleView &view, const Sizes &sizes, uint32_t skipped)
{
    const AbstractState state = abstract_of(view);
    const std::vector<const Conjunct *> broken = broken_conjuncts(state, sizes, skipped);
    if (broken.empty()) {
        return {};
    }
    // The prefix is a string_view, so it is made a std::string before the rest is joined on.
    return std::string(invariant_broken) + describe(broken, state, sizes) +
           "; in the abstraction: " + describe(state);
}

std::string check_step(const ScheduleView &before, const ScheduleView &after, std::size_t stepped,
                       Granted granted, int32_t woken, const Sizes &sizes, uint32_t skipped,
                       std::vector<RoleRule> &taken)
{
    // Only `after` is checked here, and before the rules: a step that fails both ways is reported
    // as a broken invariant.
    std::string broken = check_state_against_invariant(after, sizes, skipped);
    if (!broken.empty()) {
        return broken;
    }
    // `stepped` indexes both views unchecked, so it must be in range and mean the same thread in
    // each.
    const ThreadView &from = before.threads[stepped];
    const ThreadView &to = after.threads[stepped];
    const AbstractState start = abstract_of(before);
    const AbstractState end = abstract_of(after);
    const std::optional<std::vector<RoleRule>> run =
        rules_of_step(start, end, StepSeen{from.role, from.place, to.place, granted, woken}, sizes);
    // Only a missing list is a failure: a run that is present but holds no rules passes.
    if (!run) {
        return name_of(from) + " " + name_of(granted) + " at " + name_of(from.place) + ", ending at " +
               name_of(to.place) + ": no run of the abstraction's rules leads from " + describe(start) +
               " to " + describe(end);
    }
    // Replaces what the caller had in `taken`; the failing returns above leave it untouched.
    taken = *run;
    return {};
}

}  // namespace pellmar::explore::engine
