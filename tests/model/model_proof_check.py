#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The z3 proof of the monitor for every size, pinned: the shipped monitor
proved, termination included, with every rule enabled somewhere; each
broken variant a fault with its reason and a run from the initial state,
and each correct variant a departure from the discipline that keeps every
safety conjunct; each conjunct and each component of the ranking needed by
the proof; and the condition variables as weak as POSIX's and no stronger:
each of their freedoms is what alone shows some fault.

usage: model_proof_check.py
Exit status: 0 passed; 1 failed; 77 z3 is missing (a failure when
PELLMAR_REQUIRE_MODEL=1).
"""
import functools
import os
import subprocess
import sys
import unittest
from pathlib import Path

MODEL = Path(__file__).resolve().parents[2] / "model"
PROVE = MODEL / "prove.py"
SYSTEM_PYTHON = "/usr/bin/python3"
TIMEOUT = 300

try:
    import z3  # noqa: F401
except ImportError:
    if os.environ.get("PELLMAR_MODEL_REEXEC") != "1" and os.path.exists(SYSTEM_PYTHON):
        os.environ["PELLMAR_MODEL_REEXEC"] = "1"
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])
    print("model proof check not run: z3 is missing (Debian: python3-z3)")
    sys.exit(1 if os.environ.get("PELLMAR_REQUIRE_MODEL") == "1" else 77)

sys.path.insert(0, str(MODEL))
import abstraction  # noqa: E402
import all_sizes  # noqa: E402
import bounded_runs  # noqa: E402
import variants  # noqa: E402
# The rules' names, as every check has them (tests/model/names_check.py).
from names import RULES  # noqa: E402

FAULT, DEPARTURE = "a fault", "correct, departs from the discipline"
# variant: (its verdict, what z3 finds for every size, the first bad state
# shown, its sizes P C B N, the steps to it)
VARIANT_CASES = {
    "put_waits_once": (FAULT, "producer_relock breaks I9", "I3", "1 1 1 2", 12),
    "get_waits_once": (FAULT, "consumer_relock breaks I9", "I3", "1 1 1 1", 6),
    "put_signals_not_full": (FAULT, "producer_signal breaks I6", "deadlock", "1 1 1 1", 10),
    "get_drops_signal": (FAULT, "consumer_signal breaks I7", "deadlock", "1 1 1 2", 18),
    "get_signals_on_transition": (FAULT, "consumer_skips_signal breaks I7", "deadlock", "2 1 2 4", 45),
    "get_waits_twice": (FAULT, "consumer_relock2 breaks I9", "I3", "1 1 1 1", 9),
    "put_busy_waits": (FAULT, "does not lower the ranking (producer_test_full)", "loop", "1 1 1 2", 7),
    "put_signals_twice": (DEPARTURE, "producer_signal breaks I6", "I6", "1 1 1 1", 5),
    "put_signals_before_put": (DEPARTURE, "producer_signal breaks I6", "I6", "1 1 1 1", 4),
    "put_signals_after_unlock": (DEPARTURE, "producer_unlock breaks I6", "I6", "1 1 1 1", 5),
    "put_broadcasts": (DEPARTURE, "producer_signal breaks I6", "I6", "1 1 1 1", 5),
    "get_signals_when_waiting": (DEPARTURE, "consumer_skips_signal breaks I6", "I6", "1 1 1 1", 11),
}
SAFETY = [name for name, _, _ in abstraction.INVARIANT if abstraction.is_safety(name)]


def prove(*arguments):
    return subprocess.run([sys.executable, str(PROVE), "--all-sizes", *arguments], capture_output=True, text=True,
                          timeout=TIMEOUT)


class ShippedMonitor(unittest.TestCase):
    def test_proved_with_every_rule_enabled_somewhere(self):
        result = prove()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        out = result.stdout
        self.assertIn("all sizes: proved", out)
        for name, _, _ in abstraction.INVARIANT:
            self.assertIn(f"  {name} ", out)
        for obligation in ("every conjunct holds in the initial state", "each of the 20 rules keeps every conjunct",
                           "no deadlock", "the end: with every thread done",
                           "termination: each of the 18 rules but the wake-ups without a signal lowers the ranking"):
            self.assertIn(f"proved: {obligation}", out)
        vacuity = next(line for line in out.splitlines() if "not vacuous" in line)
        for rule in RULES:
            self.assertIn(f"{rule},", vacuity.replace(")", ","))
        self.assertIn("producer_signal unblocking two waiters", vacuity)
        self.assertIn("What this does not prove", out)

    def test_every_rule_taken_from_the_initial_state(self):
        searches, nearest = bounded_runs.search_all(abstraction.monitor_rules())
        self.assertEqual(nearest, {})
        taken = set().union(*(search.taken for search in searches))
        self.assertEqual(sorted(set(RULES) - taken), [])


judge = functools.cache(all_sizes.judge)   # each variant proved and searched once for all the tests


class Variants(unittest.TestCase):
    def test_each_variant_gets_its_verdict_with_its_reason(self):
        self.assertEqual(sorted(VARIANT_CASES), sorted(variants.VARIANTS))
        for name, (verdict, finding, kind, sizes, steps) in VARIANT_CASES.items():
            with self.subTest(variant=name):
                judgement = judge(name)
                self.assertEqual(judgement.correct, verdict == DEPARTURE)
                out = "\n".join(judgement.lines)
                self.assertIn(finding, out)
                producers, consumers, capacity, items = sizes.split()
                self.assertIn(f"{producers} producers, {consumers} consumers, capacity {capacity}, {items} items "
                              f"({steps} steps)", out)
                if verdict == FAULT:
                    self.assertIn(f"a fault: the first run to", out)
                    self.assertIn(f"({kind}):", out)
                    self.assertNotIn("a correct monitor", out)
                else:
                    self.assertIn(f"a correct monitor: z3 proves {', '.join(SAFETY)}", out)
                    self.assertIn("no deadlock, the end and termination for every size", out)
                    self.assertIn("it departs from the discipline: it breaks only I6", out)
                    self.assertIn("the first run to the departure (I6):", out)

    def test_the_verdict_is_the_exit_status(self):
        for name, verdict, status in (("get_waits_once", FAULT, 1), ("put_signals_twice", DEPARTURE, 0)):
            with self.subTest(variant=name):
                result = prove("--variant", name)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(f"variant {name}: {verdict} in", result.stdout)

    def test_a_departure_breaks_only_the_discipline_and_a_fault_more(self):
        # From the proof itself: what z3 cannot prove and what a run reaches.
        for name, (verdict, _, _, _, _) in VARIANT_CASES.items():
            with self.subTest(variant=name):
                judgement = judge(name)
                unproved = {conjunct for conjunct, _ in judgement.proof.broken}
                if verdict == DEPARTURE:
                    self.assertEqual(unproved, set(abstraction.DISCIPLINE))
                    self.assertEqual(set(judgement.nearest), set(abstraction.DISCIPLINE))
                else:
                    self.assertTrue({kind for kind in judgement.nearest if abstraction.is_safety(kind)})

    def test_each_run_starts_at_the_initial_state_and_takes_only_rules(self):
        for name, (description, make_rules, extra_places, _) in variants.VARIANTS.items():
            with self.subTest(variant=name):
                rules = make_rules()
                kind = VARIANT_CASES[name][2]
                search = judge(name).nearest[kind]
                run = search.run(kind)
                start = abstraction.initial_state(search.sizes)
                start.update({place: 0 for place in extra_places})
                self.assertEqual(run[0][2], start)
                assert_steps_of(self, rules, run)
                if kind == bounded_runs.LOOP:
                    loop = [run[-1]] + search.loop
                    assert_steps_of(self, rules, loop)
                    self.assertEqual(loop[-1][2], run[-1][2])
                    self.assertFalse(any(rule.endswith("spurious") for rule, _, _ in loop[1:]))
                else:
                    self.assertIn(kind, bounded_runs.failures(run[-1][2], rules))

    def test_without_z3_skipped_or_failed_as_required(self):
        # -S: no site packages, so no z3; the re-run under the system's Python already made.
        for required, status in (("0", 77), ("1", 1)):
            with self.subTest(required=required):
                result = subprocess.run([sys.executable, "-S", str(PROVE), "--all-sizes"], capture_output=True,
                                        text=True, timeout=TIMEOUT,
                                        env=dict(os.environ, PELLMAR_MODEL_REEXEC="1",
                                                 PELLMAR_REQUIRE_MODEL=required))
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn("z3 is missing", result.stdout)

    def test_unknown_variant_refused(self):
        result = prove("--variant", "no_such_variant")
        self.assertEqual(result.returncode, 2)
        self.assertIn("unknown variant 'no_such_variant'", result.stderr)


def assert_steps_of(case, rules, run):
    """Each step of `run` one that `rules` allow from the state before it."""
    for (_, _, before), (rule, k, after) in zip(run, run[1:]):
        case.assertIn((rule, k, after), [(r.name, c, s) for r, c, s in bounded_runs.enabled(rules, before)])


class ProofNeedsItsParts(unittest.TestCase):
    """A conjunct or a guarantee that the proof could do without would be
    decoration; each of these is needed, so the proof fails without it."""

    def setUp(self):
        self.invariant = list(abstraction.INVARIANT)

    def tearDown(self):
        abstraction.INVARIANT[:] = self.invariant

    def failed_obligations(self, rules):
        return {name for name, _ in all_sizes.prove(rules, ()).broken}

    def test_each_conjunct_is_needed(self):
        # the conjunct dropped: an obligation that then fails
        needed = {"I1": "deadlock", "I2": "I9", "I3": "I9", "I4": "end", "I5": "end", "I7": "deadlock",
                  "I8": "deadlock", "I9": "I3"}
        for dropped, fails in needed.items():
            with self.subTest(dropped=dropped):
                abstraction.INVARIANT[:] = [c for c in self.invariant if c[0] != dropped]
                self.assertIn(fails, self.failed_obligations(abstraction.monitor_rules()))

    def test_the_signal_rule_is_proved_for_its_own_sake(self):
        # Nothing else leans on I6: it is the monitor's rule of one signal per operation.
        abstraction.INVARIANT[:] = [c for c in self.invariant if c[0] != "I6"]
        self.assertEqual(self.failed_obligations(abstraction.monitor_rules()), set())

    def test_a_signal_that_may_unblock_nobody_breaks_it(self):
        weaker = []
        for rule in abstraction.monitor_rules():
            if rule.waiting:
                rule.choice = lambda s, k, waiting=rule.waiting: [n >= 0 for n in k] + [
                    n <= s[place] for n, place in zip(k, waiting)]
            weaker.append(rule)
        self.assertTrue({"I7", "I8"} & self.failed_obligations(weaker))


class Termination(unittest.TestCase):
    def test_each_component_of_the_ranking_is_needed(self):
        # the component dropped: a rule that then does not lower the ranking
        needed = {"changes": "producer_put", "signals": "producer_signal", "steps": "producer_lock"}
        ranking = list(abstraction.RANKING)
        try:
            for dropped, rule in needed.items():
                with self.subTest(dropped=dropped):
                    abstraction.RANKING[:] = [c for c in ranking if c[0] != dropped]
                    broken = all_sizes.prove(abstraction.monitor_rules(), ()).broken
                    self.assertIn((all_sizes.TERMINATION, rule), broken)
        finally:
            abstraction.RANKING[:] = ranking

    def test_endless_wake_ups_without_a_signal_are_a_run_that_never_ends(self):
        # Counted as ordinary steps, they lower no ranking and make a loop:
        # a waiter wakes while its condition is false and waits again, which
        # is why the proof is for runs with finitely many of them.
        counted = [abstraction.Rule(r.name, r.guard, r.update, r.waiting, r.choice) for r in abstraction.monitor_rules()]
        broken = all_sizes.prove(counted, ()).broken
        self.assertIn((all_sizes.TERMINATION, "producer_spurious"), broken)
        search = bounded_runs.Search(counted, {"P": 1, "C": 1, "B": 1, "N": 1})
        self.assertIn("consumer_spurious", [rule for rule, _, _ in search.loop])

    def test_a_get_that_never_signals_ends_stuck(self):
        # Its steps still lower the ranking: termination fails by the state
        # where a producer waits for ever.
        _, nearest = bounded_runs.search_all(variants.get_drops_signal())
        self.assertIn(bounded_runs.DEADLOCK, nearest)
        self.assertNotIn(bounded_runs.LOOP, nearest)


# Weaker than POSIX's condition variables, each in one way.
def with_guard(rule, extra):
    return abstraction.Rule(rule.name, lambda s, guard=rule.guard: guard(s) + extra(s), rule.update, rule.waiting,
                            rule.choice, rule.spurious)


def spurious_only_when_free(rules):
    """A wake-up without a signal only while the waiter's condition holds."""
    holds = {"p": lambda s: [s["count"] < s["B"]], "c": lambda s: [s["count"] > 0]}
    return [with_guard(rule, holds[rule.name[0]]) if rule.spurious else rule for rule in rules]


