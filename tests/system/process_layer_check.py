#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What both tools promise of the process layer under them (system/), run
through the built programs as a hostile user would: each case a row, for
pellmar-trace and pellmar-explore where both have it. An output that is
another, or cannot be written, is refused before anything runs; an output
is written whole or not at all and a failed write names its own cause;
every ending signal, a closed pipe and SIGKILL leave no process and no
private directory behind, and a signal ignored at start stays ignored;
names are escaped one way; a monitor named like an option, a compiler of
two words and a build that fails for a reason of its own are handled; a
crash inside a schedule still shows its steps; a closed standard output is
no place for a pseudo-terminal.

usage: process_layer_check.py PELLMAR_EXPLORE PELLMAR_TRACE SOURCE_DIR
(PELLMAR_EXPLORE: none in a sanitizer's build, whose explorer cannot link a
monitor; its rows are skipped there)
"""
import os
import signal
import subprocess
import sys
import unittest
from pathlib import Path

from bounded_wait import wait_until
from full_file_system import fill, mount_full_tmpfs
from process_marks import marked, processes_marked
from scratch_directory import InTemporaryDirectory

EXPLORE = TRACE = SOURCE = None
TIMEOUT = 600  # a bound for a hang, far above any run here
SMALL = ["--capacity", "1", "--consumers", "1", "--items", "2"]  # under a second
PROVED_SMALL = (b"proved for every schedule of 6 configurations: 1 to 3 producers, 1 consumer, capacity 1, 1 to 2 "
                b"items; none larger was explored\n")
LONG = ["--items", "4"]  # seconds with pellmar.cpp: long enough to be signalled
RUN = ["1", "1", "1", "5", "1", "1"]
ENDLESS = ["3", "2", "2", "2000000", "20", "20"]  # minutes: stopped long before its end
PRECIOUS = b"precious: not to be lost\n"
DROPPED_SIGNAL = ("pthread_cond_signal(&room);  /* ROOM_SIGNAL */", "")  # ring.c made to fail


def ignoring(*signal_numbers):
    """A preexec_fn: the program starts with these ignored, as under nohup."""
    def ignore():
        for number in signal_numbers:
            signal.signal(number, signal.SIG_IGN)
    return ignore



def explorer_verdict(out):
    """The verdict line of pellmar-explore's output, the one before the
    sandbox's last line (b"" when that is not there)."""
    lines = out.splitlines(keepends=True)
    return lines[-2] if len(lines) >= 2 and lines[-1].startswith(b"sandbox: ") else b""


