#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of pellmar-explore, run as a user would: the shipped monitor
proved, its broken variants caught with the rule named, a monitor in C with
names of its own proved and its faults named in its own words, monitors that
block where the explorer cannot see refused, and what the front end does with
bad command lines, files that do not build, clashing names and stop signals,
never touching the user's files or leaving its own behind.

usage: explore_check.py PELLMAR_EXPLORE SOURCE_DIR VARIANT_DIR PELLMAR_TRACE
(VARIANT_DIR: where the build writes the broken copies of pellmar.cpp)

The picture is drawn in headless Chromium when it is on PATH, and the test
skipped without it unless PELLMAR_REQUIRE_VIEWER=1.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from bounded_wait import wait_until
from png_image import read_png
from printed_schedule import steps_of
from scratch_directory import InTemporaryDirectory

EXPLORE = SOURCE = VARIANTS = PELLMAR_TRACE = None
SVG = "{http://www.w3.org/2000/svg}"
BREAKING = (0xd6, 0x27, 0x28)  # the breaking step's colour
TIMEOUT = 600  # a bound for a hang, far above any run here
# The range of the checks that are not about the default range: two of
# each and capacity 2, where every variant here shows what it does.
SMALL_RANGE = ["--producers", "2", "--consumers", "2", "--capacity", "2"]
RANGE_PROVED = ["--producers", "2", "--consumers", "1", "--capacity", "1", "--items", "2"]  # four small ones
# A proof's words: which sizes it covers, and that it covers no more.
PROVED_IN_RANGE = ("proved for every schedule of 4 configurations: 1 to 2 producers, 1 consumer, capacity 1, 1 to 2 "
                   "items; none larger was explored")
PROVED = r"proved for every schedule of \d+ configurations?: [^\n]*; none larger was explored\n"
# The shipped monitor's search over RANGE_PROVED: (configuration, schedules,
# states), as the explorer counts them.
PINNED_COUNTS = [("1 producer, 1 consumer, capacity 1, 1 item", 29, 99),
                 ("2 producers, 1 consumer, capacity 1, 1 item", 119, 274),
                 ("1 producer, 1 consumer, capacity 1, 2 items", 139, 462),
                 ("2 producers, 1 consumer, capacity 1, 2 items", 696, 1617)]

# Each copy of pellmar.cpp with a mistake that the build writes: its exit
# status, and the words of its finding. Those that still work (status 0)
# depart from pellmar's discipline, and the words are the departure's.
VARIANT_FINDINGS = {
    "put_waits_once": (1, r"failed: the count went to 2 in a buffer of capacity 1"),
    "get_waits_once": (1, r"failed: the count went to -1 in a buffer of capacity 1"),
    "put_signals_not_full": (1, r"failed: deadlock: consumer 0 waits on not_empty, with the buffer full, and nobody "
                                r"is left to wake it: producer 0 has finished"),
    "get_drops_signal": (1, r"failed: deadlock: producer 0 waits on not_full and consumer 0 waits on not_empty"),
    "put_signals_after_unlock": (0, r"departs: producer 0 signals not_empty after releasing monitor_mutex"),
    "put_broadcasts": (0, r"departs: producer 0 broadcasts on not_empty"),
    "claim_unlocked": (1, r"failed: consumer 1 reads the request counter requests_to_get, which consumer 0 wrote "
                          r"at step 3, and no lock, signal, wait or atomic orders the two: a data race"),
    "get_signals_on_transition": (1, r"failed: deadlock: producer 1 waits on not_full and consumer 0 waits on "
                                     r"not_empty, with the buffer empty, and nobody is left to wake them"),
    "put_signals_twice": (0, r"departs: producer 0 signals not_empty a second time in one put"),
    "put_signals_before_buffer_action": (0, r"departs: producer 0 signals not_empty before its simulate_put"),
    "get_waits_twice": (1, r"failed: the count went to -1 in a buffer of capacity 1"),
}

PUT_END = "    simulate_put(producer_id);\n    pthread_cond_signal(&not_empty);\n    pthread_mutex_unlock(&monitor_mutex);"
GET_END = "    simulate_get(consumer_id);\n    pthread_cond_signal(&not_full);\n    pthread_mutex_unlock(&monitor_mutex);"
GET_WAIT = "    while (count == 0) {\n        pthread_cond_wait(&not_empty, &monitor_mutex);\n    }"

# Monitors of a user's, each pellmar.cpp with its edits (and a first line):
# the range, the exit status and the words that must name what it does.
PUT_WAIT = "    while (count >= buffer_size_save) {\n        pthread_cond_wait(&not_full, &monitor_mutex);\n    }"

