#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds every check of the monitor to model/names.py, the one list of the
names of the abstraction's rules, its invariant's conjuncts and the
monitor's variants: the schedule explorer's engine (its tables, as
`explore_schedules names` prints them, and the broken copies of pellmar.cpp
the build writes for it), the z3 model (abstraction.py, variants.py and
their account in abstraction.md), the SPIN model (pellmar.pml and the
variants prove.py runs), and the invariants at the head of pellmar.cpp. A
name added, dropped or renamed in any one of them fails here, naming which.

Neither z3 nor spin is needed: this reads names, it proves nothing.

usage: names_check.py EXPLORE_SCHEDULES SOURCE_DIR
Exit status: 0 passed; 1 failed; 2 bad command line.
"""
import re
import subprocess
import sys
import unittest
from pathlib import Path

EXPLORE_SCHEDULES = SOURCE = None
TIMEOUT = 60


def load_model():
    """The model's modules and the explorer's test table, imported from the
    source tree (which holds no byte code)."""
    global abstraction, names, prove, variants, explore_check
    sys.dont_write_bytecode = True
    sys.path[:0] = [str(SOURCE / "model"), str(SOURCE / "tests" / "explore"), str(SOURCE / "tests" / "support")]
    import abstraction
    import explore_check
    import names
    import prove
    import variants


def engine_names(kind):
    """What the engine calls its rules ("rule") or conjuncts ("conjunct"),
    in its order: each the rest of its line."""
    done = subprocess.run([EXPLORE_SCHEDULES, "names"], capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"explore_schedules names exited with {done.returncode}: {done.stderr}")
    return [line.split(" ", 1)[1] for line in done.stdout.splitlines() if line.startswith(kind + " ")]


def source(path):
    return (SOURCE / path).read_text()


def titled(lines, pattern):
    """(name, title) of each line that `pattern` matches, in order."""
    return [match.groups()[:2] for match in (re.match(pattern, line) for line in lines) if match]


class Rules(unittest.TestCase):
    def test_the_engine_counts_the_listed_rules_in_their_order(self):
        self.assertEqual(list(names.RULES), engine_names("rule"))

    def test_the_z3_model_has_the_listed_rules_in_their_order(self):
        self.assertEqual(list(names.RULES), [rule.name for rule in abstraction.monitor_rules()])

    def test_the_variants_add_only_the_listed_rules_of_their_own(self):
        used = {rule.name for _, make_rules, _, _ in variants.VARIANTS.values() for rule in make_rules()}
        self.assertEqual(sorted(names.VARIANT_RULES), sorted(used - set(names.RULES)))

    def test_the_account_of_the_abstraction_names_every_rule(self):
        text = source("model/abstraction.md")
        missing = [rule for rule in names.RULES + names.VARIANT_RULES if not re.search(rf"\b{rule}\b", text)]
        self.assertEqual([], missing, "model/abstraction.md")


class Conjuncts(unittest.TestCase):
    def test_the_engine_checks_the_listed_conjuncts_and_the_end(self):
        checked = [tuple(line.split(" ", 1)) for line in engine_names("conjunct")]
        self.assertEqual(list(names.CONJUNCTS) + [names.END], checked)

    def test_the_z3_model_proves_the_listed_conjuncts(self):
        self.assertEqual(list(names.CONJUNCTS),
                         [(name, words.split(": ", 1)[0]) for name, words, _ in abstraction.INVARIANT])
        self.assertEqual([name for name, _ in names.CONJUNCTS], list(abstraction.BROKEN))

    def test_the_account_of_the_abstraction_states_the_listed_conjuncts(self):
        lines = source("model/abstraction.md").splitlines()
        self.assertEqual(list(names.CONJUNCTS), titled(lines, r"^- \*\*(I\d+) (.+?)\*\*"))

    def test_the_spin_model_asserts_the_listed_conjuncts_by_its_macros(self):
        model = source("model/pellmar.pml")
        asserted = [match.groups() for match in re.finditer(r"^ \*   (I\d+) ([^:\n]+): (\w+)$", model, re.M)]
        self.assertEqual([(name, title) for name, title in names.CONJUNCTS if name in names.SPIN_CONJUNCTS],
                         [(name, title) for name, title, _ in asserted])
        for name, _, macro in asserted:
            with self.subTest(conjunct=name):
                self.assertRegex(model, rf"(?m)^#define {macro}\b", f"{name}'s macro {macro} is not defined")

    def test_pellmar_cpp_states_the_listed_conjuncts_at_its_head(self):
        head = source("pellmar.cpp").split("\n#include", 1)[0].splitlines()
        self.assertEqual(list(names.CONJUNCTS), titled(head, r"^//  (I\d+) ([^:]+):"))


class Variants(unittest.TestCase):
    def test_the_z3_model_judges_the_listed_variants(self):
        self.assertEqual(sorted(names.variants_of("z3")), sorted(variants.VARIANTS))
        table = source("model/abstraction.md").split("\n## Broken variants", 1)[1]
        rows = [name for name in re.findall(r"(?m)^\| (\w+) \| ", table) if name != "variant"]
        self.assertEqual(sorted(names.variants_of("z3")), sorted(rows), "the table of variants in model/abstraction.md")

    def test_the_spin_model_and_its_runs_have_the_listed_variants_by_number(self):
        listed = sorted((variant.spin, name) for name, variant in names.VARIANTS.items() if variant.spin)
        self.assertEqual(listed, sorted((number, name) for number, name, *_ in prove.VARIANTS), "model/prove.py")
        model = source("model/pellmar.pml")
        header = model.split("\n#", 1)[0]
        declared = [(int(number), name) for number, name in re.findall(r"(?m)^ \*\s+(\d+)  (\w+): ", header)]
        self.assertEqual(listed, declared, "the variants at the head of model/pellmar.pml")
        used = {int(number) for number in re.findall(r"VARIANT [!=]= (\d+)", model)}
        self.assertEqual({number for number, _ in listed}, used, "the variants model/pellmar.pml is built for")

    def test_the_build_writes_the_listed_broken_copies_for_the_explorer(self):
        written = [name for path in sorted((SOURCE / "tests").rglob("CMakeLists.txt"))
                   for name in re.findall(r"(?m)^pellmar_broken_monitor\((\w+) ", path.read_text())]
        self.assertEqual(sorted(names.variants_of("explorer")), sorted(written))
        self.assertEqual(sorted(written), sorted(explore_check.VARIANT_FINDINGS), "tests/explore/explore_check.py")

    def test_each_variant_is_tried_by_some_check(self):
        self.assertEqual([], [name for name, variant in names.VARIANTS.items() if not any(variant)])


def main():
    global EXPLORE_SCHEDULES, SOURCE
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        sys.exit(2)
    EXPLORE_SCHEDULES, SOURCE = sys.argv[1], Path(sys.argv[2])
    load_model()
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])


if __name__ == "__main__":
    main()
