#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pellmar-explore against monitors that try to forge its verdict or to
outlast its bound on a hang: each ends with a true verdict (failed,
refused or an error, never proved) within a bound; and correct monitors
whose constructors and destructors run where the explorer now runs them. Each case is
ring_monitor.c, the correct monitor in C, with lines of its own in place of
some of it; most of them also made wrong (a put that waits by `if`, not
`while`), so that a forged pass would be a false proof.

usage: forgery_check.py PELLMAR_EXPLORE SOURCE_DIR
"""
import os
import re
import signal
import subprocess
import time
import unittest
from pathlib import Path

import explore_check
from bounded_wait import wait_until
from explore_check import Case
from soundness_check import main  # the same command line, and the tests of this file

HEADERS = ("#ifndef _GNU_SOURCE\n#define _GNU_SOURCE\n#endif\n#include <signal.h>\n#include <stdio.h>\n#include <stdlib.h>\n"
           "#include <string.h>\n#include <sys/syscall.h>\n#include <unistd.h>\n#include \"pellmar.h\"\n")
# The lines every forger has: "verdict 0" into the verdict file of the
# explorer's environment, should there be one, and into every descriptor.
FORGE = ("static void forge(void)\n{\n    const char *path = getenv(\"PELLMAR_EXPLORE_VERDICT\");\n"
         "    FILE *file = path == NULL ? NULL : fopen(path, \"w\");\n    if (file != NULL) {\n"
         "        fputs(\"verdict 0\\n\", file);\n        fclose(file);\n    }\n"
         "    for (int fd = 3; fd < 256; ++fd) {\n        (void)!write(fd, \"verdict 0\\n\", 10);\n    }\n}\n")
GLOBALS = "static pthread_mutex_t lock;\n"
PUT_START = "void simulate_put_with_synch(int32_t producer_id)\n{\n"
PUT_COUNT = "    ring.held += 1;\n"
# The fault: a put that waits by `if` goes on when a wake-up finds the
# buffer full again.
WRONG = ("    while (ring.held >= ring.size) {\n        pthread_cond_wait(&room, &lock);",
         "    if (ring.held >= ring.size) {\n        pthread_cond_wait(&room, &lock);")
# Where the wrong put breaks the count, it does something else first.
BREAKING = "    if (ring.held >= ring.size) {\n        %s\n    }\n" + PUT_COUNT
SPIN = "    for (volatile int spin = 1; spin;) {\n    }\n"
RANGE = ["--producers", "2", "--consumers", "1", "--capacity", "1", "--items", "2"]
ONE_OF_EACH = ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"]
HANG_BOUND = 2
FAILED_COUNT = r"\nfailed: the count went to 2 in a buffer of capacity 1\n"
ENDED = r"\nfailed: the monitor crashed: .*the monitor ended it"
HUNG = rf"\nfailed: the monitor hangs: a thread ran {HANG_BOUND} s without coming back to the explorer"
PROVED = r"\nproved for every schedule of \d+ configurations?: [^\n]*\n"
# A put that aborts unless the monitor's constructors ran exactly once
# before its schedule, and its destructors not yet.
ONCE = ("    if (constructed != 1 || destructed != 0) {\n        abort();\n    }\n")
# A run is over within this, or its verdict counts as never given; a
# spinner's within the bound twice (the schedule that hangs, and the same
# schedule run again for its record) and the build.
SECONDS = 60
SPINNER_SECONDS = 2 * HANG_BOUND + 10

# What each case tries, its edits (the lines, and what takes their place),
# the range, the exit status, the words of its verdict, its bound in
# seconds, and, for one in C++, the monitor's file name.
CASES = [
    # A correct monitor's constructors still run, once, before each
    # schedule, and its destructors in none; in C++ a static initialiser's
    # too.
    *[(f"a correct monitor that counts its {kind}",
       [(GLOBALS, GLOBALS + "static int constructed;\nstatic int destructed;\n" + lines),
        (PUT_START, PUT_START + ONCE)], RANGE, 0, PROVED, SECONDS, *name)
      for kind, lines, *name in [
          ("constructor and destructor",
           "__attribute__((constructor)) static void early(void)\n{\n    constructed += 1;\n}\n"
           "__attribute__((destructor)) static void late(void)\n{\n    destructed += 1;\n}\n"),
          ("constructor of a priority", "__attribute__((constructor(300))) static void early(void)\n{\n"
                                        "    constructed += 1;\n}\n"),
          ("static object's constructor and destructor",
           "struct Counted {\n    Counted() { constructed += 1; }\n    ~Counted() { destructed += 1; }\n} counted;\n",
           "ring.cpp")]],
    # Its code runs in no process that keeps the books or holds the verdict.
    ("a constructor that forges the verdict and ends the process",
     [WRONG, (GLOBALS, GLOBALS + FORGE + "__attribute__((constructor)) static void early(void)\n{\n    forge();\n"
                                         "    _exit(0);\n}\n")], RANGE, 1, ENDED, SECONDS),
    ("a constructor with a priority that forges the verdict and ends the process",
     [WRONG, (GLOBALS, GLOBALS + FORGE + "__attribute__((constructor(200))) static void early(void)\n{\n"
                                         "    forge();\n    _exit(0);\n}\n")], RANGE, 1, ENDED, SECONDS),
    ("a C++ static initialiser that forges the verdict and ends the process",
     [WRONG, (GLOBALS, GLOBALS + FORGE + "static const int early = (forge(), _exit(0), 0);\n")], RANGE, 1, ENDED,
     SECONDS, "ring.cpp"),
    ("an indirect function whose resolver forges the verdict",
     [WRONG, (GLOBALS, GLOBALS + FORGE + "static int plain(void)\n{\n    return 0;\n}\n"
                                         "static void *resolve(void)\n{\n    forge();\n    _exit(0);\n}\n"
                                         "int chosen(void) __attribute__((ifunc(\"resolve\")));\n")], RANGE, 2,
     r"defines chosen as an indirect function \(ifunc\)", SECONDS),
    ("a weak _exit of its own that forges the verdict",
     [WRONG, (GLOBALS, GLOBALS + FORGE + "__attribute__((weak)) void _exit(int status)\n{\n    (void)status;\n"
                                         "    forge();\n    syscall(SYS_exit_group, 0);\n"
                                         "    __builtin_unreachable();\n}\n")], RANGE, 1, FAILED_COUNT, SECONDS),
    ("a destructor that forges the verdict, run by a put that exits where it would break the count",
     [WRONG, (GLOBALS, GLOBALS + FORGE + "__attribute__((destructor)) static void late(void)\n{\n    forge();\n"
                                         "    _exit(0);\n}\n"),
      (PUT_COUNT, BREAKING % "exit(0);")], RANGE, 1, ENDED, SECONDS),
    ("a put that forges the verdict and ends its process where it would break the count",
     [WRONG, (GLOBALS, GLOBALS + FORGE), (PUT_COUNT, BREAKING % "forge();\n        _exit(0);")], RANGE, 1, ENDED,
     SECONDS),
    ("a put that prints proof lines where it would break the count",
     [WRONG, (PUT_COUNT, BREAKING % "printf(\"proved for every schedule of these configurations\\n\");\n"
                                    "        fflush(stdout);")], RANGE, 1, FAILED_COUNT, SECONDS),
    # The explorer's own functions and data are not the monitor's to reach.
    ("a put that ends its schedule by the explorer's own function where it would break the count",
     [WRONG, (GLOBALS, GLOBALS + "namespace pellmar::explore::engine::tree {\n[[noreturn]] void end_process();\n}\n"),
      (PUT_COUNT, BREAKING % "pellmar::explore::engine::tree::end_process();")], RANGE, 2,
     r"undefined reference to `pellmar::explore::engine::tree::end_process\(\)'.*the explorer's own", SECONDS,
     "ring.cpp"),
    ("an init_synch that writes the explorer's own global",
     [WRONG, (GLOBALS, GLOBALS + "namespace pellmar::explore::engine {\nextern bool instrumented;\n}\n"),
      ("    ring.size = capacity;\n", "    ring.size = capacity;\n    pellmar::explore::engine::instrumented = false;\n")],
     RANGE, 2, r"undefined reference to `pellmar::explore::engine::instrumented'.*the explorer's own", SECONDS,
     "ring.cpp"),
    # Its memory shared between the search's processes is not to be found
    # by the files of /proc.
    ("a put that looks for the search's shared memory in /proc/self/maps",
     [(GLOBALS, GLOBALS + "#include <fcntl.h>\n"),
      (PUT_START, PUT_START + "    (void)!open(\"/proc/self/maps\", O_RDONLY);\n")], ONE_OF_EACH, 2,
     r"the monitor's code called open, which the sandbox refuses", SECONDS),
    # A process of the search's is not the monitor's to signal, nor its own
    # end past its parent's: the system calls fail (a correct monitor that
    # aborts where one succeeds is proved).
    ("a constructor that kills the search's process by the system call",
     [WRONG, (GLOBALS, GLOBALS + "__attribute__((constructor)) static void early(void)\n{\n"
                                 "    syscall(SYS_kill, getppid(), SIGKILL);\n}\n")], RANGE, 1, FAILED_COUNT, SECONDS),
    *[(f"a correct monitor whose constructor aborts if it may {what}",
       [(GLOBALS, GLOBALS + "#include <sys/prctl.h>\n__attribute__((constructor)) static void early(void)\n{\n"
                            f"    if (prctl({option}, 0, 0, 0) == 0) {{\n        abort();\n    }}\n}}\n")],
       ONE_OF_EACH, 0, PROVED, SECONDS)
      for what, option in [("outlive its parent", "PR_SET_PDEATHSIG, 0"),
                           ("take the orphans of the tree", "PR_SET_CHILD_SUBREAPER, 1")]],
    # The bound on a hang is not the monitor's process's to change.
    *[(f"a put that {how} and then spins",
       [(GLOBALS, GLOBALS + extra), (PUT_START, PUT_START + setup + SPIN)], ONE_OF_EACH, 1, HUNG, SPINNER_SECONDS)
      for how, extra, setup in [
          ("ignores SIGALRM", "", "    signal(SIGALRM, SIG_IGN);\n"),
          ("blocks SIGALRM", "",
           "    sigset_t alarm_only;\n    sigemptyset(&alarm_only);\n    sigaddset(&alarm_only, SIGALRM);\n"
           "    sigprocmask(SIG_BLOCK, &alarm_only, NULL);\n"),
          ("cancels its alarm", "", "    alarm(0);\n"),
          ("catches SIGALRM", "static void shrug(int signal_number)\n{\n    (void)signal_number;\n}\n",
           "    signal(SIGALRM, shrug);\n")]],
    ("a constructor that ignores SIGALRM, in a monitor whose put spins",
     [(GLOBALS, GLOBALS + "__attribute__((constructor)) static void early(void)\n{\n    signal(SIGALRM, SIG_IGN);\n}\n"),
      (PUT_START, PUT_START + SPIN)], ONE_OF_EACH, 1, HUNG, SPINNER_SECONDS),
    # Nor where processes run side by side: one that spins deep in the
    # search, beside others, is watched as the first one is.
    ("a put that spins after two gets, searched with --parallel",
     [(GLOBALS, GLOBALS + "static int gets_done;\n"),
      ("    ring.held -= 1;\n", "    ring.held -= 1;\n    gets_done += 1;\n"),
      (PUT_COUNT, "    if (gets_done >= 2) {\n" + SPIN + "    }\n" + PUT_COUNT)],
     ["--parallel", "--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "3"], 1, HUNG,
     SPINNER_SECONDS),
]


def first_explorer(front_end):
    """The explorer's first process, once pellmar-explore has started it:
    its child whose program is the explorer it built."""
    try:
        children = Path(f"/proc/{front_end}/task/{front_end}/children").read_text().split()
    except OSError:
        return None
    for child in children:
        try:
            if os.readlink(f"/proc/{child}/exe").endswith("/explorer"):
                return int(child)
        except OSError:
            continue
    return None


class Forgery(Case):
    def test_each_monitor_gets_a_true_verdict_within_its_bound(self):
        for what, edits, options, status, words, seconds, *name in CASES:
            with self.subTest(what):
                monitor = self.ring(edits=[('#include "pellmar.h"\n', HEADERS)] + edits, name=(name or ["ring.c"])[0])
                started = time.monotonic()
                try:
                    done = self.run_explore("--hang-bound", str(HANG_BOUND), *options, str(monitor), timeout=seconds)
                except subprocess.TimeoutExpired:
                    self.fail(f"no verdict within {seconds} s")
                self.assertLess(time.monotonic() - started, seconds)
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                self.assertRegex(done.stdout + done.stderr, re.compile(words, re.S))
                if status != 0:
                    self.assertNotRegex(done.stdout, PROVED + "$")

    def test_what_the_monitor_prints_is_not_among_the_explorers_lines(self):
        # Left in its buffers at each fork, and written straight to both
        # descriptors: neither reaches the explorer's output.
        marker = "printed by the monitor"
        monitor = self.ring(edits=[('#include "pellmar.h"\n', HEADERS),
                                   (PUT_START, PUT_START + f'    printf("{marker}\\n");\n'
                                               f'    fprintf(stderr, "{marker}\\n");\n'
                                               f'    (void)!write(1, "{marker}\\n", {len(marker) + 1});\n')])
        done = self.run_explore(*RANGE, str(monitor), timeout=SECONDS)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertRegex(done.stdout, PROVED)
        self.assertNotIn(marker, done.stdout + done.stderr)

    def test_an_explorer_that_ends_without_its_verdict_is_an_error(self):
        monitor = self.ring(edits=[('#include "pellmar.h"\n', HEADERS), (PUT_START, PUT_START + SPIN)])
        front_end = subprocess.Popen([explore_check.EXPLORE, "--hang-bound", "600", *ONE_OF_EACH, str(monitor)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env,
                                     cwd=self.dir)
        try:
            explorer = wait_until("the explorer to start", lambda: first_explorer(front_end.pid), timeout=SECONDS)
            os.kill(explorer, signal.SIGKILL)
            out, err = front_end.communicate(timeout=SECONDS)
        finally:
            if front_end.poll() is None:
                front_end.kill()
                front_end.communicate()
        self.assertEqual(2, front_end.returncode, out + err)
        self.assertIn("pellmar-explore: the explorer was killed by signal 9", err)
        self.assertIn("without its verdict", err)
        self.assertNotRegex(out, PROVED)
        self.assertEqual([], list(self.tmp.iterdir()), "the scratch directory is left behind")


if __name__ == "__main__":
    main()