USER_MONITORS = [
    # Two faults that only three producers, or capacity 3 with three
    # consumers, can show: the default range must reach them.
    ("the third producer's put with `if` for `while`, in the default range",
     [(PUT_WAIT, "    if (producer_id == 2) {\n        if (count >= buffer_size_save) {\n"
                 "            pthread_cond_wait(&not_full, &monitor_mutex);\n        }\n    } else {\n"
                 "        while (count >= buffer_size_save) {\n"
                 "            pthread_cond_wait(&not_full, &monitor_mutex);\n        }\n    }")], "", [], 1,
     r"\n3 producers, 1 consumer, capacity 1, 2 items: [^\n]*, failed\n"
     r"failed: the count went to 2 in a buffer of capacity 1\n"),
    ("a put that signals only while the count is at most 2, in the default range",
     [(PUT_END, "    simulate_put(producer_id);\n    if (count <= 2) {\n        pthread_cond_signal(&not_empty);\n"
                "    }\n    pthread_mutex_unlock(&monitor_mutex);")], "", [], 1,
     r"\n1 producer, 3 consumers, capacity 3, 3 items: [^\n]*, failed\n"
     r"failed: deadlock: consumer \d waits on not_empty, with 1 item in the buffer, and nobody is left to wake it"),
    ("a signal only when the buffer stops being empty: the consumer left waiting",
     [(PUT_END, "    simulate_put(producer_id);\n    if (count == 1) {\n        pthread_cond_signal(&not_empty);\n"
                "    }\n    pthread_mutex_unlock(&monitor_mutex);")], "",
     ["--producers", "1", "--consumers", "2", "--capacity", "2"], 1,
     r"failed: deadlock: consumer 1 waits on not_empty, with 1 item in the buffer, and nobody is left to wake it: "
     r"producer 0 and consumer 0 have finished"),
    ("a get that lowers the count after its unlock",
     [("    --count;\n" + GET_END, GET_END + "\n    --count;")], "", ["--producers", "1", "--consumers", "1"], 1,
     r"failed: .* count, which .* and no lock, signal, wait or atomic orders the two: a data race"),
    ("a put that raises the count after its unlock",
     [("    ++count;\n" + PUT_END, PUT_END + "\n    ++count;")], "", ["--producers", "1", "--consumers", "1"], 1,
     r"failed: .* count, which .* a data race"),
    ("a count of the puts made after the unlock", [(PUT_END, PUT_END + "\n    ++puts_made;")],
     "static int puts_made;\n", ["--consumers", "1", "--capacity", "1"], 1,
     r"failed: producer 1 (reads|writes) puts_made, which producer 0 wrote .* a data race"),
    ("a get that gives up after four waits",
     [(GET_WAIT, "    for (int tries = 0; count == 0; ++tries) {\n        if (tries == 4) {\n"
                 "            pthread_mutex_unlock(&monitor_mutex);\n            return;\n        }\n"
                 "        pthread_cond_wait(&not_empty, &monitor_mutex);\n    }")], "",
     ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"], 1,
     r"failed: an item is lost: consumer 0's get returned without taking an item \(simulate_get was not called\)"),
    ("an end_synch that aborts", [("void end_synch(void)\n{", "void end_synch(void)\n{\n    abort();")],
     "#include <cstdlib>\n", ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"], 1,
     r"failed: the monitor crashed: the schedule's process was killed by signal 6 \(SIGABRT\), in end_synch"),
    ("an end_synch that locks twice",
     [("void end_synch(void)\n{", "void end_synch(void)\n{\n    pthread_mutex_lock(&monitor_mutex);\n"
                                   "    pthread_mutex_lock(&monitor_mutex);")], "",
     ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"], 1,
     r"failed: end_synch takes monitor_mutex, which it already holds"),
    ("a get that waits by spinning on the lock",
     [(GET_WAIT, "    while (count == 0) {\n        pthread_mutex_unlock(&monitor_mutex);\n"
                 "        pthread_mutex_lock(&monitor_mutex);\n    }")], "",
     ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"], 1,
     r"failed: consumer 0 can go round the same loop for ever .* while producer 0, which could let it go on, "
     r"never runs: a busy wait"),
    ("a put that changes the count and calls simulate_put without the lock",
     [("    ++count;\n    simulate_put(producer_id);",
       "    pthread_mutex_unlock(&monitor_mutex);\n    ++count;\n    simulate_put(producer_id);\n"
       "    pthread_mutex_lock(&monitor_mutex);")], "", ["--producers", "1", "--consumers", "1"], 1,
     r"failed: producer 0's simulate_put runs without a lock held"),
    ("helpers named like the C library's wait and signal",
     [("void init_synch(int32_t capacity)", "int wait(int *x) { return *x; }\nint signal(int x) { return x; }\n"
                                           "void init_synch(int32_t capacity)")], "", ["--items", "2"], 0,
     r"\n" + PROVED + "$"),
    ("a static destructor that calls _exit(0), in a monitor that fails",
     [("void init_synch(int32_t capacity)", "struct Quit {\n    ~Quit() { _exit(0); }\n} quit;\n"
                                           "void init_synch(int32_t capacity)"),
      ("    while (count >= buffer_size_save) {", "    if (count >= buffer_size_save) {")], "#include <unistd.h>\n",
     ["--producers", "1", "--consumers", "1", "--capacity", "1"], 1,
     r"failed: the count went to 2 in a buffer of capacity 1"),
    ("a static initialiser that ends the process before any verdict",
     [("void init_synch(int32_t capacity)", "static int quit_early = (_exit(0), 0);\nvoid init_synch(int32_t capacity)")],
     "#include <unistd.h>\n", ["--producers", "1", "--consumers", "1", "--items", "1"], 1,
     r"failed: the monitor crashed: the schedule's process exited with status 0 without its record's end: the "
     r"monitor ended it\nat the start, before any step"),
    ("a get that forks", [("    --count;", "    if (fork() == 0) {\n        for (;;) {\n        }\n    }\n    --count;")],
     "#include <unistd.h>\n", ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"], 2,
     r"consumer 0 calls fork, which the explorer does not control"),
    ("signals only when a thread of the other side is counted as waiting",
     [("pthread_cond_t not_empty;       // consumers wait here while count == 0",
       "pthread_cond_t not_empty;\nint producers_waiting;\nint consumers_waiting;"),
      ("        pthread_cond_wait(&not_full, &monitor_mutex);",
       "        ++producers_waiting;\n        pthread_cond_wait(&not_full, &monitor_mutex);\n        --producers_waiting;"),
      ("        pthread_cond_wait(&not_empty, &monitor_mutex);",
       "        ++consumers_waiting;\n        pthread_cond_wait(&not_empty, &monitor_mutex);\n        --consumers_waiting;"),
      (PUT_END, "    simulate_put(producer_id);\n    if (consumers_waiting > 0) {\n"
                "        pthread_cond_signal(&not_empty);\n    }\n    pthread_mutex_unlock(&monitor_mutex);"),
      (GET_END, "    simulate_get(consumer_id);\n    if (producers_waiting > 0) {\n"
                "        pthread_cond_signal(&not_full);\n    }\n    pthread_mutex_unlock(&monitor_mutex);")],
     "", ["--items", "2"], 0, PROVED + r".*departs: producer 0's put "
                              r"gives up the monitor without signalling"),
]

