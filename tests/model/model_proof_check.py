#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The z3 proof of the monitor for every size, pinned: the shipped monitor
proved with every rule enabled somewhere; each broken variant failing with
its reason and a run from the initial state; each conjunct needed by the
proof; and POSIX's "a signal unblocks at least one waiter" needed too.

usage: model_proof_check.py
Exit status: 0 passed; 1 failed; 77 z3 is missing (a failure when
PELLMAR_REQUIRE_MODEL=1).
"""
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

# The rules' names, as the schedule explorer counts them.
AGREED_RULES = [f"{role}_{rule}" for role, rules in (
    ("producer", ("claim_won", "claim_lost", "lock", "test_full", "test_room", "put", "signal", "unlock", "relock",
                  "spurious")),
    ("consumer", ("claim_won", "claim_lost", "lock", "test_empty", "test_item", "get", "signal", "unlock", "relock",
                  "spurious"))) for rule in rules]

# variant: (z3's broken rule and conjunct, the first bad state shown, its
# sizes P C B N, the steps to it)
VARIANT_CASES = {
    "put_waits_once": ("producer_relock breaks I9", "I3", "1 1 1 2", 12),
    "get_waits_once": ("consumer_relock breaks I9", "I3", "1 1 1 1", 6),
    "put_signals_not_full": ("producer_signal breaks I6", "deadlock", "1 1 1 1", 10),
    "get_drops_signal": ("consumer_signal breaks I7", "deadlock", "1 1 1 2", 18),
    "get_signals_on_transition": ("consumer_skips_signal breaks I7", "deadlock", "2 1 2 4", 45),
    "put_signals_twice": ("producer_signal breaks I6", "I6", "1 1 1 1", 5),
    "put_signals_before_put": ("producer_signal breaks I6", "I6", "1 1 1 1", 4),
    "get_waits_twice": ("consumer_relock2 breaks I9", "I3", "1 1 1 1", 9),
}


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
                           "no deadlock", "the end: with every thread done"):
            self.assertIn(f"proved: {obligation}", out)
        vacuity = next(line for line in out.splitlines() if "not vacuous" in line)
        for rule in AGREED_RULES:
            self.assertIn(f"{rule},", vacuity.replace(")", ","))
        self.assertIn("producer_signal unblocking two waiters", vacuity)
        self.assertIn("What this does not prove", out)

    def test_rules_carry_the_agreed_names(self):
        self.assertEqual([rule.name for rule in abstraction.monitor_rules()], AGREED_RULES)

    def test_every_rule_taken_from_the_initial_state(self):
        searches, nearest = bounded_runs.search_all(abstraction.monitor_rules())
        self.assertEqual(nearest, {})
        taken = set().union(*(search.taken for search in searches))
        self.assertEqual(sorted(set(AGREED_RULES) - taken), [])


class Variants(unittest.TestCase):
    def test_each_variant_fails_with_its_reason(self):
        self.assertEqual(sorted(VARIANT_CASES), sorted(variants.VARIANTS))
        for name, (induction, kind, sizes, steps) in VARIANT_CASES.items():
            with self.subTest(variant=name):
                result = prove("--variant", name)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                out = result.stdout
                self.assertIn(induction, out)
                self.assertIn(f"({kind}):", out)
                self.assertIn(f"{sizes.split()[0]} producers, {sizes.split()[1]} consumers, capacity "
                              f"{sizes.split()[2]}, {sizes.split()[3]} items ({steps} steps)", out)
                self.assertIn(f"variant {name}: caught", out)

    def test_each_run_starts_at_the_initial_state_and_takes_only_rules(self):
        for name, (description, make_rules, extra_places) in variants.VARIANTS.items():
            with self.subTest(variant=name):
                rules = make_rules()
                _, nearest = bounded_runs.search_all(rules, extra_places)
                kind = VARIANT_CASES[name][1]
                run = nearest[kind].run(kind)
                start = abstraction.initial_state(nearest[kind].sizes)
                start.update({place: 0 for place in extra_places})
                self.assertEqual(run[0][2], start)
                for (_, _, before), (rule, k, after) in zip(run, run[1:]):
                    self.assertIn((rule, k, after), [(r.name, c, s) for r, c, s in bounded_runs.enabled(rules, before)])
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


if __name__ == "__main__":
    unittest.main()
