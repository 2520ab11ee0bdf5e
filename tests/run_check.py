#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of `pellmar-trace run`: in a real terminal (tmux), where it shows a
progress line and can be stopped with Ctrl-C; with standard error
redirected, where it shows none; with test-pellmar's own refusals and
failures; and with a stand-in test-pellmar found on PATH.

usage: run_check.py TEST_PELLMAR PELLMAR_TRACE

Exit status 77 (skipped) when tmux is missing, unless
PELLMAR_REQUIRE_TERMINAL=1.
"""
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

TEST_PELLMAR = PELLMAR_TRACE = None
TIMEOUT = 300
USAGE = ("parameters:\n\tbuffsize\n\tproducers\n\tconsumers\n\titems\n\tproducer_delay (msec)\n"
         "\tconsumer_delay (msec)\n")
PROGRESS = re.compile(r"consumed (\d+)/(\d+) items +\d+\.\d% +elapsed [\d.:]+( s)? +\d+ items/s +buffer \d+/\d+")

VALID_TRACE = """\
at time 1 producer 0 produced item
at time 1 producer 0 adding item, count now 1
at time 1 consumer 0 removing item, count now 0
at time 2 consumer 0 consumed item
"""


def wait_until(what, condition, timeout=60.0, interval=0.05):
    """Polls `condition` until it gives something true; fails loudly at the
    deadline instead of hanging."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what} after {timeout} s")
        time.sleep(interval)


def run_tool(*arguments, env=None, tool=None):
    return subprocess.run([tool or PELLMAR_TRACE, "run", *arguments], capture_output=True, timeout=TIMEOUT,
                          env=env)


class Terminal:
    """A tmux server of our own with one window running `command`."""

    def __init__(self, command, width=150, height=40):
        self.socket = f"pellmar-run-check-{os.getpid()}-{id(self)}"
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height),
                  f"{command}; echo EXIT=$?; sleep 600")

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *arguments], check=True,
                              capture_output=True, text=True, timeout=60).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, timeout=60)


class InTemporaryDirectory(unittest.TestCase):
    """Each test gets a directory of its own, `self.dir`, removed after it."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.dir = Path(self.directory.name)

    def tearDown(self):
        self.directory.cleanup()


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class InATerminal(InTemporaryDirectory):
    def terminal(self, arguments):
        command = " ".join(shlex.quote(word) for word in [PELLMAR_TRACE, "run", *arguments])
        terminal = Terminal(command)
        self.addCleanup(terminal.close)
        return terminal

    def test_progress_while_it_runs_then_the_verdict(self):
        trace = self.dir / "trace"
        terminal = self.terminal(["-o", str(trace), "3", "2", "2", "300", "20", "20"])
        progress = wait_until("the progress line", lambda: PROGRESS.search(terminal.screen()))
        self.assertEqual(progress.group(2), "300")
        self.assertLess(int(progress.group(1)), 300, "the progress line must show while the run goes on")
        screen = wait_until("the end of the run", lambda: "EXIT=" in (s := terminal.screen()) and s)
        self.assertIn("EXIT=0", screen)
        self.assertIn("ok: 1200 lines, 300 items produced, added, removed and consumed by 2 producers and "
                      "2 consumers; matches 3 2 2 300 20 20", screen)
        self.assertIn("producers   2 workers", screen)
        self.assertIsNone(PROGRESS.search(screen), "the progress line is cleared at the end:\n" + screen)

    def test_ctrl_c_ends_the_run_and_keeps_the_trace(self):
        trace = self.dir / "trace"
        terminal = self.terminal(["-o", str(trace), "3", "2", "2", "100000", "20", "20"])
        wait_until("the progress line", lambda: PROGRESS.search(terminal.screen()))
        wait_until("trace lines in the file", lambda: trace.exists() and trace.stat().st_size > 0)
        terminal.tmux("send-keys", "C-c")
        screen = wait_until("the end of the run", lambda: "EXIT=" in (s := terminal.screen()) and s)
        self.assertIn(f"pellmar-trace: run interrupted; the trace so far is in {trace}", screen)
        self.assertIn("EXIT=130", screen)
        lines = trace.read_text().splitlines()
        self.assertTrue(lines and all(line.startswith("at time ") for line in lines[:-1]), lines[:3])
        self.assertFalse(pids_running("test-pellmar", "100000"), "test-pellmar outlived the interrupted run")


def pids_running(program, argument):
    """Processes of `program` whose command line holds `argument`, zombies
    excluded."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            words = (entry / "cmdline").read_bytes().split(b"\0")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if words and os.path.basename(words[0].decode(errors="replace")) == program and \
                argument.encode() in words and state != "Z":
            found.append(int(entry.name))
    return found


