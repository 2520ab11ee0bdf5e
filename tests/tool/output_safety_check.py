#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Nothing lost, nothing wrong: every file pellmar-trace writes appears whole
or not at all, and what a user had is untouched until it does. Failures
before and during a run, a write that fails midway (RLIMIT_FSIZE), a full
file system (a 64 KiB tmpfs, where it can be mounted), links, devices and
FIFOs, two writers at once, signals at every stage, signals ignored at
start, and sweep's traces, commands and --traces.

usage: output_safety_check.py TEST_PELLMAR PELLMAR_TRACE
"""
import glob
import json
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

from bounded_wait import wait_until
from full_file_system import fill, mount_full_tmpfs
from scratch_directory import InTemporaryDirectory

TEST_PELLMAR = PELLMAR_TRACE = None
TIMEOUT = 120
RUN = ["1", "1", "1", "5", "1", "1"]
# A run that lasts minutes: the tests stop it long before its end.
ENDLESS = ["3", "2", "2", "2000000", "20", "20"]
PRECIOUS = b"precious: not to be lost\n"
VALID_TRACE = """\
at time 1 producer 0 produced item
at time 1 producer 0 adding item, count now 1
at time 1 consumer 0 removing item, count now 0
at time 2 consumer 0 consumed item
"""


def tool(*arguments, **kwargs):
    kwargs.setdefault("capture_output", True)
    return subprocess.run([PELLMAR_TRACE, *arguments], timeout=TIMEOUT, **kwargs)


def temporaries_in(directory):
    """The temporaries (NAME.XXXXXX) that outputs are written to."""
    return sorted(p.name for p in Path(directory).iterdir()
                  if len(p.suffix) == 7 and p.suffix[1:].isalnum() and not p.name.endswith(".trace"))


def temporary_of(path):
    """The temporary beside `path` while it is written, if there is one."""
    found = glob.glob(glob.escape(str(path)) + ".??????")
    return Path(found[0]) if found else None


def file_size_limit(size):
    """A preexec_fn: writes past `size` bytes fail with EFBIG."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


def ignoring(signal_number):
    """A preexec_fn: the program starts with the signal ignored, as nohup
    or a background job of a script starts it."""
    return lambda: signal.signal(signal_number, signal.SIG_IGN)


