# SPDX-License-Identifier: MIT
"""The monitor proved with z3 for every number of producers, consumers,
capacity and items (each >= 1), on its counter abstraction; or a broken
variant shown to fail, with the part of the invariant it breaks and a run
from the initial state that breaks it."""
import time

import z3

from abstraction import (BROKEN, EXTRA_PLACES, INVARIANT, SIZES, STANDARD, all_done, all_of, conjunct,
                         end_condition, initial_state, invariant, monitor_rules, negate)
from bounded_runs import DEADLOCK, END, SEARCH_SIZES, changes, search_all
from variants import VARIANTS

NOT_PROVED = [
    "What this does not prove:",
    "- termination: that every run ends. It shows no state is stuck, not that the threads cannot loop for "
    "ever (a waiter can wake spuriously, find its condition false and wait again, again and again); SPIN "
    "checks termination for small sizes under weak fairness without spurious wake-ups.",
    "- anything outside the five calls and the claim: data races elsewhere in the program, the buffer "
    "actions' own behaviour, the output.",
    "- that pellmar.cpp is this abstraction: the schedule explorer binds the compiled object to it, in "
    "the configurations it explores.",
]
PROPERTY_WORDS = {
    DEADLOCK: "a deadlock: a thread is not done, and no step is possible but a spurious wake-up",
    END: "every thread done, but the buffer not empty or not every item put and taken",
}
OBSERVABLE = (DEADLOCK, "I3", "I2", END)


def symbolic_state(names, suffix=""):
    state = {name: z3.Int(name + suffix) for name in names}
    return state, [state[size] >= 1 for size in SIZES]


def unsatisfied(*conditions):
    """None when the conditions cannot hold together; else a model of them."""
    solver = z3.Solver()
    solver.add(*conditions)
    result = solver.check()
    if result == z3.unknown:
        raise RuntimeError(f"z3 gave no answer: {solver.reason_unknown()}")
    return None if result == z3.unsat else solver.model()


def step(rule, state):
    choices = [z3.Int(f"k_{place}") for place in rule.waiting]
    return choices, {**state, **rule.update(state, choices)}


def shown(model, state, names):
    return " ".join(f"{name}={model.eval(state[name], model_completion=True)}" for name in names)


class Proof:
    """The obligations for one set of rules: each a line of the report."""

    def __init__(self, rules, extra_places):
        self.rules = rules
        self.names = SIZES + STANDARD + tuple(extra_places)
        self.state, self.sizes_positive = symbolic_state(self.names)
        self.lines, self.broken = [], []

    def check(self, what, conditions, on_failure, quiet=False):
        model = unsatisfied(*self.sizes_positive, *conditions)
        if model is None:
            if not quiet:
                self.lines.append(f"  proved: {what}")
            return True
        self.lines.append(f"  NOT PROVED: {what}")
        self.lines.append(f"    counterexample: {shown(model, self.state, self.names)}")
        self.broken.append(on_failure)
        return False

    def initiation(self):
        start = {name: 0 for name in self.names}
        start.update(initial_state({size: self.state[size] for size in SIZES}))
        held = [self.check(f"{name} holds in the initial state", [negate(conjunct(name, start))], (name, "initial"),
                           quiet=True) for name, _, _ in INVARIANT]
        if all(held):
            self.lines.append("  proved: every conjunct holds in the initial state")

    def consecution(self):
        s = self.state
        for rule in self.rules:
            choices, after = step(rule, s)
            for name, _, _ in INVARIANT:
                model = unsatisfied(*self.sizes_positive, invariant(s), *rule.guard(s), *rule.choice(s, choices),
                                    negate(conjunct(name, after)))
                if model is not None:
                    self.broken.append((name, rule.name))
                    self.lines.append(f"  NOT PROVED: {rule.name} keeps {name}; a counterexample to induction "
                                      f"(perhaps unreachable): {shown(model, s, self.names)}")
        if not any(rule for _, rule in self.broken if rule != "initial"):
            self.lines.append(f"  proved: each of the {len(self.rules)} rules keeps every conjunct")

    def deadlock(self):
        s = self.state
        stuck = [negate(all_of(rule.guard(s))) for rule in self.rules if not rule.spurious]
        self.check("no deadlock: whenever a thread is not done, a step other than a spurious wake-up is "
                   "possible", [invariant(s), negate(all_done(s)), *stuck], (DEADLOCK, "deadlock"))

    def end(self):
        s = self.state
        self.check("the end: with every thread done, count = 0 and every item put and taken",
                   [invariant(s), all_done(s), negate(end_condition(s))], (END, "end"))

    def non_vacuity(self):
        """Each rule enabled in some state of the invariant; each signal also
        unblocking two waiters at once."""
        s = self.state
        found = []
        for rule in self.rules:
            choices, _ = step(rule, s)
            cases = [(rule.name, [])]
            if rule.waiting:
                cases.append((f"{rule.name} unblocking two waiters", [z3.Sum(choices) >= 2]))
            for label, extra in cases:
                model = unsatisfied(*self.sizes_positive, invariant(s), *rule.guard(s), *rule.choice(s, choices),
                                    *extra)
                if model is None:
                    self.lines.append(f"  VACUOUS: {label} is enabled in no state of the invariant")
                    self.broken.append(("non-vacuity", label))
                else:
                    found.append(label)
        self.lines.append(f"  not vacuous: z3 found a state of the invariant enabling each of the "
                          f"{len(found)} rules and signal cases ({', '.join(found)})")