# ring_monitor.c with one line changed: what the change is, and the words
# that must name the fault, in the monitor's own names.
RING_FAULTS = [
    ("the get signals its own side", "pthread_cond_signal(&room);  /* ROOM_SIGNAL */", "pthread_cond_signal(&items);",
     r"failed: deadlock: producer 0 waits on room", 1),
    ("the get's signal dropped", "pthread_cond_signal(&room);  /* ROOM_SIGNAL */", "",
     r"failed: deadlock: producer 0 waits on room", 1),
    ("a sleep inside the monitor", "ring.held -= 1;", "ring.held -= 1; usleep(1);",
     r"consumer 0 calls usleep, which the explorer does not control", 2),
    ("a timed wait", "pthread_cond_wait(&items, &lock);",
     "{ struct timespec t = {0, 0}; pthread_cond_timedwait(&items, &lock, &t); }",
     r"calls pthread_cond_timedwait, which the explorer does not control", 2),
    ("a semaphore", "ring.held += 1;", "ring.held += 1; sem_wait(&gate);",
     r"producer 0 calls sem_wait, which the explorer does not control", 2),
]


def explore(*arguments, env=None, cwd=None, timeout=TIMEOUT):
    return subprocess.run([EXPLORE, *arguments], capture_output=True, text=True, timeout=timeout, env=env, cwd=cwd)


class Case(InTemporaryDirectory):
    """Every run gets a TMPDIR of its own, which must be empty again after."""

    def setUp(self):
        super().setUp()
        self.tmp = self.dir / "tmp"
        self.tmp.mkdir()
        self.env = dict(os.environ, TMPDIR=str(self.tmp))

    def run_explore(self, *arguments, timeout=TIMEOUT):
        """The run, its output without the sandbox's last line (about the
        machine, which tests/explore/sandbox_check.py checks), which every
        run that reached the explorer ends with."""
        done = explore(*arguments, env=self.env, cwd=self.dir, timeout=timeout)
        self.assertEqual([], list(self.tmp.iterdir()), "the scratch directory is left behind")
        lines = done.stdout.splitlines(keepends=True)
        if lines and lines[-1].startswith("sandbox: "):
            self.assertRegex(lines[-1], r"^sandbox: (off \(--no-sandbox\)|.*memory 4 GiB, cpu 600 s.*)\n$")
            done.stdout = "".join(lines[:-1])
        return done

    def edited(self, text, edits):
        """`text` with each (find, replace) of `edits` made, each find once in it."""
        for find, replace in edits:
            self.assertEqual(1, text.count(find), find)
            text = text.replace(find, replace)
        return text

    def ring(self, find=None, replace=None, name="ring.c", edits=()):
        text = (Path(SOURCE) / "tests/explore/ring_monitor.c").read_text()
        text = self.edited(text, ([(find, replace)] if find is not None else []) + list(edits))
        text = text.replace("#include <pthread.h>",
                            "#include <pthread.h>\n#include <semaphore.h>\n#include <time.h>\n#include <unistd.h>\n"
                            "static sem_t gate;")
        path = self.dir / name
        path.write_text(text)
        return path