def end_group(process):
    """Ends a process started in a session of its own, and whatever it
    started, when a test gives up on it."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait(timeout=60)


def make_trace(path, numbers):
    with open(path, "wb") as out:
        subprocess.run([TEST_PELLMAR, *numbers], stdout=out, check=True, timeout=TIMEOUT)


class StandIn(InTemporaryDirectory):
    """pellmar-trace alone in a directory of its own and a stand-in
    test-pellmar on PATH, for the failures of test-pellmar."""

    def setUp(self):
        super().setUp()
        (self.dir / "tool").mkdir()
        (self.dir / "bin").mkdir()
        self.tool = self.dir / "tool" / "pellmar-trace"
        shutil.copy(PELLMAR_TRACE, self.tool)
        self.env = dict(os.environ, PATH=f"{self.dir / 'bin'}:/usr/bin:/bin")

    def stand_in(self, script):
        path = self.dir / "bin" / "test-pellmar"
        path.write_text("#!/bin/sh\n" + script)
        path.chmod(0o755)

    def run_tool(self, *arguments, **kwargs):
        return subprocess.run([self.tool, *arguments], capture_output=True, timeout=TIMEOUT, env=self.env,
                              cwd=self.dir, **kwargs)


class RunTouchesNothingUntilItHasRun(StandIn):
    def test_a_failure_before_or_of_test_pellmar_leaves_every_file_as_it_was(self):
        trace = shlex.quote(str(self.dir / "trace.txt"))
        (self.dir / "trace.txt").write_text(VALID_TRACE)
        cases = [
            # (what, arguments, stand-in test-pellmar or None for none on PATH, status, message)
            ("a bad --plot path", ["--plot", "/nonexistent/x.svg"], f"cat {trace}\n", 2,
             "pellmar-trace: cannot write /nonexistent/x.svg: No such file or directory\n"),
            ("a bad --export path", ["--export", "/nonexistent/x.json"], f"cat {trace}\n", 2,
             "pellmar-trace: cannot write /nonexistent/x.json: No such file or directory\n"),
            ("no test-pellmar", [], None, 2, "pellmar-trace: cannot run test-pellmar: No such file or directory\n"),
            ("test-pellmar fails midway", ["--plot", "p.svg"],
             f"head -c 60 {trace}; echo 'test-pellmar: cannot start consumer thread' >&2; exit 1\n", 1,
             "test-pellmar: cannot start consumer thread\n"),
            ("test-pellmar refuses the numbers", ["--export", "e.json"], "echo parameters: >&2; exit 1\n", 1,
             "parameters:\n"),
        ]
        for what, options, script, status, message in cases:
            with self.subTest(what):
                if script is None:
                    (self.dir / "bin" / "test-pellmar").unlink(missing_ok=True)
                else:
                    self.stand_in(script)
                (self.dir / "precious.txt").write_bytes(PRECIOUS)
                before = sorted(p.name for p in self.dir.iterdir())
                result = self.run_tool("run", "-o", "precious.txt", *options, *RUN)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr.decode(), message)
                self.assertEqual((self.dir / "precious.txt").read_bytes(), PRECIOUS)
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), before, "nothing new, no temporary")

    def test_a_run_interrupted_before_its_first_line_keeps_the_old_file(self):
        self.stand_in(f"touch {shlex.quote(str(self.dir / 'started'))}; exec sleep 600\n")
        (self.dir / "precious.txt").write_bytes(PRECIOUS)
        process = subprocess.Popen([self.tool, "run", "-o", "precious.txt", "--plot", "p.svg", *RUN], cwd=self.dir,
                                   env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            wait_until("the stand-in to start", lambda: (self.dir / "started").exists(), timeout=60)
            process.send_signal(signal.SIGTERM)
            _, err = process.communicate(timeout=60)
        finally:
            end_group(process)
        self.assertEqual(process.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(err.decode(), "pellmar-trace: run interrupted before the first line of its trace; "
                                       "precious.txt is as it was\n")
        self.assertEqual((self.dir / "precious.txt").read_bytes(), PRECIOUS)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["bin", "precious.txt", "started", "tool"])

    def test_an_invalid_trace_is_kept_to_show_the_fault(self):
        bad = VALID_TRACE.replace("count now 0", "count now 5")
        (self.dir / "bad.txt").write_text(bad)
        self.stand_in(f"cat {shlex.quote(str(self.dir / 'bad.txt'))}\n")
        (self.dir / "precious.txt").write_bytes(PRECIOUS)
        result = self.run_tool("run", "-o", "precious.txt", *RUN)
        self.assertEqual(result.returncode, 1)
        self.assertEqual((self.dir / "precious.txt").read_text(), bad)


class AWriteThatFailsMidway(InTemporaryDirectory):
    """RLIMIT_FSIZE: every output is far larger than the limit, and the file
    it would replace (through a link too) stays as it was."""

    LIMIT = 4096

    def test_every_verb_leaves_the_old_file_and_no_temporary(self):
        numbers = ["10", "20", "20", "2000", "1", "1"]
        make_trace(self.dir / "big.txt", numbers)
        (self.dir / "elsewhere").mkdir()
        cases = [
            (["plot", "-o", "OUT", *numbers, "big.txt"]),
            (["export", "-o", "OUT", *numbers, "big.txt"]),
            (["ideal", "-o", "OUT", *numbers]),
            (["run", "-o", "OUT", *numbers]),
            (["run", "-o", "t.txt", "--plot", "OUT", *numbers]),
            (["run", "-o", "t.txt", "--export", "OUT", *numbers]),
        ]
        for arguments in cases:
            for through_link in (False, True):
                with self.subTest(arguments=arguments, through_link=through_link):
                    target = self.dir / "elsewhere" / "old" if through_link else self.dir / "old"
                    target.write_bytes(PRECIOUS)
                    name = "link" if through_link else "old"
                    if through_link:
                        (self.dir / "link").unlink(missing_ok=True)
                        (self.dir / "link").symlink_to("elsewhere/old")
                    result = tool(*[name if word == "OUT" else word for word in arguments], cwd=self.dir,
                                  preexec_fn=file_size_limit(self.LIMIT))
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(b"File too large", result.stderr)
                    self.assertEqual(target.read_bytes(), PRECIOUS)
                    self.assertEqual(temporaries_in(self.dir) + temporaries_in(self.dir / "elsewhere"), [])
                    if through_link:
                        self.assertTrue((self.dir / "link").is_symlink(), "the link stays a link")

    def test_a_spool_that_cannot_be_written_is_named(self):
        numbers = ["10", "20", "20", "2000", "1", "1"]
        make_trace(self.dir / "big.txt", numbers)
        with open(self.dir / "big.txt", "rb") as trace:
            result = tool("plot", "-o", "out.svg", *numbers, stdin=subprocess.PIPE if False else trace,
                          cwd=self.dir, preexec_fn=file_size_limit(self.LIMIT),
                          env=dict(os.environ, TMPDIR=str(self.dir)))
        # A file on standard input is read again from the file: no spool.
        self.assertEqual(result.returncode, 2, result.stderr)
        piped = subprocess.Popen(["cat", str(self.dir / "big.txt")], stdout=subprocess.PIPE)
        result = tool("plot", "-o", "-", *numbers, stdin=piped.stdout, cwd=self.dir,
                      preexec_fn=file_size_limit(self.LIMIT), env=dict(os.environ, TMPDIR=str(self.dir)))
        piped.stdout.close()
        piped.wait(timeout=TIMEOUT)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         "pellmar-trace: cannot write the spool file for the picture: File too large\n")

    def test_a_spool_that_cannot_be_made_names_its_directory(self):
        (self.dir / "trace.txt").write_bytes(PRECIOUS)
        missing = self.dir / "no such directory"
        piped = subprocess.Popen(["cat", str(self.dir / "trace.txt")], stdout=subprocess.PIPE)
        cases = {
            "plot of standard input": (["plot", "-o", "out.svg"], piped.stdout, "the picture"),
            "run with a picture, its trace kept nowhere else": (["run", "--plot", "out.svg", "1", "1", "1", "3", "1", "1"],
                                                                 subprocess.DEVNULL, "the picture and the export"),
        }
        for name, (arguments, stdin, purpose) in cases.items():
            with self.subTest(name):
                result = tool(*arguments, stdin=stdin, cwd=self.dir, env=dict(os.environ, TMPDIR=str(missing)))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.decode(),
                                 f"pellmar-trace: cannot make a spool file in {missing} for {purpose}: "
                                 "No such file or directory\n")
                self.assertEqual((self.dir / "trace.txt").read_bytes(), PRECIOUS)
                self.assertFalse((self.dir / "out.svg").exists())
        piped.stdout.close()
        piped.wait(timeout=TIMEOUT)


class AFullFileSystem(InTemporaryDirectory):
    """A 64 KiB tmpfs, filled up: an output to it, or to a link to a file on
    it, fails and leaves the file it would replace whole."""

    def setUp(self):
        super().setUp()
        self.full = self.dir / "full"
        mount_full_tmpfs(self, self.full)
        (self.full / "target").write_bytes(PRECIOUS)
        fill(self.full)

    def tearDown(self):
        self.doCleanups()  # unmounted before the directory it is mounted in goes
        super().tearDown()

    def test_nothing_on_it_is_truncated(self):
        numbers = ["2", "2", "2", "400", "1", "1"]
        make_trace(self.dir / "t.txt", numbers)
        (self.dir / "link").symlink_to(self.full / "target")
        for output in ("link", str(self.full / "target")):
            for arguments in (["plot", "-o", output, *numbers, "t.txt"], ["export", "-o", output, *numbers, "t.txt"],
                              ["replay", "-o", output, *numbers, "t.txt"], ["ideal", "-o", output, *numbers],
                              ["run", "-o", output, *numbers]):
                with self.subTest(arguments=arguments):
                    result = tool(*arguments, cwd=self.dir)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(b"No space left on device", result.stderr)
                    self.assertEqual((self.full / "target").read_bytes(), PRECIOUS)
                    self.assertEqual(temporaries_in(self.full), [])
        result = tool("sweep", "--repeat", "1", "-o", str(self.full / "runs"), "2", "1,2", "2", "400", "1", "1")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(list((self.full / "runs").iterdir()), [], "no partial trace under its final name")


class LinksDevicesAndFifos(InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        make_trace(self.dir / "t.txt", RUN)

    def outputs(self, out):
        return [["plot", "-o", out, *RUN, "t.txt"], ["export", "-o", out, *RUN, "t.txt"],
                ["replay", "-o", out, *RUN, "t.txt"], ["ideal", "-o", out, *RUN],
                ["run", "-o", out, *RUN], ["run", "-o", "k.txt", "--plot", out, *RUN],
                ["run", "-o", "k.txt", "--export", out, *RUN]]

    def test_a_link_is_resolved_and_its_target_replaced_whole(self):
        (self.dir / "elsewhere").mkdir()
        for arguments in self.outputs("link"):
            for dangling in (False, True):
                with self.subTest(arguments=arguments, dangling=dangling):
                    target = self.dir / "elsewhere" / "target"
                    target.unlink(missing_ok=True)
                    if not dangling:
                        target.write_bytes(PRECIOUS)
                        target.chmod(0o640)
                    (self.dir / "link").unlink(missing_ok=True)
                    (self.dir / "link").symlink_to("elsewhere/target")
                    result = tool(*arguments, cwd=self.dir)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue((self.dir / "link").is_symlink())
                    self.assertNotEqual(target.read_bytes(), PRECIOUS)
                    self.assertGreater(target.stat().st_size, 0)
                    if not dangling:
                        self.assertEqual(stat.S_IMODE(target.stat().st_mode), 0o640, "its permissions kept")
                    self.assertEqual(temporaries_in(self.dir) + temporaries_in(self.dir / "elsewhere"), [])

    def test_a_device_is_written_through_never_renamed_over(self):
        (self.dir / "null").symlink_to("/dev/null")
        for out in ("/dev/null", "null"):
            for arguments in self.outputs(out):
                with self.subTest(arguments=arguments):
                    result = tool(*arguments, cwd=self.dir)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode), "/dev/null is a device still")
                    self.assertEqual(temporaries_in("/dev"), [])

    def test_dev_stdout_on_a_pipe_is_written_through(self):
        for arguments in self.outputs("/dev/stdout")[:3]:
            with self.subTest(arguments=arguments):
                result = tool(*arguments, cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertGreater(len(result.stdout), 0)

    def test_a_fifo_gets_the_whole_output_and_stays_a_fifo(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        for arguments in self.outputs("fifo"):
            with self.subTest(arguments=arguments):
                got = []
                reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
                reader.start()
                result = tool(*arguments, cwd=self.dir)
                if result.returncode != 0:
                    with open(fifo, "wb"):
                        pass  # lets the reader go
                reader.join(timeout=TIMEOUT)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))
                self.assertGreater(len(got[0]), 0)


class TwoWritersAtOnce(InTemporaryDirectory):
    def test_two_runs_into_one_file_leave_one_whole_trace(self):
        numbers = ["4", "4", "4", "3000", "1", "1"]
        runs = [subprocess.Popen([PELLMAR_TRACE, "run", "-o", "same.txt", *numbers], cwd=self.dir,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for _ in range(2)]
        for run in runs:
            _, err = run.communicate(timeout=TIMEOUT)
            self.assertEqual(run.returncode, 0, err)
        checked = tool("check", *numbers, "same.txt", cwd=self.dir)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertEqual(temporaries_in(self.dir), [])

    def test_two_sweeps_into_one_directory_leave_whole_traces(self):
        grid = ["2", "1,2", "2", "1000", "1", "1"]
        sweeps = [subprocess.Popen([PELLMAR_TRACE, "sweep", "--repeat", "2", "-o", "runs", *grid], cwd=self.dir,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for _ in range(2)]
        for sweep in sweeps:
            _, err = sweep.communicate(timeout=TIMEOUT)
            self.assertEqual(sweep.returncode, 0, err)
        traces = sorted((self.dir / "runs").iterdir())
        self.assertEqual([p.name for p in traces],
                         sorted(f"2-{v}-2-1000-1-1.run{r}.trace" for v in (1, 2) for r in (1, 2)))
        for trace in traces:
            numbers = trace.name.split(".")[0].split("-")
            self.assertEqual(tool("check", *numbers, str(trace)).returncode, 0, trace.name)


class Signals(InTemporaryDirectory):
    def test_a_signal_that_ends_plot_export_or_ideal_leaves_no_temporary(self):
        numbers = ["2", "2", "2", "50", "1", "1"]
        cases = [["plot", "-o", "out", *numbers, "-"], ["export", "-o", "out", *numbers, "-"],
                 ["ideal", "-o", "out", "1", "1", "1", "2000000000", "1", "1"]]
        for arguments in cases:
            for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                                  signal.SIGXFSZ):
                with self.subTest(arguments=arguments, signal=signal_number.name):
                    (self.dir / "out").write_bytes(PRECIOUS)
                    # plot and export wait on standard input, a pipe kept
                    # open; ideal writes for minutes.
                    process = subprocess.Popen([PELLMAR_TRACE, *arguments], cwd=self.dir, stdin=subprocess.PIPE,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    try:
                        wait_until("the temporary", lambda: temporary_of(self.dir / "out"), timeout=60)
                        process.send_signal(signal_number)
                        process.communicate(timeout=60)
                    finally:
                        process.kill()
                        process.wait(timeout=60)
                    self.assertEqual(process.returncode, -signal_number, "ends as the signal would end it")
                    self.assertEqual(temporaries_in(self.dir), [])
                    self.assertEqual((self.dir / "out").read_bytes(), PRECIOUS)

    def test_an_interrupted_run_draws_and_exports_what_it_kept(self):
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signal_number.name):
                trace = self.dir / "slow.txt"
                process = subprocess.Popen(
                    [PELLMAR_TRACE, "run", "-o", "slow.txt", "--plot", "slow.svg", "--export", "slow.json", *ENDLESS],
                    cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
                try:
                    wait_until("the run under way", lambda: temporary_of(trace) and temporary_of(trace).stat().st_size,
                               timeout=60)
                    os.killpg(process.pid, signal_number)
                    _, err = process.communicate(timeout=60)
                finally:
                    end_group(process)
                self.assertEqual(process.returncode, 128 + signal_number, err)
                self.assertIn("its picture and its export are marked cut short", " ".join(err.decode().split()))
                self.assertIn("or draw it with: pellmar-trace plot --partial -o OUT.svg", " ".join(err.decode().split()))
                # What plot --partial and export --partial make of the kept
                # trace, byte for byte.
                picture = tool("plot", "--partial", "-o", "-", *ENDLESS, "slow.txt", cwd=self.dir)
                exported = tool("export", "--partial", "-o", "-", *ENDLESS, "slow.txt", cwd=self.dir)
                self.assertEqual(picture.returncode, 0, picture.stderr)
                self.assertEqual((self.dir / "slow.svg").read_bytes(), picture.stdout)
                self.assertEqual((self.dir / "slow.json").read_bytes(), exported.stdout)
                self.assertIn(b", cut short</text>", picture.stdout)
                self.assertEqual(json.loads(exported.stdout)["otherData"], {"cut_short": True})
                self.assertEqual(temporaries_in(self.dir), [])

    def test_the_commands_an_interrupted_run_names_work_as_given(self):
        for name in ("kept.txt", "-kept.txt", "kept it.txt", "it's kept.txt"):
            with self.subTest(name=name):
                trace = self.dir / name
                process = subprocess.Popen([PELLMAR_TRACE, "run", "-o", name, *ENDLESS], cwd=self.dir,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           start_new_session=True)
                try:
                    wait_until("the run under way", lambda: temporary_of(trace) and temporary_of(trace).stat().st_size,
                               timeout=60)
                    os.killpg(process.pid, signal.SIGTERM)
                    _, err = process.communicate(timeout=60)
                finally:
                    end_group(process)
                said = " ".join(err.decode().split())
                commands = re.findall(r"(?:look at it|draw it) with: (pellmar-trace .*?)(?= pellmar-trace: |$)", said)
                self.assertEqual(len(commands), 2, said)
                for command in commands:
                    words = shlex.split(command.replace("OUT.svg", "out.svg"))
                    result = tool(*words[1:], cwd=self.dir)
                    self.assertEqual(result.returncode, 0, (command, result.stderr))
                    made = (self.dir / "out.svg").read_bytes() if "plot" in words else result.stdout
                    self.assertIn(b"cut short", made)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        cases = [(["run", "-o", "kept.txt", "2", "2", "2", "600", "5", "5"], signal.SIGHUP),  # nohup
                 (["run", "-o", "kept.txt", "2", "2", "2", "600", "5", "5"], signal.SIGINT),  # a script's & job
                 (["sweep", "--repeat", "1", "-o", "runs", "2", "2", "2", "600,", "5", "5"], signal.SIGINT),
                 (["sweep", "--repeat", "1", "-o", "runs", "2", "2", "2", "600,", "5", "5"], signal.SIGHUP)]
        for arguments, signal_number in cases:
            with self.subTest(arguments=arguments, signal=signal_number.name):
                kept = self.dir / "kept.txt" if arguments[0] == "run" else \
                    self.dir / "runs" / "2-2-2-600-5-5.run1.trace"
                process = subprocess.Popen([PELLMAR_TRACE, *arguments], cwd=self.dir, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, start_new_session=True,
                                           preexec_fn=ignoring(signal_number))
                try:
                    wait_until("the run under way", lambda: temporary_of(kept) and temporary_of(kept).stat().st_size,
                               timeout=60)
                    os.killpg(process.pid, signal_number)  # to it and its test-pellmar
                    out, err = process.communicate(timeout=TIMEOUT)
                finally:
                    end_group(process)
                self.assertEqual(process.returncode, 0, err)
                checked = tool("check", "2", "2", "2", "600", "5", "5", str(kept))
                self.assertEqual(checked.returncode, 0, checked.stdout)


class SweepTraces(InTemporaryDirectory):
    GRID = ["2", "2", "2", "150,2000000", "2", "2"]

    def test_an_interrupted_sweep_keeps_whole_traces_only_and_says_it_is_not_complete(self):
        runs = self.dir / "runs"
        process = subprocess.Popen([PELLMAR_TRACE, "sweep", "--repeat", "1", "--json", "-o", str(runs), *self.GRID],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            long_run = runs / "2-2-2-2000000-2-2.run1.trace"
            wait_until("the second run under way", lambda: temporary_of(long_run), timeout=60)
            os.killpg(process.pid, signal.SIGINT)
            out, err = process.communicate(timeout=60)
        finally:
            end_group(process)
        self.assertEqual(process.returncode, 130, err)
        report = json.loads(out)
        self.assertIs(report["complete"], False)
        self.assertEqual([row["value"] for row in report["rows"]], [150])
        self.assertEqual(" ".join(err.decode().split()),
                         "pellmar-trace: sweep interrupted in run 2 of 2 (2 2 2 2000000 2 2); 1 of 2 values done")
        self.assertEqual(sorted(p.name for p in runs.iterdir()), ["2-2-2-150-2-2.run1.trace"])

    def test_a_link_or_fifo_in_the_directory_is_refused_before_any_run(self):
        runs = self.dir / "runs"
        for plant in ("link", "fifo", "directory"):
            with self.subTest(plant=plant):
                shutil.rmtree(runs, ignore_errors=True)
                runs.mkdir()
                (self.dir / "decoy.txt").write_bytes(PRECIOUS)
                planted = runs / "2-2-2-60-2-2.run1.trace"
                {"link": lambda: planted.symlink_to("../decoy.txt"), "fifo": lambda: os.mkfifo(planted),
                 "directory": planted.mkdir}[plant]()
                result = tool("sweep", "--repeat", "1", "-o", str(runs), "2", "1,2", "2", "60", "2", "2")
                self.assertEqual(result.returncode, 2)
                what = "a symbolic link" if plant == "link" else "not a regular file"
                self.assertEqual(result.stderr.decode(), f"pellmar-trace: cannot write {planted}: {what} is in the "
                                                         "way, and nothing is written through it\n")
                self.assertEqual(result.stdout, b"")
                self.assertEqual((self.dir / "decoy.txt").read_bytes(), PRECIOUS)
                self.assertEqual([p.name for p in runs.iterdir()], [planted.name], "no run was made")

    def test_traces_that_are_no_regular_file_are_refused_at_once(self):
        runs = self.dir / "runs"
        runs.mkdir()
        make_trace(runs / "2-1-2-60-2-2.run1.trace", ["2", "1", "2", "60", "2", "2"])
        planted = runs / "2-2-2-60-2-2.run1.trace"
        for plant in ("fifo", "zero"):
            with self.subTest(plant=plant):
                planted.unlink(missing_ok=True)
                os.mkfifo(planted) if plant == "fifo" else planted.symlink_to("/dev/zero")
                result = tool("sweep", "--traces", str(runs), "--repeat", "1", "2", "1,2", "2", "60", "2", "2")
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode(),
                                 f"pellmar-trace: cannot read {planted}: not a regular file\n")


class SweepCommands(StandIn):
    GRID = ["2", "1,2", "2", "40", "1", "1"]

    def commands(self, directory):
        return self.run_tool("sweep", "--commands", "--repeat", "1", "-o", directory, *self.GRID)

    def run_lines(self, text):
        """Each line on its own, as parallel or a Slurm array job runs them."""
        return [subprocess.run(["sh", "-c", line], capture_output=True, timeout=TIMEOUT, cwd=self.dir,
                               env=self.env).returncode for line in text.decode().splitlines()]

    def test_any_directory_name_the_shell_can_carry_works(self):
        self.stand_in(f"exec {shlex.quote(TEST_PELLMAR)} \"$@\"\n")
        for name in ("it's", "-dash", "a b", "$(touch pwned)", "x'; touch pwned; '"):
            with self.subTest(name=name):
                printed = self.commands(name)
                self.assertEqual(printed.returncode, 0, printed.stderr)
                self.assertEqual(self.run_lines(printed.stdout), [0, 0])
                self.assertEqual(sorted(p.name for p in (self.dir / name).iterdir()),
                                 ["2-1-2-40-1-1.run1.trace", "2-2-2-40-1-1.run1.trace"])
                self.assertFalse((self.dir / "pwned").exists(), "the name was run as a command")

    def test_a_control_character_in_the_directory_is_refused(self):
        for name in ("new\nline", "tab\there", "esc\x1b[2J", "cr\r"):
            with self.subTest(name=name):
                printed = self.commands(name)
                self.assertEqual(printed.returncode, 2)
                self.assertEqual(printed.stdout, b"")
                self.assertIn(b"a control character, which a line of shell cannot carry", printed.stderr)
                self.assertFalse((self.dir / name).exists())

    def test_an_old_trace_never_passes_for_a_new_run_that_failed(self):
        self.stand_in(f"exec {shlex.quote(TEST_PELLMAR)} \"$@\"\n")
        printed = self.commands("runs")
        self.assertEqual(self.run_lines(printed.stdout), [0, 0])
        read = self.run_tool("sweep", "--traces", "runs", "--repeat", "1", *self.GRID)
        self.assertEqual(read.returncode, 0, read.stderr)
        self.stand_in("echo 'test-pellmar: cannot start producer thread' >&2; exit 1\n")
        self.assertEqual(self.run_lines(printed.stdout), [1, 1])
        self.assertEqual(list((self.dir / "runs").iterdir()), [], "neither the old traces nor a temporary")
        read = self.run_tool("sweep", "--traces", "runs", "--repeat", "1", *self.GRID)
        self.assertEqual(read.returncode, 2, read.stdout)
        self.assertIn(b"cannot open runs/2-1-2-40-1-1.run1.trace: No such file or directory", read.stderr)

    def test_one_command_run_twice_at_once_leaves_one_whole_trace(self):
        self.stand_in(f"exec {shlex.quote(TEST_PELLMAR)} \"$@\"\n")
        grid = ["4", "4,", "4", "3000", "1", "1"]
        printed = self.run_tool("sweep", "--commands", "--repeat", "1", "-o", "runs", *grid)
        self.assertEqual(printed.returncode, 0, printed.stderr)
        line = printed.stdout.decode().strip()
        shells = [subprocess.Popen(["sh", "-c", line], cwd=self.dir, env=self.env) for _ in range(2)]
        self.assertEqual([shell.wait(timeout=TIMEOUT) for shell in shells], [0, 0])
        self.assertEqual([p.name for p in (self.dir / "runs").iterdir()], ["4-4-4-3000-1-1.run1.trace"])
        checked = tool("check", "4", "4", "4", "3000", "1", "1", str(self.dir / "runs" / "4-4-4-3000-1-1.run1.trace"))
        self.assertEqual(checked.returncode, 0, checked.stdout)


class Smaller(InTemporaryDirectory):
    def test_a_full_standard_output_is_said_once(self):
        make_trace(self.dir / "t.txt", RUN)
        for arguments in (["ideal", *RUN], ["stats", "t.txt"], ["check", "t.txt"], ["plot", "-o", "-", "t.txt"],
                          ["export", "-o", "-", "t.txt"], ["run", *RUN], ["--help"]):
            with self.subTest(arguments=arguments):
                with open("/dev/full", "wb") as full:
                    result = tool(*arguments, cwd=self.dir, stdout=full, stderr=subprocess.PIPE,
                                  capture_output=False)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode(), "pellmar-trace: write error: No space left on device\n")

    def test_the_longest_name_a_directory_holds_still_gets_its_temporary(self):
        make_trace(self.dir / "t.txt", RUN)
        name = "n" * 255
        result = tool("plot", "-o", name, "t.txt", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreater((self.dir / name).stat().st_size, 0)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), sorted([name, "t.txt"]))

    def test_one_run_each_and_a_list_of_one_value(self):
        result = tool("sweep", "--repeat", "1", "2", "2", "2", "40,", "1", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.decode().startswith("sweep 2 2 2 40, 1 1: items, 1 run each\n"),
                        result.stdout)
        rows = [line.split() for line in result.stdout.decode().splitlines()[3:]]
        self.assertEqual([row[0] for row in rows], ["40"])
        report = json.loads(tool("sweep", "--repeat", "1", "--json", "2", "2", "2", "40,", "1", "1").stdout)
        self.assertEqual(report["values"], [40])
        self.assertEqual(report["numbers"], "2 2 2 40, 1 1")


def main():
    global TEST_PELLMAR, PELLMAR_TRACE
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TEST_PELLMAR, PELLMAR_TRACE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
