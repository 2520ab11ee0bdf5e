#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The comparison of what a document shows with what its command printed:
which changes it catches and which it lets pass, by kind of command."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from doc_output import difference  # noqa: E402

EXPLORE = "build/dev/pellmar-explore --producers 2 --consumers 1 --capacity 1 --items 2 my_monitor.cpp"
CHECK = "build/dev/pellmar-trace check 5 2 3 20 100 150 edited-by-hand.txt"
PIPED_CHECK = "build/dev/test-pellmar 5 2 3 20 100 150 | build/dev/pellmar-trace check 5 2 3 20 100 150"
PARTIAL = "build/dev/pellmar-trace check --partial 5 2 3 200 10 15 interrupted.txt"
SWEEP = "build/dev/pellmar-trace sweep --plot sweep.svg 10 1,2,4,8,16 4 2000 2 2"
RANDOM = "pellmar-explore --producers 3 --consumers 1 --capacity 1 --random 50 --seed 1 pellmar.cpp"

CONFIGURATION = "1 producer, 1 consumer, capacity 1, 2 items: 97 schedules, 331 states, 0.0 s, failed"
EDITED = 'line 2: count now 9 after 0, expected 1: "at time 67 producer 1 adding item, count now 9"'
WHOLE = ("ok: 80 lines, 20 items produced, added, removed and consumed by 2 producers and 3 consumers; "
         "consistent with 5 2 3 20 100 150")
CUT = ("ok, cut short after 118 lines: 32 items produced, 26 consumed so far by 2 producers and 3 consumers; "
       "so far consistent with 5 2 3 200 10 15")
ROW = "       4    773 769-774      2587 2584-2601    0.01  0.04    2    20   759  1.02"
STEP = "   17. producer 0 adding item, count now 2   <- breaks the rule"
PLACED = ("   17. producer 0 adding item, count now 2   my_monitor.cpp:105 (simulate_put_with_synch)   "
          "<- breaks the rule")
LESSON = "the mistake: `if` for `while`, in the gallery: docs/mistakes.md#1-if-for-while"
SANDBOX = "sandbox: landlock (ABI 11), seccomp, memory 4 GiB, cpu 600 s"
EACH = "pellmar-explore --each --producers 2 --consumers 1 --capacity 1 --items 2 class"
GRADED = "class/ben.cpp   failed   count-out-of-range     2/4        245      0.3"
CSV_ROW = "class/ben.cpp,failed,count-out-of-range,2/4,245,0.4"
RUNS = "pellmar-trace run --monitor examples/if_for_while.c --runs 30 2 3 1 10 5 5"
TALLY = "failed: 10 of 30 runs failed the check, 20 passed; each run took 0.04 to 0.04 s"
FIRST = 'run 3 of 30: line 10: count 3 above capacity 2: "at time 9 producer 1 adding item, count now 3"'
PCT = ("50 random schedules, none failed: each finds a fault of depth 3 with a probability of at least "
       "1/(n*k^(d-1)) = 1/(4*68^2), n threads, k steps, d the depth")

