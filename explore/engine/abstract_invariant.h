// SPDX-License-Identifier: MIT
// The invariant of the correct monitor over the counter abstraction, one
// conjunct a line, named I1..I9 as the proof names them; the explorer checks
// every one at every state it reaches, so a broken monitor is caught where
// it first leaves the states the proof covers.
#ifndef PELLMAR_SCHEDULES_ABSTRACT_INVARIANT_H
#define PELLMAR_SCHEDULES_ABSTRACT_INVARIANT_H

#include "explore/engine/abstract_state.h"

#include <span>
#include <string>
#include <vector>

namespace pellmar::explore::engine {

struct Conjunct {
    const char *name;   // "I3"
    const char *title;  // "bounds"
    const char *words;  // what a state that breaks it means, for the message
    bool (*holds)(const AbstractState &state, const Sizes &sizes);
};

// I1..I9 and, last, the end: with every thread done, the count is 0 and every
// item was put and taken.
std::span<const Conjunct> invariant_conjuncts();

// The conjuncts that `state` breaks, in order, but those in `skipped` (bit i
// for the i-th); empty when it keeps them all.
std::vector<const Conjunct *> broken_conjuncts(const AbstractState &state, const Sizes &sizes,
                                               uint32_t skipped = 0);

// "I3 bounds (the count went to 2 in a buffer of capacity 1)", joined by
// "; ": the words of the conjunct, made particular to `state` where they
// can be.
std::string describe(const std::vector<const Conjunct *> &broken, const AbstractState &state,
                     const Sizes &sizes);

}  // namespace pellmar::explore::engine

#endif
