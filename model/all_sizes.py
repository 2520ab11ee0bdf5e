# SPDX-License-Identifier: MIT
"""The monitor proved with z3 for every number of producers, consumers,
capacity and items (each >= 1), on its counter abstraction; or a broken
variant shown to fail, with the part of the invariant it breaks and a run
from the initial state that breaks it."""
import collections
import time

import z3

from abstraction import (BROKEN, DISCIPLINE, EXTRA_PLACES, INVARIANT, RANKING, SIZES, STANDARD, all_done, all_of,
                         conjunct, decreases, end_condition, initial_state, invariant, is_safety, monitor_rules,
                         negate, rank, safety_invariant)
from bounded_runs import DEADLOCK, END, LOOP, SEARCH_SIZES, changes, search_all
from variants import VARIANTS

NOT_PROVED = [
    "What this does not prove:",
    "- termination of runs with endlessly many wake-ups without a signal: POSIX allows a waiter to wake, "
    "find its condition false and wait again, for ever; no monitor on condition variables can rule it out.",
    "- anything outside the five calls and the claim: data races elsewhere in the program, the buffer "
    "actions' own behaviour, the output; nor a cycle begun with items left from the one before.",
    "- that pellmar.cpp is this abstraction: the schedule explorer binds the compiled object to it, in "
    "the configurations it explores.",
]
TERMINATION = "termination"
PROPERTY_WORDS = {
    DEADLOCK: "a deadlock: a thread is not done, and no step is possible but a spurious wake-up",
    END: "every thread done, but the buffer not empty or not every item put and taken",
    LOOP: "a run that never ends with no wake-up without a signal in it: a thread goes round and round "
          "while the thread that would let it go on never runs (a busy wait)",
    TERMINATION: "a step other than a spurious wake-up that does not lower the ranking",
}
OBSERVABLE = (DEADLOCK, "I3", "I2", END, LOOP)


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

    def __init__(self, rules, extra_places, own=()):
        self.rules = rules
        self.names = SIZES + STANDARD + tuple(extra_places)
        self.state, self.sizes_positive = symbolic_state(self.names)
        self.lines, self.broken = [], []
        # A variant's own safety conjuncts, about its own places: (name, words, conditions)
        self.own = list(own)

    def conjuncts(self):
        return [name for name, _, _ in INVARIANT] + [name for name, _, _ in self.own]

    def holds(self, name, s):
        own = [conditions for own_name, _, conditions in self.own if own_name == name]
        return all_of(own[0](s)) if own else conjunct(name, s)

    def safety(self, s):
        return all_of([safety_invariant(s)] + [c for _, _, conditions in self.own for c in conditions(s)])

    def whole(self, s):
        return all_of([invariant(s), self.safety(s)])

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
        held = [self.check(f"{name} holds in the initial state", [negate(self.holds(name, start))], (name, "initial"),
                           quiet=True) for name in self.conjuncts()]
        if all(held):
            self.lines.append("  proved: every conjunct holds in the initial state")

    def consecution(self):
        """Each safety conjunct from the safety conjuncts alone, so that a
        monitor that breaks the discipline is still proved safe; the
        discipline's conjuncts from the whole invariant."""
        s = self.state
        for rule in self.rules:
            choices, after = step(rule, s)
            for name in self.conjuncts():
                assumed = self.safety(s) if is_safety(name) else self.whole(s)
                model = unsatisfied(*self.sizes_positive, assumed, *rule.guard(s), *rule.choice(s, choices),
                                    negate(self.holds(name, after)))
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
                   "possible", [self.safety(s), negate(all_done(s)), *stuck], (DEADLOCK, "deadlock"))

    def end(self):
        s = self.state
        self.check("the end: with every thread done, count = 0 and every item put and taken",
                   [self.safety(s), all_done(s), negate(end_condition(s))], (END, "end"))

    def termination(self):
        """A lexicographic ranking, at least zero in every state of the
        invariant, that every step but a spurious wake-up lowers, whatever
        number of waiters a signal unblocks. With no deadlock and the end,
        every run with finitely many spurious wake-ups ends with every item
        put and taken: after the last of them, each step lowers the ranking."""
        s = self.state
        below = [negate(all_of(measure(s) >= 0 for _, _, measure in RANKING))]
        bounded = self.check("termination: the ranking is at least 0 in every state of the invariant",
                             [self.safety(s), *below], (TERMINATION, "ranking below 0"), quiet=True)
        lowered = []
        for rule in self.rules:
            if rule.spurious:
                continue
            choices, after = step(rule, s)
            model = unsatisfied(*self.sizes_positive, self.safety(s), *rule.guard(s), *rule.choice(s, choices),
                                negate(decreases(rank(s), rank(after))))
            if model is None:
                lowered.append(rule.name)
                continue
            self.broken.append((TERMINATION, rule.name))
            self.lines.append(f"  NOT PROVED: termination: {rule.name} does not lower the ranking "
                              f"({', '.join(name for name, _, _ in RANKING)}); a counterexample (perhaps "
                              f"unreachable): {shown(model, s, self.names)}")
        if bounded and len(lowered) == sum(not rule.spurious for rule in self.rules):
            self.lines.append(f"  proved: termination: each of the {len(lowered)} rules but the wake-ups without "
                              f"a signal lowers the ranking ({', '.join(name for name, _, _ in RANKING)}, "
                              f"lexicographically, each at least 0), so every run with finitely many "
                              f"wake-ups without a signal ends")

    def non_vacuity(self):
        """Each rule enabled in some state of the invariant; each signal also
        unblocking two waiters at once. Of the safety conjuncts alone, for a
        monitor that breaks the discipline: its invariant is theirs."""
        s = self.state
        kept = not any(name in DISCIPLINE for name, _ in self.broken)
        assumed, of = (self.whole(s), "the invariant") if kept else (self.safety(s), "the safety conjuncts")
        found = []
        for rule in self.rules:
            choices, _ = step(rule, s)
            cases = [(rule.name, [])]
            if rule.waiting:
                cases.append((f"{rule.name} unblocking two waiters", [z3.Sum(choices) >= 2]))
            for label, extra in cases:
                model = unsatisfied(*self.sizes_positive, assumed, *rule.guard(s), *rule.choice(s, choices), *extra)
                if model is None:
                    self.lines.append(f"  VACUOUS: {label} is enabled in no state of {of}")
                    self.broken.append(("non-vacuity", label))
                else:
                    found.append(label)
        self.lines.append(f"  not vacuous: z3 found a state of {of} enabling each of the "
                          f"{len(found)} rules and signal cases ({', '.join(found)})")