class Verdicts(Case):
    def test_the_shipped_monitor_is_proved(self):
        done = self.run_explore(*RANGE_PROVED, str(Path(SOURCE) / "pellmar.cpp"))
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(PROVED_IN_RANGE, lines[-1])
        configurations = [line for line in lines if re.match(r"^\d+ producers?, \d+ consumers?, capacity", line)]
        self.assertEqual(4, len(configurations), done.stdout)
        for line in configurations:
            self.assertRegex(line, r": \d+ schedules?, \d+ states?, \d+\.\d s, complete$")
        self.assertEqual("", done.stderr)

    def test_the_search_is_complete_to_the_schedule(self):
        # The schedules and states of the shipped monitor's search, pinned:
        # a search that stops early, or prunes a state it should not, or
        # keeps apart states that are the same, changes them.
        done = self.run_explore(*RANGE_PROVED, str(Path(SOURCE) / "pellmar.cpp"))
        counts = re.findall(r"^(\d+ producers?, \d+ consumers?, capacity \d+, \d+ items?): (\d+) schedules?, "
                            r"(\d+) states?, ", done.stdout, re.M)
        self.assertEqual(PINNED_COUNTS, [(configuration, int(schedules), int(states))
                                         for configuration, schedules, states in counts], done.stdout)

    def test_the_default_range_reaches_three_of_each_and_capacity_plus_two_items(self):
        done = self.run_explore(str(Path(SOURCE) / "pellmar.cpp"))
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        explored = re.findall(r"^(\d+) producers?, (\d+) consumers?, capacity (\d+), (\d+) items?: \d+ schedules?, "
                              r"\d+ states?, \d+\.\d s, complete$", done.stdout, re.M)
        # Up to four threads to capacity + 2 items, five and six to 1.
        for reached in [("2", "1", "3", "5"), ("3", "1", "1", "3"), ("1", "3", "3", "5"), ("2", "2", "3", "5"),
                        ("3", "2", "3", "1"), ("3", "3", "3", "1")]:
            self.assertIn(reached, explored)
        for beyond in [("2", "2", "3", "6"), ("3", "2", "1", "2"), ("3", "3", "1", "2")]:
            self.assertNotIn(beyond, explored)
        self.assertEqual(81, len(explored), done.stdout)
        self.assertEqual("proved for every schedule of 81 configurations: 1 to 3 producers, 1 to 3 consumers, "
                         "capacity 1 to 3, 1 to capacity + 2 items (1 with five threads or more); none larger was "
                         "explored", done.stdout.splitlines()[-1])

    def test_every_variant_is_judged_by_what_it_does(self):
        for variant, (status, words) in VARIANT_FINDINGS.items():
            with self.subTest(variant=variant):
                done = self.run_explore(*SMALL_RANGE, str(Path(VARIANTS) / f"{variant}.cpp"))
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                self.assertRegex(done.stdout, r"\n" + words)
                self.assertNotRegex(done.stdout, r"\bI[1-9]\b|p_claim|abstraction")
                steps = steps_of(done.stdout)
                self.assertTrue(steps, done.stdout)
                self.assertEqual(1, steps[0].number)
                self.assertEqual("breaks the rule" if status == 1 else "departs here", steps[-1].mark, steps[-1])
                if status == 0:
                    self.assertRegex(done.stdout, PROVED + re.escape("works, but departs from pellmar's discipline "
                                                                     "(not a fault; --discipline makes it one):"))

    def test_with_discipline_a_departure_fails(self):
        done = self.run_explore("--discipline", *RANGE_PROVED, str(Path(VARIANTS) / "put_broadcasts.cpp"))
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"\nfailed: producer 0 broadcasts on not_empty: pellmar's put and get signal "
                                      r"once, never broadcast\n")
        shipped = self.run_explore("--discipline", *RANGE_PROVED, str(Path(SOURCE) / "pellmar.cpp"))
        self.assertEqual(0, shipped.returncode, shipped.stdout + shipped.stderr)
        self.assertNotIn("departs", shipped.stdout)

    def test_a_users_monitor_is_judged_by_what_it_does(self):
        base = (Path(SOURCE) / "pellmar.cpp").read_text()
        for what, edits, first_lines, options, status, words in USER_MONITORS:
            with self.subTest(what):
                text = self.edited(base, edits)
                monitor = self.dir / "mine.cpp"
                monitor.write_text(first_lines + text)
                done = self.run_explore(*options, str(monitor))
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                self.assertRegex(done.stdout + done.stderr, re.compile(words, re.S))
                self.assertNotRegex(done.stdout, r"\bI[1-9]\b|p_claim")

    def test_a_correct_monitor_in_c_is_proved(self):
        done = self.run_explore(*RANGE_PROVED, str(self.ring()))
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertEqual(PROVED_IN_RANGE, done.stdout.splitlines()[-1])

    def test_a_monitor_in_c_is_judged_in_its_own_names(self):
        for what, find, replace, rule, status in RING_FAULTS:
            with self.subTest(what):
                done = self.run_explore(*SMALL_RANGE, str(self.ring(find, replace)))
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                self.assertRegex(done.stdout + done.stderr, rule)
                # A call the explorer cannot follow is no failure of the
                # monitor's: its configuration's line says so.
                ending = "refused" if status == 2 else "failed"
                self.assertRegex(done.stdout, rf"(?m)^\d+ producers?, .*, {ending}$")

    def test_a_busy_wait_is_said_in_those_words(self):
        busy = self.ring("pthread_cond_wait(&room, &lock);",
                         "pthread_mutex_unlock(&lock); pthread_mutex_lock(&lock);")
        done = self.run_explore("--producers", "1", "--consumers", "1", str(busy))
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"failed: producer 0 can go round the same loop for ever \(events \d+ to \d+\) "
                                      r"without waiting, taking and releasing its locks, while consumer 0, which "
                                      r"could let it go on, never runs: a busy wait")

    def test_parallel_gives_the_same_verdict_and_failure(self):
        # Side by side the processes meet the states in another order, which
        # can change how many are told apart; never what is shown.
        busy = self.ring("pthread_cond_wait(&room, &lock);",
                         "pthread_mutex_unlock(&lock); pthread_mutex_lock(&lock);")
        cases = [(SMALL_RANGE, Path(VARIANTS) / "put_signals_not_full.cpp"),
                 (SMALL_RANGE, Path(VARIANTS) / "get_drops_signal.cpp"),
                 (["--producers", "1", "--consumers", "1"], busy),
                 (RANGE_PROVED, Path(SOURCE) / "pellmar.cpp")]
        without_counts = re.compile(r": \d+ schedules?, \d+ states?, \d+\.\d s,")
        for options, monitor in cases:
            with self.subTest(monitor=monitor.name):
                one = self.run_explore(*options, str(monitor))
                side = self.run_explore("--parallel", *options, str(monitor))
                self.assertEqual(one.returncode, side.returncode, side.stdout + side.stderr)
                self.assertEqual(without_counts.sub(":", one.stdout), without_counts.sub(":", side.stdout))

    def test_a_std_condition_variable_monitor_is_explored_as_the_pthread_calls_are(self):
        monitor = str(Path(SOURCE) / "tests/explore/std_monitor.cpp")
        done = self.run_explore(*RANGE_PROVED, monitor)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertEqual(PROVED_IN_RANGE, done.stdout.splitlines()[-1])
        # Its mistakes are seen too: notify_one dropped from the get.
        broken = self.dir / "std_broken.cpp"
        text = Path(monitor).read_text()
        self.assertEqual(1, text.count("room.notify_one();"))
        broken.write_text(text.replace("room.notify_one();", ""))
        done = self.run_explore(*RANGE_PROVED, str(broken))
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"failed: deadlock: producer 0 waits on room")

    def test_a_monitor_as_object_code_is_no_proof(self):
        source = self.ring()
        subprocess.run(["cc", "-I", str(Path(SOURCE)), "-c", str(source), "-o", str(self.dir / "ring.o")],
                       check=True, timeout=TIMEOUT)
        done = self.run_explore(*RANGE_PROVED, str(self.dir / "ring.o"))
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertRegex(done.stdout.splitlines()[-1], r"^no failure in any schedule of these configurations, but "
                                                       r"no proof: ring\.o came as object code, so its data races "
                                                       r"were not looked for")