# (what changed, the command, what the document shows, what it printed,
# whether the change is caught)
CASES = [
    ("a schedule count", EXPLORE, CONFIGURATION, CONFIGURATION.replace("97 schedules", "38 schedules"), True),
    ("a state count", EXPLORE, CONFIGURATION, CONFIGURATION.replace("331 states", "135 states"), True),
    ("a configuration's items", EXPLORE, CONFIGURATION, CONFIGURATION.replace("2 items", "3 items"), True),
    ("a configuration's seconds", EXPLORE, CONFIGURATION, CONFIGURATION.replace("0.0 s", "12.7 s"), False),
    ("the steps of the shortest schedule", EXPLORE, "shortest schedule, 17 steps:", "shortest schedule, 9 steps:",
     True),
    ("a step's number", EXPLORE, STEP, STEP.replace("17.", "16."), True),
    ("a count in a step", EXPLORE, STEP, STEP.replace("count now 2", "count now 1"), True),
    ("a step's padding", EXPLORE, STEP, STEP.strip(), False),
    ("the random schedules' bound", RANDOM, PCT, PCT.replace("68^2", "70^2"), True),
    ("a run's time in a trace line", CHECK, EDITED, EDITED.replace("at time 67", "at time 70"), False),
    ("a run's worker in a trace line", CHECK, EDITED, EDITED.replace("producer 1", "producer 0"), False),
    ("a count in a trace line", CHECK, EDITED, EDITED.replace("count now 9\"", "count now 8\""), True),
    ("the line that check names", CHECK, EDITED, EDITED.replace("line 2:", "line 3:"), True),
    ("the count that check expected", CHECK, EDITED, EDITED.replace("expected 1", "expected 2"), True),
    ("the lines of a whole run", PIPED_CHECK, WHOLE, WHOLE.replace("80 lines", "84 lines"), True),
    ("the items of a whole run", PIPED_CHECK, WHOLE, WHOLE.replace("20 items", "21 items"), True),
    ("where a live run was cut", PARTIAL, CUT, CUT.replace("118 lines: 32 items produced, 26",
                                                           "117 lines: 31 items produced, 27"), False),
    ("the numbers a cut run is consistent with", PARTIAL, CUT, CUT.replace("200 10 15", "200 10 16"), True),
    ("a sweep's measured figures", SWEEP, ROW, "4 790 770-801 2531 2500-2590 0.02 0.05 3 21 759 1.04", False),
    ("a sweep row's value", SWEEP, ROW, ROW.replace("       4 ", "       5 "), True),
    ("a sweep row's ideal", SWEEP, ROW, ROW.replace(" 759 ", " 760 "), True),
    ("a time outside a run's trace", EXPLORE, "at time 3 producer 0", "at time 4 producer 0", True),
    ("a step's line in the user's file", EXPLORE, PLACED, PLACED.replace(":105 ", ":104 "), True),
    ("a step's function", EXPLORE, PLACED, PLACED.replace("simulate_put_with_synch", "simulate_get_with_synch"),
     True),
    ("the gallery's place", EXPLORE, LESSON, LESSON.replace("docs/", "/usr/share/doc/libpellmar-dev/"), False),
    ("the gallery's section", EXPLORE, LESSON, LESSON.replace("#1-if", "#2-if"), True),
    ("the machine's sandbox", EXPLORE, SANDBOX, SANDBOX.replace("ABI 11", "ABI 3"), False),
    ("how many of a wrong monitor's runs pass", RUNS, TALLY, TALLY.replace("10 of", "9 of").replace("20 p", "21 p"),
     False),
    ("which run failed first, and where", RUNS, FIRST, FIRST.replace("run 3", "run 1").replace("line 10", "line 13"),
     False),
    ("what the failing run broke", RUNS, FIRST, FIRST.replace("count 3 above", "count 4 above"), True),
    ("a graded monitor's seconds", EACH, GRADED, GRADED.replace(" 0.3", " 1.7"), False),
    ("a graded monitor's schedules", EACH, GRADED, GRADED.replace(" 245 ", " 246 "), True),
    ("a graded monitor's configurations passed", EACH, GRADED, GRADED.replace("2/4", "3/4"), True),
    ("a CSV row's seconds", EACH, CSV_ROW, CSV_ROW.replace(",0.4", ",2.0"), False),
    ("a CSV row's verdict", EACH, CSV_ROW, CSV_ROW.replace("failed", "proved"), True),
]


class Comparison(unittest.TestCase):
    def test_each_change_is_caught_or_let_pass_by_its_kind(self):
        for change, command, shown, printed, caught in CASES:
            with self.subTest(change=change):
                self.assertNotEqual(shown, printed, "the case changes nothing")
                found = difference(command, [shown], [printed])
                self.assertEqual(bool(found), caught, found)

    def test_a_line_more_or_less_is_caught(self):
        for shown, printed in ([[WHOLE], [WHOLE, WHOLE]], [[STEP, STEP], [STEP]]):
            with self.subTest(shown=len(shown), printed=len(printed)):
                self.assertTrue(difference(EXPLORE, shown, printed))

    def test_the_difference_names_the_varying_fields_and_shows_the_printed_line(self):
        found = difference(EXPLORE, [CONFIGURATION.replace("97", "38")], [CONFIGURATION])
        self.assertIn("+1 producer, 1 consumer, capacity 1, 2 items: 97 schedules, 331 states, <seconds> s, failed",
                      found)

    def test_the_printer_of_a_pipeline_is_its_last_stage(self):
        # cat has no varying fields: the trace time passes by pellmar-trace's.
        later = EDITED.replace("at time 67", "at time 68")
        self.assertEqual(difference("cat run.txt | build/dev/pellmar-trace check 5 2 3 20 100 150", [EDITED], [later]),
                         "")
        self.assertTrue(difference("cat run.txt", [EDITED], [later]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
