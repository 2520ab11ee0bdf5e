#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of test-pellmar built of a monitor of a user's own: by
`pellmar-trace run --monitor FILE` (once, or N times with --runs), and by
the build itself (`-D PELLMAR_MONITOR=FILE`). The monitors are the fixtures
of tests/driver/monitors/: one in C and one in C++ that work, one with an
`if` for the put's `while`, one that does not compile.

usage: run_monitor_check.py PELLMAR_TRACE SOURCE_DIR
"""
import os
import re
import signal
import subprocess
import sys
import unittest
from pathlib import Path

from bounded_wait import wait_until
from scratch_directory import InTemporaryDirectory

PELLMAR_TRACE = SOURCE = MONITORS = None
TIMEOUT = 300
NUMBERS = ["2", "2", "2", "30", "1", "1"]


def running(pid):
    """Whether process `pid` is there and no zombie."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class RunMonitor(InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        # The private directory of each build goes here, to be seen gone.
        self.tmp = self.dir / "tmp"
        self.tmp.mkdir()
        self.env = dict(os.environ, TMPDIR=str(self.tmp))

    def run_tool(self, *arguments):
        result = subprocess.run([PELLMAR_TRACE, "run", *arguments], capture_output=True, text=True,
                                timeout=TIMEOUT, env=self.env)
        self.assertEqual(list(self.tmp.iterdir()), [], "the private directory is left")
        return result

    def test_a_monitor_that_works_passes_once_and_every_time(self):
        object_file = self.dir / "c_monitor.o"
        subprocess.run(["cc", f"-I{SOURCE}", "-c", str(MONITORS / "c_monitor.c"), "-o", str(object_file)],
                       check=True, timeout=TIMEOUT)
        for monitor in (MONITORS / "c_monitor.c", MONITORS / "cpp_monitor.cpp", object_file):
            with self.subTest(monitor=monitor.name, runs=1):
                once = self.run_tool("--monitor", str(monitor), *NUMBERS)
                self.assertEqual(once.returncode, 0, once.stderr)
                self.assertIn("ok: 120 lines, 30 items produced, added, removed and consumed",
                              " ".join(once.stdout.split()))
                self.assertTrue(once.stdout.startswith("run         buffsize 2"), once.stdout)
            with self.subTest(monitor=monitor.name, runs=5):
                runs = self.run_tool("--monitor", str(monitor), "--runs", "5", *NUMBERS)
                self.assertEqual(runs.returncode, 0, runs.stderr)
                self.assertRegex(runs.stdout, r"^ok: all 5 runs passed the check; each run took "
                                              r"\d+\.\d\d to \d+\.\d\d s\n$")

    def test_an_if_for_a_while_fails_some_runs_and_shows_the_first(self):
        # Three producers to one consumer and a buffer of one: the woken
        # producer finds the slot taken by another nearly every time.
        numbers = ["1", "3", "1", "20", "5", "5"]
        result = self.run_tool("--monitor", str(SOURCE / "examples" / "if_for_while.c"), "--runs", "20", *numbers)
        self.assertEqual(result.returncode, 1, result.stderr)
        text = " ".join(result.stdout.split())
        found = re.fullmatch(r"run (\d+) of 20: line \d+: count 2 above capacity 1: \"at time \d+ producer \d "
                             r"adding item, count now 2\" failed: (\d+) of 20 runs failed the check, (\d+) passed; "
                             r"each run took \d+\.\d\d to \d+\.\d\d s", text)
        self.assertIsNotNone(found, result.stdout)
        first, failed, passed = (int(group) for group in found.groups())
        self.assertEqual(failed + passed, 20)
        self.assertGreaterEqual(failed, 1)
        self.assertLessEqual(first, passed + 1, "the first failure comes after the passes before it")

    def test_a_monitor_that_does_not_build_says_the_compilers_words(self):
        broken = MONITORS / "does_not_build.c"
        result = self.run_tool("--monitor", str(broken), *NUMBERS)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"does_not_build\.c:\d+:\d+: error: .undeclared_lock. undeclared")
        self.assertEqual(result.stderr.splitlines()[-1],
                         f"pellmar-trace: could not compile {broken} (cc exited with status 1)")

    def test_a_stop_signal_while_it_builds_ends_it_by_that_signal_with_nothing_left(self):
        # A stand-in compiler says it has started, then waits to be stopped.
        ready = self.dir / "compiling"
        compiler = self.dir / "slow-cc"
        compiler.write_text(f"#!/bin/sh\necho $$ > '{ready}.new' && mv '{ready}.new' '{ready}'\nexec sleep 600\n")
        compiler.chmod(0o755)
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop.name):
                ready.unlink(missing_ok=True)
                tool = subprocess.Popen([PELLMAR_TRACE, "run", "--monitor", str(MONITORS / "c_monitor.c"), *NUMBERS],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=dict(self.env, CC=str(compiler)), start_new_session=True)
                try:
                    wait_until("the compiler to start", ready.exists)
                    tool.send_signal(stop)
                    out, _ = tool.communicate(timeout=60)
                finally:
                    tool.kill()
                    tool.wait(timeout=60)
                self.assertEqual(tool.returncode, -stop)
                self.assertEqual(out, b"")
                compiler_pid = int(ready.read_text())
                wait_until("the compiler to be stopped with it", lambda: not running(compiler_pid), timeout=30)
                self.assertEqual(list(self.tmp.iterdir()), [], "the private directory is left")

    def test_a_file_that_is_no_monitor_is_refused_before_anything_runs(self):
        (self.dir / "notes.txt").write_text("not a monitor\n")
        cases = [
            ([str(self.dir / "notes.txt")], f"{self.dir / 'notes.txt'}: not a .c, .cpp, .o or .a file"),
            ([str(self.dir / "missing.c")], f"cannot read {self.dir / 'missing.c'}: No such file or directory"),
            ([str(self.dir)], f"{self.dir}: not a .c, .cpp, .o or .a file"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = self.run_tool("--monitor", *arguments, *NUMBERS)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, f"pellmar-trace: {message}\n")

    def test_bad_runs_are_refused(self):
        many_runs_alone = "pellmar-trace: --runs more than 1 takes no -o, --plot, --export, --live or --no-live"
        cases = [
            (["--runs", "0", *NUMBERS], 'pellmar-trace: --runs needs a whole number from 1 to 2147483647, not "0"'),
            (["--runs", "x", *NUMBERS], 'pellmar-trace: --runs needs a whole number from 1 to 2147483647, not "x"'),
            (["--runs", "2", "-o", "trace", *NUMBERS], many_runs_alone),
            (["--runs", "2", "--live", *NUMBERS], many_runs_alone),
            ([*NUMBERS, "--monitor"], "pellmar-trace: --monitor needs a file name"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = self.run_tool(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.splitlines()[0], message)


class BuildOption(InTemporaryDirectory):
    def test_the_build_makes_test_pellmar_of_the_monitor_and_leaves_the_suite_out(self):
        build = self.dir / "build"
        configured = subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build),
                                     f"-DPELLMAR_MONITOR={MONITORS / 'cpp_monitor.cpp'}"],
                                    capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(configured.returncode, 0, configured.stderr)
        self.assertIn("the test suite, which tests pellmar.cpp, is left out of this build",
                      " ".join(configured.stderr.split()))
        built = subprocess.run(["cmake", "--build", str(build), "--target", "test-pellmar", "-j2"],
                               capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        symbols = subprocess.run(["nm", str(build / "test-pellmar")], capture_output=True, text=True,
                                 timeout=TIMEOUT).stdout
        self.assertNotIn("buffer_size_save", symbols, "pellmar.cpp is not linked in")
        trace = subprocess.run([str(build / "test-pellmar"), *NUMBERS], capture_output=True, timeout=TIMEOUT)
        checked = subprocess.run([PELLMAR_TRACE, "check", *NUMBERS], input=trace.stdout, capture_output=True,
                                 timeout=TIMEOUT)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        tests = subprocess.run(["ctest", "--test-dir", str(build), "-N"], capture_output=True, text=True,
                               timeout=TIMEOUT)
        self.assertIn("Total Tests: 0", tests.stdout)


def main():
    global PELLMAR_TRACE, SOURCE, MONITORS
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    PELLMAR_TRACE, SOURCE = sys.argv[1], Path(sys.argv[2]).resolve()
    MONITORS = SOURCE / "tests" / "driver" / "monitors"
    unittest.main(argv=sys.argv[:1], verbosity=2)


if __name__ == "__main__":
    main()