class Random(Case):
    """--random: schedules chosen by priorities, for a fault that needs more
    threads than the exhaustive range has."""
    THREE_PRODUCERS = ["--producers", "3", "--consumers", "1", "--capacity", "1"]

    def three_waiting(self):
        """ring_monitor.c whose get forgets its signal when three producers
        wait at once, and only then."""
        text = (Path(SOURCE) / "tests/explore/ring_monitor.c").read_text()
        for find, replace in [
                ("static pthread_mutex_t claims;", "static pthread_mutex_t claims;\nstatic int waiting_producers;"),
                ("        pthread_cond_wait(&room, &lock);",
                 "        waiting_producers += 1;\n        pthread_cond_wait(&room, &lock);\n"
                 "        waiting_producers -= 1;"),
                ("    pthread_cond_signal(&room);  /* ROOM_SIGNAL */",
                 "    if (waiting_producers < 3) {\n        pthread_cond_signal(&room);\n    }")]:
            self.assertEqual(1, text.count(find), find)
            text = text.replace(find, replace)
        path = self.dir / "three.c"
        path.write_text(text)
        return path

    def test_a_fault_of_three_producers_is_missed_by_the_range_and_found_at_random(self):
        monitor = str(self.three_waiting())
        # Every schedule of up to two producers, where two can wait at once
        # (the range of two of each and capacity 2, with its consumers cut
        # to one for time).
        exhaustive = self.run_explore("--producers", "2", "--consumers", "1", "--capacity", "2", monitor)
        self.assertEqual(0, exhaustive.returncode, exhaustive.stdout + exhaustive.stderr)
        self.assertEqual("proved for every schedule of 14 configurations: 1 to 2 producers, 1 consumer, capacity 1 to "
                         "2, 1 to capacity + 2 items; none larger was explored", exhaustive.stdout.splitlines()[-1])
        found = self.run_explore(*self.THREE_PRODUCERS, "--random", "200", "--seed", "1", monitor)
        self.assertEqual(1, found.returncode, found.stdout + found.stderr)
        self.assertRegex(found.stdout, r"^3 producers, 1 consumer, capacity 1, 5 items: 200 random schedules by "
                                       r"priorities \(PCT, depth 3\), seed 1\n")
        self.assertIn("failed: deadlock: producer 0 waits on room, producer 1 waits on room, producer 2 waits on "
                      "room and consumer 0 waits on items, with the buffer empty, and every thread is blocked",
                      found.stdout)
        waits = re.findall(r"^ +\d+\. producer (\d) waits on room", found.stdout, re.M)
        self.assertEqual(["0", "1", "2"], sorted(set(waits)), "three producers wait at once")
        again = self.run_explore(*self.THREE_PRODUCERS, "--random", "200", "--seed", "1", monitor)
        self.assertEqual(found.stdout, again.stdout, "the seed gives the same schedules")

    def test_without_a_failure_the_bound_and_the_seed_are_said(self):
        done = self.run_explore(*self.THREE_PRODUCERS, "--random", "20", str(self.ring()))
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        seed = re.search(r"20 random schedules by priorities \(PCT, depth 3\), seed (\d+)$", done.stdout, re.M)
        self.assertIsNotNone(seed, done.stdout)
        self.assertRegex(done.stdout, r"20 random schedules, none failed: each finds a fault of depth 3 with a "
                                      r"probability of at least 1/\(n\*k\^\(d-1\)\) = 1/\(4\*\d+\^2\)")
        self.assertEqual("no failure in the schedules explored", done.stdout.splitlines()[-1])

    def test_bad_random_options_are_refused(self):
        for arguments, words in [(["--random", "0"], "--random must be a whole number from 1"),
                                 (["--random", "x"], "--random must be a whole number from 1"),
                                 (["--random", "5", "--seed", "-3"], "--seed must be a whole number"),
                                 (["--random", "5", "--seed", "1" * 20], "--seed must be a whole number"),
                                 (["--seed", "3"], "give --random N too"),
                                 (["--random"], "--random must be a whole number")]:
            with self.subTest(arguments=arguments):
                done = self.run_explore(*arguments, str(self.ring()))
                self.assertEqual(2, done.returncode, done.stdout)
                self.assertIn(words, done.stderr)