def invariant_in_words():
    return ["The invariant (every conjunct holds in every reachable state, for every P, C, B, N >= 1):"] + [
        f"  {name} {words}" for name, words, _ in INVARIANT]


def prove(rules, extra_places, own=()):
    proof = Proof(rules, extra_places, own)
    proof.initiation()
    proof.consecution()
    proof.deadlock()
    proof.end()
    proof.termination()
    proof.non_vacuity()
    return proof


def describe_run(search, kind):
    steps = search.run(kind)
    sizes = search.sizes
    lines = [f"  a run from the initial state, {sizes['P']} producers, {sizes['C']} consumers, capacity "
             f"{sizes['B']}, {sizes['N']} items ({len(steps) - 1} steps):"]
    start = steps[0][2]
    lines.append("      start: " + " ".join(f"{n}={start[n]}" for n in STANDARD + tuple(EXTRA_PLACES)
                                           if start.get(n)))
    lines += numbered(steps, 1)
    if kind == LOOP:
        lines.append(f"  then round and round, {len(search.loop)} steps back to the same state, for ever:")
        lines += numbered([steps[-1]] + search.loop, len(steps))
    return lines


def numbered(steps, first):
    """Each step after the first entry: the rule and the places it changed."""
    lines = []
    for number, (rule, k, state) in enumerate(steps[1:], first):
        before = steps[number - first][2]
        woke = f" (unblocks {sum(k)})" if k else ""
        lines.append(f"    {number:3}. {rule}{woke}: {changes(before, state)}")
    return lines


def words(kind):
    return BROKEN.get(kind) or PROPERTY_WORDS[kind]


def verdict(proof, nearest):
    """A fault, a correct monitor that departs from the discipline, or one
    not proved either way: from z3's obligations and the shortest runs."""
    wrong = {name for name, _ in proof.broken if is_safety(name) and not name.startswith("non-vacuity")}
    shown_wrong = [kind for kind in nearest if is_safety(kind)]
    if shown_wrong:
        return "fault"
    if wrong:
        return "not proved"
    return "departure" if any(name in DISCIPLINE for name, _ in proof.broken) or nearest else "correct"


