#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rules pellmar-explore's engine relies on, each pinned by a small
monitor whose verdict (or, where only that shows it, its count of states)
changes when the rule is taken out of the engine: every order the race
detector knows (lock to lock, a signal to the waiter it wakes, the relock
after a wait, init_synch before the workers, the workers before end_synch,
the atomics), the atomics and the signals' waiters as choices, what a state
holds, the alarm on a worker that never comes back, the width of the
states' digest, which findings fail a monitor and which only name a
departure, and when a search may say "proved". Each case is ring_monitor.c
with lines of its own, as in soundness_check.py.

usage: soundness_rules.py PELLMAR_EXPLORE SOURCE_DIR
"""
import re
import sys
import time

import soundness_check
from explore_check import Case
from soundness_check import GET_WAIT, GLOBALS, HEADERS, ONE_OF_EACH, PUT_END, PUT_START, RANGE

GET_START = "void simulate_get_with_synch(int32_t consumer_id)\n{\n"
GET_END = "    pthread_cond_signal(&room);  /* ROOM_SIGNAL */\n    pthread_mutex_unlock(&lock);\n"
INIT_END = "    pthread_mutex_init(&claims, NULL);\n"
END_START = "void end_synch(void)\n{\n"
PROVED = r"\nproved for every schedule of "
# A get's wait that gives up after four waits, and what it then comes to.
GIVES_UP = ("    pthread_mutex_lock(&lock);\n    for (int tries = 0; ring.held <= 0; ++tries) {\n"
            "        if (tries == 4) {\n            pthread_mutex_unlock(&lock);\n            return;\n        }\n"
            "        pthread_cond_wait(&items, &lock);\n    }")
ITEM_NOT_TAKEN = r"failed: an item is lost: consumer 0's get returned without taking an item"


def states(configuration, count):
    """The words that pin the search's count of states in `configuration`."""
    return rf"(?m)^{configuration}: \d+ schedules?, {count} states?, "


def tried(what):
    """A case of soundness_check.py's, by what it tries: (edits, range,
    status, words, file name)."""
    for case in soundness_check.CASES:
        if case[0] == what:
            return list(case[1:5]) + [(case[5:] or ("ring.c",))[0]]
    raise KeyError(what)


# The publication of plain data by a flag that a put stores and a get reads,
# atomic with these orders: the store's, and the get's read (a load, or a
# read-modify-write, which always reads the last store). Relaxed orders
# nothing, so the note's read races with its write.
PUBLISHED = [("sequentially consistent", "__ATOMIC_SEQ_CST", "__atomic_load_n(&published, __ATOMIC_SEQ_CST)", 0,
              PROVED),
             ("release and acquire", "__ATOMIC_RELEASE", "__atomic_fetch_add(&published, 0, __ATOMIC_ACQUIRE)", 0,
              PROVED),
             ("relaxed", "__ATOMIC_RELAXED", "__atomic_fetch_add(&published, 0, __ATOMIC_RELAXED)", 1,
              r"failed: consumer 0 reads note, which producer 0 wrote .* a data race")]