class Redirected(InTemporaryDirectory):
    def test_no_progress_and_every_output_written(self):
        trace, svg, export = self.dir / "trace", self.dir / "run.svg", self.dir / "run.json"
        numbers = ["4", "3", "2", "200", "5", "5"]
        result = run_tool("-o", str(trace), "--plot", str(svg), "--export", str(export), *numbers)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"", "no progress output when standard error is not a terminal")
        out = result.stdout.decode()
        self.assertTrue(out.startswith("ok: 800 lines, 200 items produced, added, removed and consumed by "
                                       "3 producers and 2 consumers; matches 4 3 2 200 5 5\n"), out)
        self.assertIn("\nduration    ", out)
        checked = subprocess.run([PELLMAR_TRACE, "check", *numbers, str(trace)], capture_output=True,
                                 timeout=TIMEOUT)
        self.assertEqual(checked.stdout.decode(), out.splitlines()[0] + "\n")
        stats = subprocess.run([PELLMAR_TRACE, "stats", *numbers, str(trace)], capture_output=True,
                               timeout=TIMEOUT)
        self.assertEqual(out, checked.stdout.decode() + stats.stdout.decode())
        self.assertEqual(ElementTree.parse(svg).getroot().tag, "{http://www.w3.org/2000/svg}svg")
        exported = subprocess.run([PELLMAR_TRACE, "export", "-o", "-", *numbers, str(trace)],
                                  capture_output=True, timeout=TIMEOUT)
        self.assertEqual(json.loads(export.read_bytes()), json.loads(exported.stdout))

    def test_test_pellmar_refusals_reach_the_user_unchanged(self):
        cases = [["5", "2", "x", "20", "10", "15"], ["5", "2", "0", "20", "10", "15"], ["1", "1"], []]
        for numbers in cases:
            with self.subTest(numbers=numbers):
                result = run_tool("-o", str(self.dir / "trace"), *numbers)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), USAGE)
                self.assertEqual(result.stdout, b"")

    def test_its_own_bad_command_lines(self):
        cases = [
            (["--bogus", "1", "1", "1", "1", "1", "1"], 'unknown option "--bogus"'),
            (["1", "1", "1", "1", "1", "1", "1"], "run takes the six numbers of test-pellmar, not 7 words"),
            (["-o"], "-o needs a file name"),
            (["--plot"], "--plot needs a value"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = run_tool(*arguments)
                self.assertEqual(result.returncode, 2)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(lines[0], "pellmar-trace: " + message)
                self.assertTrue(lines[1].startswith("usage: "), lines)
                self.assertNotIn("Exit status", result.stderr.decode(), "the synopsis, not the whole help")

    def test_unwritable_outputs_fail_before_the_run(self):
        for option in ("-o", "--plot", "--export"):
            with self.subTest(option=option):
                started = time.monotonic()
                # A run of at least ten seconds, were it started.
                result = run_tool(option, "/nonexistent/out", "1", "1", "1", "10", "1000", "1000")
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode(),
                                 "pellmar-trace: cannot write /nonexistent/out: No such file or directory\n")
                self.assertLess(time.monotonic() - started, 8, "the run must not have started")

    def test_interrupted_by_a_signal_to_itself_alone(self):
        trace = self.dir / "trace"
        tool = subprocess.Popen([PELLMAR_TRACE, "run", "-o", str(trace), "3", "2", "2", "100001", "20", "20"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            wait_until("trace lines in the file", lambda: trace.exists() and trace.stat().st_size > 0)
            tool.send_signal(signal.SIGTERM)
            out, err = tool.communicate(timeout=60)
        finally:
            tool.kill()
        self.assertEqual(tool.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(err.decode(), f"pellmar-trace: run interrupted; the trace so far is in {trace}\n")
        self.assertEqual(out, b"")
        wait_until("test-pellmar to end", lambda: not pids_running("test-pellmar", "100001"), timeout=30)


class StandInOnPath(unittest.TestCase):
    """pellmar-trace alone in a directory, and a stand-in test-pellmar on
    PATH: `run` takes the first one there."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.dir = Path(self.directory.name)
        (self.dir / "tool").mkdir()
        (self.dir / "bin").mkdir()
        self.tool = self.dir / "tool" / "pellmar-trace"
        shutil.copy(PELLMAR_TRACE, self.tool)
        self.env = dict(os.environ, PATH=str(self.dir / "bin"))

    def tearDown(self):
        self.directory.cleanup()

    def stand_in(self, trace, status=0, message=""):
        (self.dir / "trace.txt").write_text(trace)
        script = self.dir / "bin" / "test-pellmar"
        script.write_text(f"#!/bin/sh\n/bin/cat {shlex.quote(str(self.dir / 'trace.txt'))}\n"
                          f"/usr/bin/printf %s {shlex.quote(message)} >&2\nexit {status}\n")
        script.chmod(0o755)

    def test_runs_the_one_on_path(self):
        self.stand_in(VALID_TRACE)
        result = run_tool("1", "1", "1", "1", "1", "1", env=self.env, tool=self.tool)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.decode().startswith("ok: 4 lines, 1 items"), result.stdout)

    def test_an_invalid_trace_fails_and_writes_no_export(self):
        self.stand_in(VALID_TRACE.replace("count now 0", "count now 5"))
        export = self.dir / "run.json"
        result = run_tool("--export", str(export), "1", "1", "1", "1", "1", "1", env=self.env, tool=self.tool)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.decode(), 'line 3: count now 5 after 1, expected 0: '
                                                 '"at time 1 consumer 0 removing item, count now 5"\n')
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["bin", "tool", "trace.txt"])

    def test_a_failure_of_test_pellmar_passes_through(self):
        message = "test-pellmar: cannot start producer thread: Resource temporarily unavailable\n"
        self.stand_in(VALID_TRACE[:40], status=1, message=message)
        result = run_tool("1", "1", "1", "1", "1", "1", env=self.env, tool=self.tool)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), message)
        self.assertEqual(result.stdout, b"")

    def test_none_to_be_found(self):
        result = run_tool("1", "1", "1", "1", "1", "1", env=dict(os.environ, PATH=str(self.dir / "tool")),
                          tool=self.tool)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), "pellmar-trace: cannot run test-pellmar: No such file or "
                                                 "directory\n")


def main():
    global TEST_PELLMAR, PELLMAR_TRACE
    TEST_PELLMAR, PELLMAR_TRACE = sys.argv[1], sys.argv[2]
    if not shutil.which("tmux") and os.environ.get("PELLMAR_REQUIRE_TERMINAL") != "1":
        print("tmux is not installed: the terminal tests are skipped")
    if not shutil.which("tmux") and os.environ.get("PELLMAR_REQUIRE_TERMINAL") == "1":
        print("tmux is required (PELLMAR_REQUIRE_TERMINAL=1) but not installed")
        sys.exit(1)
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