def z3_findings(proof):
    """What z3 could not prove, for every size: each a line."""
    conjuncts = set(proof.conjuncts())
    induction = sorted({f"{rule} breaks {conjunct_name}" for conjunct_name, rule in proof.broken
                        if conjunct_name in conjuncts and rule != "initial"})
    lines = ["  z3, for every size: " + ("; ".join(induction) if induction else "every rule keeps the invariant")]
    for kind in (DEADLOCK, END, TERMINATION):
        rules_at = sorted(rule for broken, rule in proof.broken if broken == kind)
        if rules_at:
            at = f" ({', '.join(rules_at)})" if kind == TERMINATION else ""
            lines.append(f"  z3, for every size: not excluded, in some state of the invariant (perhaps unreachable): "
                         f"{PROPERTY_WORDS[kind]}{at}")
    return lines


def run_findings(nearest, order):
    """The shortest run to each kind of bad state: each a line."""
    lines = []
    for kind in order:
        search = nearest[kind]
        size = " ".join(str(search.sizes[z]) for z in SIZES)
        verb = "reaches" if kind in PROPERTY_WORDS else "breaks"
        lines.append(f"  {verb} {kind}: {words(kind)} — after {len(search.run(kind)) - 1} steps, in {size}")
    return lines


def judged(proof, found, nearest, order):
    """The verdict's lines, with the run that shows it."""
    if found == "fault":
        headline = next((kind for kind in order if kind in OBSERVABLE), next(k for k in order if is_safety(k)))
        return [f"  a fault: the first run to {words(headline)} ({headline}):"] + describe_run(nearest[headline],
                                                                                             headline)
    if found == "not proved":
        return ["  NOT PROVED: a safety conjunct, no deadlock, the end or termination is not proved, and no run of "
                "the sizes searched shows a fault"]
    safety = ", ".join(n for n in proof.conjuncts() if is_safety(n))
    lines = [f"  a correct monitor: z3 proves {safety}, no deadlock, the end and termination for every size"]
    if found == "departure":
        broken = sorted({n for n, _ in proof.broken if n in DISCIPLINE} | {k for k in nearest if k in DISCIPLINE})
        lines.append(f"  it departs from the discipline: it breaks only {', '.join(broken)} "
                     f"({'; '.join(words(n) for n in broken)}), the discipline's conjunct, and keeps every "
                     f"safety conjunct")
        headline = next((k for k in order if k in DISCIPLINE), None)
        if headline is None:
            lines.append("  (no run of the sizes searched departs; z3's counterexample may be unreachable)")
        else:
            lines.append(f"  the first run to the departure ({headline}):")
            lines += describe_run(nearest[headline], headline)
    return lines


# A variant judged: whether it is a correct monitor (its departures from the
# discipline named) or not (a fault, or not proved), the verdict, the lines
# that say why, and the proof and the shortest runs they come from.
Judgement = collections.namedtuple("Judgement", "correct found lines proof nearest")


def judge(name):
    description, make_rules, extra_places, own = VARIANTS[name]
    rules = make_rules()
    lines = [f"Variant {name}: {description}"]
    lines += [f"  its own conjunct {own_name}: {own_words}" for own_name, own_words, _ in own]
    proof = prove(rules, extra_places, own)
    lines += z3_findings(proof)
    _, nearest = search_all(rules, extra_places)
    order = sorted(nearest, key=lambda kind: len(nearest[kind].run(kind)))
    lines += run_findings(nearest, order)
    found = verdict(proof, nearest)
    lines += judged(proof, found, nearest, order)
    return Judgement(found in ("departure", "correct"), found, lines, proof, nearest)


def main(variant):
    started = time.monotonic()
    if variant:
        judgement = judge(variant)
        said = {"fault": "a fault", "not proved": "NOT PROVED", "departure": "correct, departs from the discipline",
                "correct": "correct"}[judgement.found]
        print("\n".join(judgement.lines + [f"variant {variant}: {said} in {time.monotonic() - started:.1f} s"]))
        return 0 if judgement.correct else 1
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
                     f"{' '.join(str(largest[z]) for z in SIZES)}; {states} states) keeps it, and none goes round "
                     f"for ever without a wake-up without a signal")
    proved = not proof.broken and not nearest
    lines += [""] + NOT_PROVED + ["", f"all sizes: {'proved' if proved else 'NOT PROVED'} in "
                                      f"{time.monotonic() - started:.1f} s"]
    print("\n".join(lines))
    return 0 if proved else 1