def invariant_in_words():
    return ["The invariant (every conjunct holds in every reachable state, for every P, C, B, N >= 1):"] + [
        f"  {name} {words}" for name, words, _ in INVARIANT]


def prove(rules, extra_places):
    proof = Proof(rules, extra_places)
    proof.initiation()
    proof.consecution()
    proof.deadlock()
    proof.end()
    proof.non_vacuity()
    return proof


def describe_run(search, kind):
    steps = search.run(kind)
    sizes = search.sizes
    lines = [f"  a run from the initial state, {sizes['P']} producers, {sizes['C']} consumers, capacity "
             f"{sizes['B']}, {sizes['N']} items ({len(steps) - 1} steps):"]
    shown_places = STANDARD + tuple(EXTRA_PLACES)
    start = steps[0][2]
    lines.append("      start: " + " ".join(f"{n}={start[n]}" for n in shown_places if start.get(n)))
    for number, (rule, k, state) in enumerate(steps[1:], 1):
        before = steps[number - 1][2]
        woke = f" (unblocks {sum(k)})" if k else ""
        lines.append(f"    {number:3}. {rule}{woke}: {changes(before, state)}")
    return lines


def show_variant(name):
    description, make_rules, extra_places = VARIANTS[name]
    rules = make_rules()
    lines = [f"Variant {name}: {description}"]
    proof = prove(rules, extra_places)
    broken_conjuncts = sorted({conjunct_name for conjunct_name, _ in proof.broken})
    induction = sorted({f"{rule} breaks {conjunct_name}" for conjunct_name, rule in proof.broken
                        if rule not in ("initial", "deadlock", "end") and not conjunct_name.startswith("non")})
    lines.append("  z3, for every size: " + ("; ".join(induction) if induction else "every rule keeps the invariant"))
    for kind in (DEADLOCK, END):
        if kind in broken_conjuncts:
            lines.append(f"  z3, for every size: not excluded, in some state of the invariant (perhaps unreachable): "
                         f"{PROPERTY_WORDS[kind]}")
    _, nearest = search_all(rules, extra_places)
    if not nearest:
        lines.append("  NOT CAUGHT: no run of the sizes searched reaches a bad state")
        return False, lines
    order = sorted(nearest, key=lambda kind: len(nearest[kind].run(kind)))
    for kind in order:
        search = nearest[kind]
        size = " ".join(str(search.sizes[z]) for z in SIZES)
        verb = "reaches" if kind in PROPERTY_WORDS else "breaks"
        lines.append(f"  {verb} {kind}: {BROKEN.get(kind) or PROPERTY_WORDS[kind]} — after "
                     f"{len(search.run(kind)) - 1} steps, in {size}")
    headline = next((kind for kind in order if kind in OBSERVABLE), order[0])
    lines.append(f"  the first run to {BROKEN.get(headline) or PROPERTY_WORDS[headline]} ({headline}):")
    lines += describe_run(nearest[headline], headline)
    return True, lines


def main(variant):
    started = time.monotonic()
    if variant:
        caught, lines = show_variant(variant)
        lines.append(f"variant {variant}: {'caught' if caught else 'NOT CAUGHT'} in "
                     f"{time.monotonic() - started:.1f} s")
        print("\n".join(lines))
        return 1 if caught else 0
    rules = monitor_rules()
    proof = prove(rules, ())
    searches, nearest = search_all(rules)
    states = sum(len(search.parent) for search in searches)
    lines = invariant_in_words() + ["", "z3, with P, C, B and N symbolic:"] + proof.lines
    if nearest:
        lines.append(f"  NOT PROVED: a run of a small size reaches {', '.join(sorted(nearest))}")
    else:
        largest = SEARCH_SIZES[-1]
        lines.append(f"  and every run from the initial state of {len(searches)} small sizes (up to "
                     f"{' '.join(str(largest[z]) for z in SIZES)}; {states} states) keeps it")
    proved = not proof.broken and not nearest
    lines += [""] + NOT_PROVED + ["", f"all sizes: {'proved' if proved else 'NOT PROVED'} in "
                                      f"{time.monotonic() - started:.1f} s"]
    print("\n".join(lines))
    return 0 if proved else 1