class Case(InTemporaryDirectory):
    """A directory of its own, a TMPDIR of its own that must be empty after
    each run, and a mark that finds every process a run started."""

    def setUp(self):
        super().setUp()
        self.tmp = self.dir / "tmp"
        self.tmp.mkdir()
        self.env, self.mark = marked(dict(os.environ, TMPDIR=str(self.tmp)))

    def tearDown(self):
        self.doCleanups()  # a mount inside the directory goes first
        super().tearDown()

    def ring(self, change=None, name="ring.c"):
        text = (Path(SOURCE) / "tests/explore/ring_monitor.c").read_text()
        if change:
            self.assertEqual(1, text.count(change[0]), change[0])
            text = text.replace(*change)
        path = self.dir / name
        path.write_text(text)
        return path

    def skip_without(self, program):
        if program == "none":
            self.skipTest("pellmar-explore links a user's monitor with the plain compiler: not in a sanitizer's "
                          "build")

    def run_program(self, program, arguments, **kwargs):
        self.skip_without(program)
        kwargs.setdefault("env", self.env)
        return subprocess.run([program, *arguments], capture_output=True, timeout=TIMEOUT, cwd=self.dir,
                              **kwargs)

    def start(self, program, arguments, **kwargs):
        self.skip_without(program)
        process = subprocess.Popen([program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=self.dir, env=self.env, **kwargs)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(self.end_all)
        return process

    def end_all(self):
        for pid in processes_marked(self.mark):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def assert_nothing_left(self):
        wait_until("every process the run started to end", lambda: not processes_marked(self.mark), timeout=60)
        wait_until("the private directory to go", lambda: not list(self.tmp.iterdir()), timeout=60)

    def wait_for_the_explorer(self, process):
        line = process.stdout.readline().decode()
        self.assertRegex(line, r"^1 producer, 1 consumer, capacity 1, 1 item: ", "the explorer runs")


class OutputsRefusedFirst(Case):
    def test_an_output_that_is_another_is_refused_before_anything_runs(self):
        (self.dir / "dangling").symlink_to("target.svg")
        rows = [
            ("explore", EXPLORE, ["--trace", "same.out", "--plot", "./same.out", "ring.c"]),
            ("explore, a dangling link", EXPLORE, ["--trace", "dangling", "--plot", "target.svg", "ring.c"]),
            ("explore, standard output twice", EXPLORE, ["--trace", "-", "--plot", "-", "ring.c"]),
            ("trace", TRACE, ["run", "-o", "same.out", "--plot", "./same.out", *RUN]),
            ("trace, a dangling link", TRACE, ["run", "-o", "dangling", "--plot", "target.svg", *RUN]),
            ("trace, standard output twice", TRACE, ["run", "-o", "-", "--plot", "-", *RUN]),
        ]
        self.ring()
        for what, program, arguments in rows:
            with self.subTest(what):
                done = self.run_program(program, arguments)
                self.assertEqual(2, done.returncode, done.stderr)
                self.assertRegex(done.stderr, b"same file|both write to standard output")
                self.assertEqual(b"", done.stdout)
                self.assertEqual(["dangling", "ring.c", "tmp"], sorted(p.name for p in self.dir.iterdir()))
                self.assert_nothing_left()

    def test_an_output_that_cannot_be_written_is_refused_before_the_search(self):
        (self.dir / "folder").mkdir()
        self.ring()
        rows = [
            ("explore, no such directory", EXPLORE, ["--trace", "no/such/t.txt", "ring.c"], b"No such file"),
            ("explore, a directory", EXPLORE, ["--plot", "folder", "ring.c"], b"Is a directory"),
            ("trace, no such directory", TRACE, ["run", "-o", "no/such/t.txt", *RUN], b"No such file"),
            ("trace, a directory", TRACE, ["run", "--plot", "folder", *RUN], b"Is a directory"),
        ]
        for what, program, arguments, cause in rows:
            with self.subTest(what):
                done = self.run_program(program, arguments)
                self.assertEqual(2, done.returncode, done.stderr)
                self.assertIn(cause, done.stderr)
                self.assertEqual(b"", done.stdout, "nothing was searched or run")
                self.assert_nothing_left()


class WrittenWhole(Case):
    def test_a_full_disk_leaves_the_old_file_and_the_failed_write_names_its_cause(self):
        full = self.dir / "full"
        mount_full_tmpfs(self, full)
        (full / "target").write_bytes(PRECIOUS)
        fill(full)
        failing = self.ring(DROPPED_SIGNAL)
        with open(self.dir / "t.txt", "wb") as trace:
            subprocess.run([TRACE, "run", "-o", "-", *RUN], stdout=trace, stderr=subprocess.DEVNULL, check=True,
                           timeout=TIMEOUT)
        rows = [
            ("explore --plot", EXPLORE, ["--plot", str(full / "target"), *SMALL, str(failing)]),
            ("explore --trace", EXPLORE, ["--trace", str(full / "target"), *SMALL, str(failing)]),
            ("trace plot", TRACE, ["plot", "-o", str(full / "target"), *RUN, "t.txt"]),
            ("trace run", TRACE, ["run", "-o", str(full / "target"), *RUN]),
        ]
        for what, program, arguments in rows:
            with self.subTest(what):
                done = self.run_program(program, arguments)
                self.assertEqual(2, done.returncode, done.stdout + done.stderr)
                self.assertIn(b"No space left on device", done.stderr)
                self.assertEqual(PRECIOUS, (full / "target").read_bytes())
                self.assertEqual(["filler", "target"], sorted(p.name for p in full.iterdir()), "no temporary")
                self.assert_nothing_left()

    def test_a_device_that_refuses_the_write_names_its_cause(self):
        failing = self.ring(DROPPED_SIGNAL)
        rows = [
            ("explore --trace", EXPLORE, ["--trace", "/dev/full", *SMALL, str(failing)]),
            ("explore --plot", EXPLORE, ["--plot", "/dev/full", *SMALL, str(failing)]),
            ("trace run --plot", TRACE, ["run", "--plot", "/dev/full", *RUN]),
        ]
        for what, program, arguments in rows:
            with self.subTest(what):
                done = self.run_program(program, arguments)
                self.assertEqual(2, done.returncode, done.stdout + done.stderr)
                self.assertIn(b"cannot write /dev/full: No space left on device", done.stderr)


class Endings(Case):
    def test_every_ending_signal_leaves_no_process_and_no_directory(self):
        # pellmar-trace's run ends 128 + N for the stop signals it keeps the
        # trace for, and by the signal itself for the others.
        rows = [(EXPLORE, number, -number) for number in
                (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM, signal.SIGPIPE)]
        rows += [(TRACE, signal.SIGTERM, 128 + signal.SIGTERM), (TRACE, signal.SIGUSR1, -signal.SIGUSR1),
                 (TRACE, signal.SIGALRM, -signal.SIGALRM)]
        for program, number, status in rows:
            with self.subTest(program=Path(program).name, signal=signal.Signals(number).name):
                if program == EXPLORE:
                    process = self.start(EXPLORE, [*LONG, str(Path(SOURCE) / "pellmar.cpp")])
                    self.wait_for_the_explorer(process)
                else:
                    process = self.start(TRACE, ["run", "-o", "kept.txt", *ENDLESS])
                    wait_until("test-pellmar to run", lambda: len(processes_marked(self.mark)) > 1)
                process.send_signal(number)
                process.communicate(timeout=TIMEOUT)
                self.assertEqual(status, process.returncode)
                self.assert_nothing_left()

    def test_a_signal_during_the_compile_leaves_no_compiler_and_no_directory(self):
        for number in (signal.SIGTERM, signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(signal=signal.Signals(number).name):
                process = self.start(EXPLORE, [str(Path(SOURCE) / "pellmar.cpp")])
                wait_until("the private directory", lambda: list(self.tmp.iterdir()), timeout=60, interval=0.005)
                process.send_signal(number)
                out, _ = process.communicate(timeout=TIMEOUT)
                self.assertEqual(-number, process.returncode)
                self.assertEqual(b"", out, "no search after the signal")
                self.assert_nothing_left()

    def test_sigkill_takes_every_process_with_it_and_the_directory_goes(self):
        for program in (EXPLORE, TRACE):
            with self.subTest(Path(program).name):
                if program == EXPLORE:
                    process = self.start(EXPLORE, [*LONG, str(Path(SOURCE) / "pellmar.cpp")])
                    self.wait_for_the_explorer(process)
                    wait_until("the searches", lambda: len(processes_marked(self.mark)) > 3)
                else:
                    process = self.start(TRACE, ["run", "-o", "kept.txt", *ENDLESS])
                    wait_until("test-pellmar to run", lambda: len(processes_marked(self.mark)) > 1)
                process.kill()
                process.communicate(timeout=TIMEOUT)
                self.assertEqual(-signal.SIGKILL, process.returncode)
                self.assert_nothing_left()

    def test_a_reader_that_leaves_ends_the_run_by_sigpipe(self):
        for program, arguments in [(EXPLORE, [*LONG, str(Path(SOURCE) / "pellmar.cpp")]),
                                   (TRACE, ["run", "-o", "-", *ENDLESS])]:
            with self.subTest(Path(program).name):
                process = self.start(program, arguments)
                self.assertTrue(process.stdout.readline(), "a first line")
                process.stdout.close()  # as `| head -1` does
                process.stderr.read()
                process.wait(timeout=TIMEOUT)
                self.assertEqual(-signal.SIGPIPE, process.returncode)
                self.assert_nothing_left()

    def test_a_signal_ignored_at_start_stays_ignored(self):
        for program in (EXPLORE, TRACE):
            for number in (signal.SIGHUP, signal.SIGINT):
                with self.subTest(program=Path(program).name, signal=signal.Signals(number).name):
                    if program == EXPLORE:
                        process = self.start(EXPLORE, [*SMALL, str(Path(SOURCE) / "pellmar.cpp")],
                                             preexec_fn=ignoring(number))
                        self.wait_for_the_explorer(process)
                    else:
                        process = self.start(TRACE, ["run", "-o", "kept.txt", "1", "1", "1", "200", "5", "5"],
                                             preexec_fn=ignoring(number))
                        wait_until("test-pellmar to run", lambda: len(processes_marked(self.mark)) > 1)
                    for pid in processes_marked(self.mark):
                        try:
                            os.kill(pid, number)  # as a hangup or a Ctrl-C reaches them all
                        except ProcessLookupError:
                            pass  # a schedule's process that ended since it was listed
                    out, err = process.communicate(timeout=TIMEOUT)
                    self.assertEqual(0, process.returncode, err)
                    if program == EXPLORE:
                        self.assertEqual(PROVED_SMALL, explorer_verdict(out), out)
                    self.assert_nothing_left()


class Names(Case):
    def test_names_are_escaped_one_way_on_standard_error(self):
        name = "missing\x1b[31m\\\u00e9.c"
        shown = b"missing\\x1b[31m\\x5c\\xc3\\xa9.c"
        for program, arguments in [(EXPLORE, [name]), (TRACE, ["check", name])]:
            with self.subTest(Path(program).name):
                done = self.run_program(program, arguments)
                self.assertEqual(2, done.returncode, done.stderr)
                self.assertIn(b"cannot ", done.stderr)
                self.assertIn(shown, done.stderr)
                self.assertNotIn(b"\x1b", done.stderr)

    def test_an_output_name_is_escaped_where_the_verdict_names_it(self):
        failing = self.ring(DROPPED_SIGNAL)
        done = self.run_program(EXPLORE, ["--trace", "a\nb.txt", *SMALL, str(failing)])
        self.assertEqual(1, done.returncode, done.stderr)
        self.assertIn(b"\ntrace: a\\x0ab.txt, ", done.stdout)
        self.assertTrue((self.dir / "a\nb.txt").is_file())

    def test_a_monitor_named_like_an_option_is_built(self):
        self.ring(name="-ring.c")
        built = subprocess.run(["cc", "-I", str(Path(SOURCE)), "-c", "./-ring.c", "-o", "./-ring.o"], cwd=self.dir,
                               timeout=TIMEOUT)
        self.assertEqual(0, built.returncode)
        for monitor in ("-ring.c", "-ring.o"):
            with self.subTest(monitor):
                done = self.run_program(EXPLORE, [*SMALL, "--", monitor])
                self.assertEqual(0, done.returncode, done.stderr)
                verdict = (PROVED_SMALL if monitor.endswith(".c")
                           else b"but no proof: -ring.o came as object code")
                self.assertIn(verdict, explorer_verdict(done.stdout))
                self.assert_nothing_left()


class Building(Case):
    def test_a_compiler_of_several_words_is_split_as_make_splits_it(self):
        rows = [("CC", "env cc", self.ring()), ("CXX", "env c++", Path(SOURCE) / "pellmar.cpp"),
                ("CXX", "  env   c++ ", self.ring())]  # the link is $CXX's
        for variable, value, monitor in rows:
            with self.subTest(variable=variable, value=value):
                done = self.run_program(EXPLORE, [*SMALL, str(monitor)], env=dict(self.env, **{variable: value}))
                self.assertEqual(0, done.returncode, done.stderr)
                self.assert_nothing_left()

    def test_a_build_that_fails_for_a_reason_of_its_own_says_that_reason(self):
        broken = self.dir / "broken.c"
        broken.write_text('#include "pellmar.h"\nvoid init_synch(int32_t capacity) { capacity = ; }\n')
        rows = [
            ("the monitor's own error", {}, broken, rb"could not compile .*broken\.c .*: expected a monitor"),
            ("another sanitizer than the explorer's", {"CFLAGS": "-fsanitize=address"}, self.ring(),
             rb"could not compile .*ring\.c \(.*\): .*-fsanitize=thread.* is incompatible with .*-fsanitize=address"),
            ("an unknown flag", {"CFLAGS": "-fno-such-flag-here"}, self.ring(),
             rb"could not compile .*ring\.c \(.*\): .*-fno-such-flag-here"),
        ]
        for what, variables, monitor, said in rows:
            with self.subTest(what):
                done = self.run_program(EXPLORE, [*SMALL, str(monitor)], env=dict(self.env, **variables))
                self.assertEqual(2, done.returncode, done.stderr)
                self.assertRegex(done.stderr, said)
                if monitor != broken:
                    self.assertNotIn(b"expected a monitor", done.stderr)
                self.assert_nothing_left()

    def test_a_full_temporary_directory_is_named_as_the_cause(self):
        mount_full_tmpfs(self, self.tmp)
        fill(self.tmp)
        done = self.run_program(EXPLORE, [*SMALL, str(self.ring())])
        self.assertEqual(2, done.returncode, done.stderr)
        self.assertIn(f"no space is left in {self.tmp}".encode(), done.stderr)
        self.assertNotIn(b"expected a monitor", done.stderr)
        wait_until("every process the run started to end", lambda: not processes_marked(self.mark), timeout=60)
        self.assertEqual(["filler"], [p.name for p in self.tmp.iterdir()], "the private directory is gone")


class Records(Case):
    def test_a_crash_inside_a_schedule_shows_the_steps_before_it(self):
        crashing = self.ring(("    ring.held -= 1;\n",
                              "    ring.held -= 1;\n    if (ring.held == 0) { *(volatile int *)0 = 1; }\n"))
        done = self.run_program(EXPLORE, [*SMALL, str(crashing)])
        self.assertEqual(1, done.returncode, done.stderr)
        self.assertIn(b"killed by signal 11", done.stdout)
        self.assertNotIn(b"at the start, before any step", done.stdout)
        # Every step up to the crash, whole: the consumer took the lock and
        # counted down (a record cut at its buffer's end shows "consumer 0
        # takes", or nothing at all).
        self.assertRegex(done.stdout, rb"\n +1\. producer 0 takes claims +\S*ring\.c:\d+ \(atomic_increment\)\n")
        self.assertRegex(done.stdout, rb"\n +\d+\. consumer 0 takes lock +\S*ring\.c:\d+ "
                                      rb"\(simulate_get_with_synch\)   <- breaks the rule\n")
        self.assert_nothing_left()


class ClosedStandardOutput(Case):
    def test_a_closed_standard_output_is_a_write_error_not_a_terminal(self):
        for arguments in (["run", "--live", "-o", "-", *RUN], ["run", "--live", "-o", "-", "2", "2", "2", "3000", "1", "1"]):
            with self.subTest(arguments=arguments):
                done = subprocess.run([TRACE, *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      preexec_fn=lambda: os.close(1), timeout=TIMEOUT, cwd=self.dir, env=self.env)
                self.assertEqual(2, done.returncode, done.stderr)
                self.assertIn(b"Bad file descriptor", done.stderr)
                self.assert_nothing_left()


def main():
    global EXPLORE, TRACE, SOURCE
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    EXPLORE, TRACE, SOURCE = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]])


if __name__ == "__main__":
    main()