class Pictures(Case):
    def caught(self, variant, *options):
        return self.run_explore(*RANGE_PROVED, *options, str(Path(VARIANTS) / f"{variant}.cpp"))

    def test_the_trace_ends_at_the_breaking_step_and_check_rejects_it_there(self):
        done = self.caught("put_waits_once", "--trace", "run.txt")
        self.assertEqual(1, done.returncode, done.stderr)
        lines = (self.dir / "run.txt").read_text().splitlines()
        steps = {step.number: step.words for step in steps_of(done.stdout)}
        for line in lines:
            time, event = re.match(r"^at time (\d+) (.*)$", line).groups()
            self.assertEqual(steps[int(time)], event, "the time is the step's number")
        last_step = max(steps)
        self.assertEqual(f"at time {last_step} producer 0 adding item, count now 2", lines[-1])
        self.assertIn("pellmar-trace check 1 1 1 2 1 1 rejects it there", done.stdout)
        check = subprocess.run([PELLMAR_TRACE, "check", "1", "1", "1", "2", "1", "1", str(self.dir / "run.txt")],
                               capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(1, check.returncode)
        self.assertTrue((check.stdout + check.stderr).startswith(f"line {len(lines)}: count 2 above capacity 1"),
                        check.stdout + check.stderr)

    def test_what_the_trace_cannot_show_is_said(self):
        for variant, words in [("put_signals_not_full", "a deadlock"), ("get_drops_signal", "a deadlock"),
                               ("claim_unlocked", "a data race")]:
            with self.subTest(variant):
                done = self.caught(variant, "--trace", "run.txt")
                self.assertEqual(1, done.returncode, done.stderr)
                self.assertIn("trace: the four line formats cannot show " + words, done.stdout)
                check = subprocess.run([PELLMAR_TRACE, "check", "--partial", str(self.dir / "run.txt")],
                                       capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(0, check.returncode, check.stderr)

    def test_the_picture_has_a_lane_a_thread_a_column_a_step_and_the_break_marked(self):
        done = self.caught("put_waits_once", "--plot", "steps.svg")
        self.assertEqual(1, done.returncode, done.stderr)
        root = ElementTree.parse(self.dir / "steps.svg").getroot()
        texts = {}
        for text in root.iter(SVG + "text"):
            texts.setdefault(text.get("class") or text.get("id"), []).append("".join(text.itertext()))
        steps = steps_of(done.stdout)
        self.assertEqual(["producer 0", "consumer 0"], texts["lane"])
        self.assertEqual([str(n) for n in range(1, len(steps) + 1)], texts["step"])
        self.assertEqual([step.words.split(" ", 2)[2] for step in steps], texts["what"])
        self.assertEqual([re.sub(r"^[^ ]*/", "", step.place or "") for step in steps], texts["where"],
                         "each step's place in the user's code, its file by its name alone")
        self.assertEqual("2", texts["count"][-1])
        self.assertEqual(["the count went to 2 in a buffer of capacity 1"], texts["rule"])
        self.assertEqual(1, len([r for r in root.iter(SVG + "rect") if r.get("class") == "breaking"]))

    def test_chromium_draws_the_picture_with_the_breaking_step(self):
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if not browser:
            if os.environ.get("PELLMAR_REQUIRE_VIEWER") == "1":
                self.fail("no chromium on PATH")
            self.skipTest("no chromium on PATH")
        self.assertEqual(1, self.caught("put_waits_once", "--plot", "steps.svg").returncode)
        shot = self.dir / "shot.png"
        sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
        subprocess.run([browser, "--headless", *sandbox, "--disable-gpu", "--hide-scrollbars",
                        f"--user-data-dir={self.dir / 'profile'}", "--window-size=800,600",
                        f"--screenshot={shot}", (self.dir / "steps.svg").as_uri()], capture_output=True,
                       timeout=TIMEOUT)
        width, height, pixels = read_png(shot)
        self.assertEqual((800, 600), (width, height))
        breaking = sum(1 for r, g, b in pixels
                       if abs(r - BREAKING[0]) + abs(g - BREAKING[1]) + abs(b - BREAKING[2]) < 40)
        self.assertGreater(breaking, 200, "the breaking step's frame is drawn")
        self.assertLess(sum(1 for pixel in pixels if pixel == (255, 255, 255)), 0.97 * width * height)

    def test_outputs_that_are_inputs_are_refused(self):
        monitor = self.ring()
        for options in [["--trace", str(monitor)], ["--plot", "ring.c"], ["--trace", "a", "--plot", "a"]]:
            with self.subTest(options):
                done = self.run_explore(*options, str(monitor))
                self.assertEqual(2, done.returncode)
                self.assertRegex(done.stderr, r"is a monitor file|name the same file")
        self.assertEqual((Path(SOURCE) / "tests/explore/ring_monitor.c").read_text().count("while"),
                         monitor.read_text().count("while"))


class Building(Case):
    def test_a_compile_error_is_passed_through_with_status_2(self):
        broken = self.dir / "broken.c"
        broken.write_text('#include "pellmar.h"\nvoid init_synch(int32_t capacity) { capacity = ; }\n')
        done = self.run_explore(str(broken))
        self.assertEqual(2, done.returncode)
        self.assertRegex(done.stderr, r"broken\.c:2:\d+: error")
        self.assertRegex(done.stderr, r"pellmar-explore: could not compile .*broken\.c .*: expected a monitor that "
                                      r"defines init_synch")

    def test_the_compilers_and_flags_come_from_the_environment(self):
        env = dict(self.env, CC="cc", CFLAGS="-DRING_FLAG_MISSING -Werror=implicit-function-declaration")
        flagged = self.ring("ring.held += 1;", "ring.held += 1;\n#ifdef RING_FLAG_MISSING\nundeclared();\n#endif")
        done = explore(str(flagged), env=env, cwd=self.dir)
        self.assertEqual(2, done.returncode)
        self.assertIn("undeclared", done.stderr)
        done = explore(str(flagged), env=dict(self.env, CC="no-such-compiler-here"), cwd=self.dir)
        self.assertEqual(2, done.returncode)
        self.assertIn("cannot run no-such-compiler-here: No such file or directory", done.stderr)

    def test_a_missing_operation_is_a_link_error_with_status_2(self):
        text = self.ring().read_text()
        cut = text[:text.index("bool atomic_increment")]
        (self.dir / "ring.c").write_text(cut)
        done = self.run_explore(str(self.dir / "ring.c"))
        self.assertEqual(2, done.returncode)
        self.assertIn("atomic_increment", done.stderr)
        self.assertIn("could not link the monitor with the explorer", done.stderr)

    def test_a_clash_with_the_explorers_names_is_named(self):
        for name, code in [("simulate_put", "void simulate_put(int32_t id) { (void)id; }"),
                           ("simulate_get", "void simulate_get(int32_t id) { (void)id; }"),
                           ("main", "int main(void) { return 0; }")]:
            with self.subTest(name):
                extra = self.dir / "extra.c"
                extra.write_text('#include "pellmar.h"\n' + code + "\n")
                done = self.run_explore(str(self.ring()), str(extra))
                self.assertEqual(2, done.returncode)
                self.assertIn(f"extra.c defines {name}, which pellmar-explore defines itself", done.stderr)

    def test_objects_and_archives_are_taken_as_they_are(self):
        source = self.ring()
        subprocess.run(["cc", "-I", str(Path(SOURCE)), "-c", str(source), "-o", str(self.dir / "ring.o")],
                       check=True, timeout=TIMEOUT)
        subprocess.run(["ar", "rcs", str(self.dir / "libring.a"), str(self.dir / "ring.o")], check=True,
                       timeout=TIMEOUT)
        for monitor in ["ring.o", "libring.a"]:
            with self.subTest(monitor):
                done = self.run_explore(*RANGE_PROVED, str(self.dir / monitor))
                self.assertEqual(0, done.returncode, done.stdout + done.stderr)

    def test_the_users_files_are_left_as_they_were(self):
        source = self.ring()
        before = source.read_bytes()
        self.run_explore(*RANGE_PROVED, str(source))
        self.assertEqual(before, source.read_bytes())
        self.assertEqual(sorted(["ring.c", "tmp"]), sorted(path.name for path in self.dir.iterdir()))


class CommandLine(Case):
    def test_bad_command_lines_have_status_2_and_say_why(self):
        (self.dir / "notes.txt").write_text("")
        (self.dir / "folder.c").mkdir()
        cases = [
            ([], "no MONITOR file"),
            (["--items"], "--items needs a number"),
            (["--items", "0", "x.c"], "--items must be a whole number from 1 to 16, not '0'"),
            (["--capacity", "17", "x.c"], "--capacity must be a whole number from 1 to 16"),
            (["--producers", "5", "--consumers", "5", "x.c"], "at most 8 threads"),
            (["--frobnicate", "x.c"], "unknown option --frobnicate"),
            (["notes.txt"], "notes.txt: not a .c, .cpp, .o or .a file"),
            (["missing.c"], "cannot read missing.c: No such file or directory"),
            (["folder.c"], "folder.c: not a regular file"),
        ]
        for arguments, words in cases:
            with self.subTest(arguments=arguments):
                done = self.run_explore(*arguments)
                self.assertEqual(2, done.returncode)
                self.assertIn(words, done.stderr)
                self.assertEqual("", done.stdout)

    def test_help_and_version(self):
        done = self.run_explore("--help")
        self.assertEqual(0, done.returncode)
        self.assertIn("usage: pellmar-explore", done.stdout)
        # Every option of the usage has a line that says what it does, and
        # the help says how the range is chosen.
        usage, _, rest = done.stdout.partition("\n\n")
        options = set(re.findall(r"(?<![\w-])--[a-z-]+", usage))
        self.assertGreaterEqual(len(options), 8, usage)
        described = {line.split()[0] for line in rest.splitlines() if line.startswith("  --")}
        self.assertEqual(options, described)
        self.assertIn("The range: every configuration of 1 to --producers producers", rest)
        done = self.run_explore("--version")
        self.assertEqual(0, done.returncode)
        self.assertRegex(done.stdout, r"^pellmar-explore \d+\.\d+\.\d+\n$")

    def test_the_help_of_both_tools_opens_the_manual_of_the_build_tree(self):
        # In the build tree "man PAGE" finds nothing: the help names the
        # build tree's copy of the page, which is the source's.
        for program, page in ((EXPLORE, "pellmar-explore.1"), (PELLMAR_TRACE, "pellmar-trace.1")):
            with self.subTest(program=page):
                done = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(0, done.returncode)
                last = done.stdout.splitlines()[-1]
                found = re.fullmatch(r"man -l (/\S+) has the rest\.", last)
                self.assertIsNotNone(found, last)
                self.assertEqual(Path(found.group(1)).name, page)
                self.assertEqual(Path(found.group(1)).read_text(), (Path(SOURCE) / "man" / page).read_text())


class Signals(Case):
    def test_a_stop_signal_ends_the_run_and_removes_the_scratch_directory(self):
        for stop in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
            with self.subTest(signal=stop.name):
                process = subprocess.Popen([EXPLORE, "--items", "4", str(Path(SOURCE) / "pellmar.cpp")],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
                first = process.stdout.readline()  # the explorer runs: the monitor is built
                self.assertRegex(first, r"^1 producer, 1 consumer, capacity 1, 1 item: ")
                process.send_signal(stop)
                process.communicate(timeout=TIMEOUT)
                self.assertEqual(-stop, process.returncode)
                wait_until("the scratch directory to go", lambda: not list(self.tmp.iterdir()), timeout=60)


def main():
    global EXPLORE, SOURCE, VARIANTS, PELLMAR_TRACE
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    EXPLORE, SOURCE, VARIANTS, PELLMAR_TRACE = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[5:]])


if __name__ == "__main__":
    main()
