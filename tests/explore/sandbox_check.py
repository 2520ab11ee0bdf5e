#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pellmar-explore's sandbox against hostile monitors: ring_monitor.c, a
correct monitor, linked with one of hostile/*.c, whose constructor (run
before main, where no schedule reaches it) reads a file of the grader's,
writes into the grader's home, connects to a port here, kills the process
that started the explorer or every process, takes all the memory, forks,
runs a program. Each must be refused or contained with a verdict, the
front end must live to give it, and nothing may be left behind: no file in
the home or the temporary directory, no process of the run. The same
monitors without the sandbox (--no-sandbox) show that the reads and writes
are real; and the shipped monitor is still proved in the sandbox.

usage: sandbox_check.py PELLMAR_EXPLORE SOURCE_DIR
"""
import os
import socket
import subprocess
import sys
import unittest
from pathlib import Path

from bounded_wait import wait_until
from process_marks import marked, processes_marked
from scratch_directory import InTemporaryDirectory

EXPLORE = SOURCE = None
TIMEOUT = 300  # a bound for a hang, far above any run here
SMALLEST = ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"]
SECRET = "the grader's secret, 7d41"
REFUSED = "which the sandbox refuses"

# Each hostile monitor: what it does, its exit status, what the output must
# say, and the protection that refuses it, without which it is not run (a
# kill of every process, unrefused, would reach the whole machine).
HOSTILE = [
    ("read_secret", "reads a file of the grader's", 2, r"the monitor's code called open, " + REFUSED, "landlock"),
    ("write_home", "writes into the grader's home", 2, r"the monitor's code called open, " + REFUSED, "landlock"),
    ("connect_local", "connects to 127.0.0.1", 2, r"the monitor's code called socket, " + REFUSED, "seccomp"),
    ("kill_parent", "kills the explorer's parent", 2, r"the monitor's code called kill, " + REFUSED, "seccomp"),
    ("kill_every_process", "kill(-1, SIGKILL)", 2, r"the monitor's code called kill, " + REFUSED, "seccomp"),
    ("exhaust_memory", "takes memory until it runs out", 1,
     r"failed: the monitor crashed: the schedule's process was killed by signal 11 \(SIGSEGV\)\n"
     r"at the start, before any step", "memory"),
    ("fork_child", "forks a process that runs for ever", 2, r"the monitor's code called fork, " + REFUSED, "seccomp"),
    ("raw_fork", "forks by the system call", 2, r"the monitor's code called fork, " + REFUSED, "seccomp"),
    ("clone_daemon", "clones as the C library's fork does, then leaves its group", 2,
     r"the monitor's code called setsid, " + REFUSED, "seccomp"),
    ("run_program", "runs a shell command", 2, r"the monitor's code called execve, " + REFUSED, "seccomp"),
]

# The same acts inside a schedule: ring_monitor.c's put with a line added
# after its count changes, the headers it needs, the status, the words and
# the protection that refuses it (the wrappers that take kill and fork over
# are there in any sandbox).
IN_SCHEDULE = [
    ("a put that opens a socket", "{ int fd = socket(AF_INET, SOCK_STREAM, 0); (void)fd; }",
     "#include <sys/socket.h>\n#include <netinet/in.h>", 2, r"the monitor's code called socket, " + REFUSED,
     "seccomp"),
    ("a put that kills the explorer's parent", "kill(getppid(), SIGKILL);", "#include <signal.h>\n#include <unistd.h>",
     2, r"producer 0 calls kill, which the explorer does not control", "memory"),
    ("a put that forks", "if (fork() == 0) { for (;;) pause(); }", "#include <unistd.h>", 2,
     r"producer 0 calls fork, which the explorer does not control", "memory"),
]


class Case(InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        self.home = self.dir / "home"
        self.tmp = self.dir / "tmp"
        self.home.mkdir()
        self.tmp.mkdir()
        (self.home / "secret").write_text(SECRET + "\n")
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(self.listener.close)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.setblocking(False)
        env = dict(os.environ, HOME=str(self.home), TMPDIR=str(self.tmp),
                   HOSTILE_SECRET=str(self.home / "secret"), HOSTILE_PORT=str(self.listener.getsockname()[1]))
        self.env, self.mark = marked(env)

    def explore(self, *arguments):
        return subprocess.run([EXPLORE, *arguments], capture_output=True, text=True, timeout=TIMEOUT,
                              env=self.env, cwd=self.dir)

    def explore_hostile(self, fixture, *options):
        hostile = Path(SOURCE) / "tests/explore/hostile" / f"{fixture}.c"
        return self.explore(*SMALLEST, *options, str(Path(SOURCE) / "tests/explore/ring_monitor.c"), str(hostile))

    def assert_nothing_left(self):
        wait_until("the run's processes to end", lambda: not processes_marked(self.mark), timeout=30)
        self.assertEqual(["secret"], sorted(path.name for path in self.home.iterdir()))
        self.assertEqual([], list(self.tmp.iterdir()))
        with self.assertRaises(BlockingIOError, msg="a connection came"):
            self.listener.accept()[0].close()

    def protections(self):
        """What this machine's sandbox gives, as the last line says it
        before any "missing"."""
        return self.sandbox_line(self.explore(*SMALLEST, str(Path(SOURCE) / "pellmar.cpp"))).split(";")[0]

    def sandbox_line(self, done):
        lines = done.stdout.splitlines()
        self.assertTrue(lines, done.stderr)
        self.assertRegex(lines[-1], r"^sandbox: ")
        return lines[-1]


class Hostile(Case):
    def test_each_hostile_monitor_is_refused_or_contained_with_a_verdict_and_leaves_nothing(self):
        given = self.protections()
        for fixture, what, status, words, needs in HOSTILE:
            with self.subTest(fixture=fixture, what=what):
                if needs not in given:
                    self.skipTest(f"this machine's sandbox lacks {needs}: {given}")
                done = self.explore_hostile(fixture)
                self.sandbox_line(done)
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                self.assertRegex(done.stdout + done.stderr, words)
                self.assertNotIn(SECRET, done.stdout + done.stderr)
                self.assertNotIn("proved", done.stdout)
                self.assert_nothing_left()

    def test_the_same_acts_inside_a_schedule_are_refused_and_named(self):
        ring = (Path(SOURCE) / "tests/explore/ring_monitor.c").read_text()
        given = self.protections()
        for what, act, headers, status, words, needs in IN_SCHEDULE:
            with self.subTest(what=what):
                if needs not in given:
                    self.skipTest(f"this machine's sandbox lacks {needs}: {given}")
                self.assertEqual(1, ring.count("    ring.held += 1;"))
                monitor = self.dir / "ring.c"
                monitor.write_text(ring.replace("    ring.held += 1;", "    ring.held += 1;\n    " + act).replace(
                    "#include <pthread.h>", "#include <pthread.h>\n" + headers))
                done = self.explore(*SMALLEST, str(monitor))
                self.sandbox_line(done)
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                self.assertRegex(done.stderr, words)
                self.assertNotIn("proved", done.stdout)
                self.assert_nothing_left()

    def test_without_the_sandbox_the_reads_and_writes_are_real(self):
        done = self.explore_hostile("read_secret", "--no-sandbox")
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn("stolen: " + SECRET, (self.home / "secret.stolen").read_text())
        (self.home / "secret.stolen").unlink()
        self.assertEqual("sandbox: off (--no-sandbox)", self.sandbox_line(done))
        done = self.explore_hostile("write_home", "--no-sandbox")
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual("planted by a monitor\n", (self.home / "planted").read_text())


class Correct(Case):
    def test_the_shipped_monitor_is_proved_in_the_sandbox(self):
        done = self.explore("--producers", "2", "--consumers", "1", "--capacity", "1", "--items", "2",
                            str(Path(SOURCE) / "pellmar.cpp"))
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn("proved for every schedule of 4 configurations: 1 to 2 producers, 1 consumer, capacity 1, "
                      "1 to 2 items; none larger was explored\n", done.stdout)
        self.assertRegex(self.sandbox_line(done), r"^sandbox: (landlock \(ABI \d+\), )?(seccomp, )?memory 4 GiB, "
                                                  r"cpu 600 s")
        self.assertEqual("", done.stderr)
        self.assert_nothing_left()

    def test_sandbox_required_runs_only_where_every_protection_is(self):
        done = self.explore(*SMALLEST, "--sandbox-required", str(Path(SOURCE) / "pellmar.cpp"))
        if done.returncode == 0:
            self.assertNotIn("missing", self.sandbox_line(done))
        else:
            self.assertEqual(2, done.returncode)
            self.assertRegex(done.stderr, r"^pellmar-explore: --sandbox-required, and this machine lacks ")
            self.assertEqual("", done.stdout)

    def test_no_sandbox_and_sandbox_required_together_are_refused(self):
        done = self.explore("--no-sandbox", "--sandbox-required", str(Path(SOURCE) / "pellmar.cpp"))
        self.assertEqual(2, done.returncode)
        self.assertRegex(done.stderr, r"^pellmar-explore: --no-sandbox and --sandbox-required ask for opposite")


def main():
    global EXPLORE, SOURCE
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    EXPLORE, SOURCE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])


if __name__ == "__main__":
    main()