def relock_first(rules):
    """No lost re-acquire: a woken waiter takes the monitor before any newcomer."""
    def none_woken(s):
        seen = abstraction.view(s)
        return [seen["p_woken"] + seen["c_woken"] == 0]
    return [with_guard(rule, none_woken) if rule.name.endswith("_lock") else rule for rule in rules]


def signal_wakes_one(rules):
    """A signal unblocks exactly one waiter where there are some."""
    def one(s, k, waiting):
        return ([n >= 0 for n in k] + [n <= s[place] for n, place in zip(k, waiting)] +
                [sum(k) == min(1, sum(s[place] for place in waiting))])
    return [abstraction.Rule(rule.name, rule.guard, rule.update, rule.waiting,
                             lambda s, k, waiting=rule.waiting: one(s, k, waiting), rule.spurious)
            if rule.waiting else rule for rule in rules]


def no_spurious(rules):
    return [rule for rule in rules if not rule.spurious]


ONE_OF_EACH = [sizes for sizes in bounded_runs.SEARCH_SIZES if sizes["P"] == 1 and sizes["C"] == 1]
# weakening: (the other freedoms taken away, so that this one alone can show
# the fault; the sizes searched). With one producer and one consumer no
# newcomer of a waiter's role can overtake it and no two of a role wait.
WEAKENINGS = {
    spurious_only_when_free: (lambda rules: rules, ONE_OF_EACH),
    relock_first: (lambda rules: no_spurious(signal_wakes_one(rules)), bounded_runs.SEARCH_SIZES),
    signal_wakes_one: (lambda rules: no_spurious(relock_first(rules)), bounded_runs.SEARCH_SIZES),
}


class WeakerThanPosix(unittest.TestCase):
    """Each freedom of POSIX's condition variables is the only way some
    `if` for `while` shows: a model without it would prove that variant.
    So the model's semantics are pinned by what they catch."""

    def reached(self, rules, extra_places, sizes):
        return {kind for z in sizes for kind in bounded_runs.Search(rules, z, extra_places).first}

    def test_each_freedom_alone_shows_an_if_for_a_while(self):
        for weaken, (others_taken, sizes) in WEAKENINGS.items():
            for name in ("put_waits_once", "get_waits_once", "get_waits_twice"):
                with self.subTest(weakened=weaken.__name__, variant=name):
                    _, make_rules, extra_places, _ = variants.VARIANTS[name]
                    posix = others_taken(make_rules())
                    self.assertIn("I3", self.reached(posix, extra_places, sizes))
                    self.assertEqual(self.reached(weaken(posix), extra_places, sizes), set())


if __name__ == "__main__":
    unittest.main()