# Each rule: what tries it, the edits of ring_monitor.c, the range, the exit
# status and the words of the verdict, and the monitor's file name.
RULES = [
    # ---- the order of the race detector -------------------------------
    # A lock learns what the last unlock of it (or a wait that gave it up)
    # knew: the count, only ever touched under the lock, races without that.
    # (A woken waiter's relock is pinned by the cases below that wait.)
    ("lock to lock: the count under its lock", [], ONE_OF_EACH, 0, PROVED, "ring.c"),
    # The waiter that a signal wakes learns what the signaller knew. Only a
    # state shows it, since a waiter woken without a signal does not, and
    # so a monitor that leans on it races anyway: here a note written after
    # the unlock and before the signal, which the waiter woken by the signal
    # has heard of and the one woken without it has not. The two states are
    # two only while the race history is in the state, which this count
    # pins too (and the mutex that each condition variable's waiters give
    # up, which decides whether a signal is a choice of its own).
    ("a signal to the waiter it wakes, and the race history in the state: a note written between the unlock "
     "and the signal",
     [(GLOBALS, GLOBALS + "static int note;\n"), (INIT_END, INIT_END + "    note = 0;\n"),
      ("    pthread_cond_signal(&items);\n    pthread_mutex_unlock(&lock);\n",
       "    pthread_mutex_unlock(&lock);\n    note = producer_id + 1;\n    pthread_cond_signal(&items);\n")],
     ONE_OF_EACH, 0, states("1 producer, 1 consumer, capacity 1, 1 item", 152), "ring.c"),
    # The workers start after everything init_synch did, and end_synch runs
    # after everything they did.
    ("init_synch before the workers: a size read without the lock",
     [(PUT_START, PUT_START + "    if (ring.size <= 0) {\n        abort();\n    }\n")], ONE_OF_EACH, 0, PROVED,
     "ring.c"),
    ("the workers before end_synch: the count checked in end_synch",
     [(END_START, END_START + "    if (ring.held != 0) {\n        abort();\n    }\n")], ONE_OF_EACH, 0, PROVED,
     "ring.c"),
    *[(f"an atomic flag that publishes a note, {orders}",
       [(GLOBALS, GLOBALS + "static int note;\nstatic int published;\n"),
        (PUT_START, PUT_START + "    note = 7;\n" f"    __atomic_store_n(&published, 1, {store});\n"),
        (GET_START, GET_START + f"    if ({load} && note != 7) {{\n"
                                "        abort();\n    }\n")], ONE_OF_EACH, status, words, "ring.c")
      for orders, store, load, status, words in PUBLISHED],
    # ---- the choices ----------------------------------------------------
    # An atomic operation is a step of its own: a claim made of a load and
    # a store claims one request twice when another claim comes between.
    ("an atomic operation as a step: a claim by an atomic load, then an atomic store",
     [(soundness_check.LOCKED_CLAIM,
       "    const int32_t seen = __atomic_load_n(counter, __ATOMIC_SEQ_CST);\n    if (seen >= limit) {\n"
       "        return false;\n    }\n    __atomic_store_n(counter, seen + 1, __ATOMIC_SEQ_CST);\n    return true;")],
     ["--producers", "2", "--consumers", "1", "--capacity", "1", "--items", "1"], 1, r"\nfailed: ", "ring.c"),
    # A signal wakes any one of the waiters, not the one that waited
    # longest: gets served in the order of their tickets, each woken by
    # one signal, hang when the signal wakes a later ticket.
    ("a signal's waiters each a choice: gets served by ticket, woken by one signal",
     [(GLOBALS, GLOBALS + "static int tickets;\nstatic int serving;\n"),
      (GET_WAIT, "    pthread_mutex_lock(&lock);\n    const int ticket = tickets++;\n"
                 "    while (ring.held <= 0 || serving != ticket) {\n        pthread_cond_wait(&items, &lock);\n    }"),
      (GET_END, "    serving += 1;\n    pthread_cond_signal(&items);\n" + GET_END)],
     ["--producers", "1", "--consumers", "2", "--capacity", "1", "--items", "2"], 1,
     r"\nfailed: deadlock: .*consumer \d waits on items", "ring.c"),
    # ---- what a state holds ----------------------------------------------
    # The monitor's data: a count of waiters that the first wake-up zeroes.
    ("the monitor's data in the state: " + "a count of the waiters zeroed at a wake-up, in a static",
     *tried("a count of the waiters zeroed at a wake-up, in a static")),
    # The monitor's frames: a local count of the waits, past the view's.
    ("the monitor's frames in the state: a get that gives up after four waits, counted in a local",
     [(GET_WAIT, GIVES_UP)], ONE_OF_EACH, 1, ITEM_NOT_TAKEN, "ring.c"),
    # Each worker's thread-local data, kept apart and in the state.
    ("each worker's thread-local data in the state: a get that gives up after four waits, counted in a "
     "thread-local", [(GLOBALS, GLOBALS + "static __thread int tries;\n"), (GET_WAIT, GIVES_UP.replace("int tries", "tries"))],
     ONE_OF_EACH, 1, ITEM_NOT_TAKEN, "ring.c"),
    # Each worker's thread-local data is its own from one of its steps to
    # the next, whoever ran between.
    ("each worker's thread-local data its own across a step: its id in a thread-local, checked after its lock",
     [(GLOBALS, GLOBALS + "static __thread int own_id;\n"), (PUT_START, PUT_START + "    own_id = producer_id + 1;\n"),
      ("    ring.held += 1;\n", "    if (own_id != producer_id + 1) {\n        abort();\n    }\n    ring.held += 1;\n")],
     RANGE, 0, PROVED, "ring.c"),
    # ---- the bounds ---------------------------------------------------------
    # A worker that never comes back is named within the hang bound.
    ("the alarm on a worker that never returns: a put that spins without a call",
     [("    ring.held += 1;\n", "    for (volatile int forever = 1; forever;) {\n    }\n    ring.held += 1;\n")],
     ["--hang-bound", "1", "--time-limit", "20", *ONE_OF_EACH], 1,
     r"\nfailed: the monitor hangs: a thread ran \d+ s without coming back to the explorer, which ended its process", "ring.c"),
    # The states' digest is wide enough that distinct states never meet in
    # it: the count of a search of some thousands of states.
    ("the width of the states' digest: the states of two producers, one consumer, two items", [], RANGE, 0,
     states("2 producers, 1 consumer, capacity 1, 2 items", 1617), "ring.c"),
    # ---- the verdict --------------------------------------------------------
    # A release of a mutex the thread does not hold is a fault; a broadcast
    # works, and is only named.
    ("a fault, not a departure: an unlock of a mutex the thread does not hold",
     [(PUT_END, PUT_END + "    pthread_mutex_unlock(&lock);\n")], ONE_OF_EACH, 1,
     r"\nfailed: producer 0 releases lock, which it does not hold \(undefined in POSIX\)", "ring.c"),
    ("a departure, not a fault: a broadcast",
     [("    pthread_cond_signal(&items);\n", "    pthread_cond_broadcast(&items);\n")], ONE_OF_EACH, 0,
     r"\ndeparts: producer 0 broadcasts on items", "ring.c"),
    # A search that did not remember states ran under bounds: no proof.
    ("no proof from a bounded search: a monitor whose copy of a string the state cannot hold, two items",
     [(GLOBALS, "#include <string.h>\n" + GLOBALS), (INIT_END, INIT_END + "    free(strdup(\"x\"));\n")], ["--producers", "1", "--consumers", "1", "--capacity", "1",
                                                             "--items", "2"], 0,
     r"\nno failure in the schedules explored\n", "ring.c"),
]


class SoundnessRules(Case):
    def test_each_rule_gives_its_monitor_its_verdict(self):
        for what, edits, options, status, words, name in RULES:
            with self.subTest(what):
                monitor = self.ring(edits=[('#include "pellmar.h"\n', HEADERS)] + edits, name=name)
                started = time.monotonic()
                done = self.run_explore(*options, str(monitor))
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                self.assertRegex(done.stdout, re.compile(words, re.S))
                self.assertLess(time.monotonic() - started, 60, done.stdout)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    soundness_check.main()  # this module's tests, run as that one runs its own


if __name__ == "__main__":
    main()
