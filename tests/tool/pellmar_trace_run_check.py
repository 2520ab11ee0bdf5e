#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of `pellmar-trace run`: in a real terminal (tmux), where it shows a
progress line and can be stopped with Ctrl-C; with standard error
redirected, where it shows none; with test-pellmar's own refusals and
failures; and with a stand-in test-pellmar found on PATH.

usage: pellmar_trace_run_check.py TEST_PELLMAR PELLMAR_TRACE

Exit status 77 (skipped) when tmux is missing, unless
PELLMAR_REQUIRE_TERMINAL=1.
"""
import glob
import itertools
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

from bounded_wait import wait_until
from scratch_directory import InTemporaryDirectory

TEST_PELLMAR = PELLMAR_TRACE = None
TIMEOUT = 300
USAGE = ("parameters:\n\tbuffsize\n\tproducers\n\tconsumers\n\titems\n\tproducer_delay (msec)\n"
         "\tconsumer_delay (msec)\n")
PROGRESS = re.compile(r"consumed (\d+)/(\d+) items +\d+\.\d% +elapsed [\d.:]+( s)? +\d+ items/s +buffer \d+/\d+")

TRACE_LINE = re.compile(r"at time -?\d+ (producer -?\d+ (produced item|adding item, count now -?\d+)|"
                        r"consumer -?\d+ (removing item, count now -?\d+|consumed item))")
WIDTH = 80

VALID_TRACE = """\
at time 1 producer 0 produced item
at time 1 producer 0 adding item, count now 1
at time 1 consumer 0 removing item, count now 0
at time 2 consumer 0 consumed item
"""




def run_tool(*arguments, env=None, tool=None):
    return subprocess.run([tool or PELLMAR_TRACE, "run", *arguments], capture_output=True, timeout=TIMEOUT,
                          env=env)


def run_tool_in_own_session(*arguments):
    """run_tool, with the tool leading a session of its own: the result's
    `session` is the one its children are in."""
    with subprocess.Popen([PELLMAR_TRACE, "run", *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True) as tool:
        try:
            out, err = tool.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            tool.kill()
            raise
    result = subprocess.CompletedProcess(tool.args, tool.returncode, out, err)
    result.session = tool.pid
    return result


def other_verb(*arguments):
    return subprocess.run([PELLMAR_TRACE, *arguments], capture_output=True, timeout=TIMEOUT)


def assert_fits(test, text, width=WIDTH):
    for line in text.splitlines():
        test.assertLessEqual(len(line), width, f"a line over {width} columns: {line!r}")


def assert_same_words(test, text, *expected_texts):
    """`text` says what `expected_texts` say together: fitting lines to a
    width changes only the blanks."""
    test.assertEqual(text.split(), " ".join(expected_texts).split())


def assert_whole_trace_lines(test, trace, numbers, lines_reported):
    """The kept trace of an interrupted run: whole trace lines, as many as
    reported, and valid as far as they go."""
    content = trace.read_bytes()
    test.assertTrue(content.endswith(b"\n"), content[-80:])
    lines = content.decode().splitlines()
    test.assertEqual(len(lines), lines_reported)
    for line in lines:
        test.assertRegex(line, TRACE_LINE)
    checked = other_verb("check", *numbers, str(trace))
    test.assertEqual(checked.returncode, 1, checked.stdout)
    test.assertTrue(checked.stdout.decode().startswith(f"end of trace after line {len(lines)}: "),
                    checked.stdout)
    # What the message says to run: the beginning of a run, accepted, with
    # how far it got.
    partial = other_verb("check", "--partial", *numbers, str(trace))
    test.assertEqual(partial.returncode, 0, partial.stdout)
    test.assertEqual(partial.stderr, b"", "whole lines only: nothing left out")
    test.assertRegex(partial.stdout.decode(),
                     rf"^ok, cut short after {len(lines)} lines?: \d+ items? produced, \d+ consumed so far by ")


def interrupted_message(trace, numbers, err, drawn=""):
    """The line count that the message of an interrupted run gives, after
    checking the rest of its words (`drawn`: what it says of the picture and
    the export). Its lines fit 80 columns; the words are what count."""
    assert_fits_80(err)
    words = " ".join(err.split())
    command = " ".join([*numbers, str(trace)])
    found = re.fullmatch(
        r"pellmar-trace: run interrupted; the trace so far is in (\S*) \((\d+) whole lines?\)" + re.escape(drawn) +
        r" pellmar-trace: look at it with: pellmar-trace check --partial (.*) pellmar-trace: or draw it with: "
        r"pellmar-trace plot --partial -o OUT.svg (.*)", words)
    if not found:
        raise AssertionError(f"not the message of an interrupted run: {err!r}")
    if found.group(1) != str(trace) or found.group(3) != command or found.group(4) != command:
        raise AssertionError(f"the message names the wrong file or numbers: {err!r}")
    return int(found.group(2))


def assert_fits_80(text):
    for line in text.splitlines():
        if len(line) > WIDTH:
            raise AssertionError(f"a line over {WIDTH} columns: {line!r}")


def temporary_of(path):
    """The temporary beside `path` that an output is written to until it is
    renamed into place, when there is one with something in it."""
    for candidate in path.parent.glob(glob.escape(path.name) + ".??????"):
        try:
            if candidate.stat().st_size > 0:
                return candidate
        except FileNotFoundError:
            pass
    return None


class Terminal:
    """A tmux server of our own with one window running `command`."""

    # Each server gets a name never used before in this process: a name made
    # from id(self) comes back once the last terminal is collected, and a new
    # session on the socket of a server still shutting down fails.
    _numbers = itertools.count()

    def __init__(self, command, width=150, height=40):
        self.width = width
        self.socket = f"pellmar-run-check-{os.getpid()}-{next(Terminal._numbers)}"
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height),
                  f"{command}; echo EXIT=$?; sleep 600")

    def tmux(self, *arguments):
        done = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *arguments],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"tmux {' '.join(arguments[:1])} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def session(self):
        """The session of the window's shell, which leads it, and so of
        what it runs."""
        return int(self.tmux("display-message", "-p", "#{pane_pid}").strip())

    def joined_screen(self):
        """The screen with lines that the terminal wrapped joined again."""
        return self.tmux("capture-pane", "-p", "-J")

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, timeout=60)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class InATerminal(InTemporaryDirectory):
    def terminal(self, arguments, **size):
        command = " ".join(shlex.quote(word) for word in [PELLMAR_TRACE, "run", *arguments])
        terminal = Terminal(command, **size)
        self.addCleanup(terminal.close)
        return terminal

    def test_a_verb_reading_a_terminal_says_so(self):
        terminal = Terminal(shlex.quote(PELLMAR_TRACE) + " stats")
        self.addCleanup(terminal.close)
        wait_until("the note that standard input is read",
                   lambda: "pellmar-trace: reading a trace from standard input (end it with Ctrl-D" in
                   terminal.screen())
        for line in VALID_TRACE.splitlines():
            terminal.tmux("send-keys", "-l", line)
            terminal.tmux("send-keys", "Enter")
        terminal.tmux("send-keys", "C-d")
        screen = wait_until("the summary", lambda: "EXIT=" in (s := terminal.screen()) and s)
        self.assertIn("EXIT=0", screen)
        self.assertIn("items       1, ", screen)

    def test_every_other_verb_reading_a_terminal_says_so_once(self):
        for verb in (["check"], ["stats", "--json"], ["plot", "-o", str(self.dir / "x.svg")],
                     ["plot", "--steps", "-o", str(self.dir / "s.svg")], ["export", "-o", str(self.dir / "x.json")]):
            with self.subTest(verb=verb):
                terminal = Terminal(" ".join(shlex.quote(word) for word in [PELLMAR_TRACE, *verb]))
                self.addCleanup(terminal.close)
                wait_until("the note that standard input is read",
                           lambda: "reading a trace from standard input" in terminal.screen())
                terminal.tmux("send-keys", "C-d")
                screen = wait_until("the end", lambda: "EXIT=" in (s := terminal.screen()) and s)
                self.assertEqual(screen.count("pellmar-trace: reading a trace from standard input (end it with "
                                              "Ctrl-D; or give a FILE)"), 1, screen)
                self.assertIn("the input is empty", screen)

    def test_progress_while_it_runs_then_the_verdict(self):
        trace = self.dir / "trace"
        terminal = self.terminal(["-o", str(trace), "3", "2", "2", "300", "20", "20"])
        progress = wait_until("the progress line", lambda: PROGRESS.search(terminal.screen()))
        self.assertEqual(progress.group(2), "300")
        self.assertLess(int(progress.group(1)), 300, "the progress line must show while the run goes on")
        screen = wait_until("the end of the run", lambda: "EXIT=" in (s := terminal.screen()) and s)
        self.assertIn("EXIT=0", screen)
        self.assertIn("ok: 1200 lines, 300 items produced, added, removed and consumed by 2 producers and "
                      "2 consumers; consistent with 3 2 2 300 20 20", " ".join(screen.split()))
        self.assertIn("producers   2 workers", screen)
        self.assertIsNone(PROGRESS.search(screen), "the progress line is cleared at the end:\n" + screen)

    def test_at_80_by_24_the_verdict_is_last_and_no_line_wraps(self):
        trace = self.dir / "trace"
        numbers = ["3", "2", "2", "300", "5", "5"]
        terminal = self.terminal(["-o", str(trace), *numbers], width=80, height=24)
        wait_until("the end of the run", lambda: "EXIT=" in terminal.screen())
        screen = terminal.joined_screen()
        assert_fits(self, screen)
        shown = screen.split("\nEXIT=")[0].splitlines()
        self.assertIn("EXIT=0", screen)
        verdict_start = max(i for i, line in enumerate(shown) if line.startswith("ok: "))
        checked = other_verb("check", *numbers, str(trace))
        assert_same_words(self, "\n".join(shown[verdict_start:]), checked.stdout.decode())
        self.assertIn("producers   2 workers", screen, "the summary comes before the verdict")

    def test_ctrl_c_ends_the_run_and_keeps_whole_lines_every_time(self):
        # A Ctrl-C reaches test-pellmar and pellmar-trace together; either's
        # end may be seen first, so the round is repeated to show a race.
        for round_number in range(5):
            with self.subTest(round=round_number):
                trace = self.dir / f"trace-{round_number}"
                numbers = ["3", "2", "2", str(100000 + round_number), "20", "20"]
                terminal = self.terminal(["-o", str(trace), *numbers])
                wait_until("the progress line", lambda: PROGRESS.search(terminal.screen()))
                wait_until("trace lines in the file", lambda: temporary_of(trace))
                terminal.tmux("send-keys", "C-c")
                screen = wait_until("the end of the run", lambda: "EXIT=" in (s := terminal.screen()) and s)
                self.assertIn("EXIT=130", screen)
                self.assertNotIn("^C", screen, "the line with the terminal's echo of Ctrl-C is erased")
                err = screen.split("EXIT=")[0].strip("\n") + "\n"
                lines = interrupted_message(trace, numbers, err)
                assert_whole_trace_lines(self, trace, numbers, lines)
                session = terminal.session()
                wait_until("test-pellmar to end", lambda: not pids_running("test-pellmar", numbers[3], session),
                           timeout=30)
                terminal.close()


def pids_running(program, argument, session):
    """Processes of `program` in `session` whose command line holds
    `argument`, zombies excluded. Only the test's own session: another copy
    of the suite may run the same program with the same numbers."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            words = (entry / "cmdline").read_bytes().split(b"\0")
            # After the name: state, parent, process group, session.
            state, _, _, in_session = (entry / "stat").read_text().rsplit(")", 1)[1].split()[:4]
        except (OSError, ValueError):
            continue
        if words and os.path.basename(words[0].decode(errors="replace")) == program and \
                argument.encode() in words and state != "Z" and int(in_session) == session:
            found.append(int(entry.name))
    return found


class Redirected(InTemporaryDirectory):
    def test_test_pellmar_keeps_the_standard_buffering_into_a_pipe(self):
        # Into a pipe its trace comes in blocks, never line by line, whatever
        # the environment says: the program reads nothing but its command
        # line, and run's progress moves a block at a time.
        for env in ({}, {"PELLMAR_FLUSH_MS": "100"}):
            with self.subTest(env=env):
                child = subprocess.Popen([TEST_PELLMAR, "1", "1", "1", "200", "2", "2"], stdout=subprocess.PIPE,
                                         env=dict(os.environ, **env))
                first = child.stdout.read1(1 << 16)
                rest = child.stdout.read()
                self.assertEqual(child.wait(timeout=TIMEOUT), 0)
                self.assertGreaterEqual(len(first), 4096, f"the first piece of the trace: {len(first)} bytes")
                self.assertEqual((first + rest).count(b"\n"), 800)

    def test_no_progress_and_every_output_written(self):
        trace, svg, export = self.dir / "trace", self.dir / "run.svg", self.dir / "run.json"
        numbers = ["4", "3", "2", "200", "5", "5"]
        result = run_tool("-o", str(trace), "--plot", str(svg), "--export", str(export), *numbers)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"", "no progress output when standard error is not a terminal")
        out = result.stdout.decode()
        self.assertIn("\nok: 800 lines, 200 items produced, added, removed and consumed by 3 producers", out)
        self.assertTrue(out.startswith("run         buffsize 4"), out)
        checked = other_verb("check", *numbers, str(trace))
        stats = other_verb("stats", *numbers, str(trace))
        # The summary of stats, then the verdict of check, fitted to 80 columns.
        assert_same_words(self, out, stats.stdout.decode(), checked.stdout.decode())
        assert_fits(self, out)
        self.assertTrue(out.endswith(checked.stdout.decode().split()[-1] + "\n"), out)
        self.assertEqual(ElementTree.parse(svg).getroot().tag, "{http://www.w3.org/2000/svg}svg")
        exported = subprocess.run([PELLMAR_TRACE, "export", "-o", "-", *numbers, str(trace)],
                                  capture_output=True, timeout=TIMEOUT)
        self.assertEqual(json.loads(export.read_bytes()), json.loads(exported.stdout))

    def test_its_own_bad_command_lines(self):
        cases = [
            (["--bogus", "1", "1", "1", "1", "1", "1"], 'unknown option "--bogus"'),
            (["1", "1", "1", "1", "1", "1", "1"], "run takes the six numbers of test-pellmar, not 7 words"),
            (["5", "2", "3"], "run takes the six numbers of test-pellmar, not 3 words"),
            (["-o", "x"], "run takes the six numbers of test-pellmar, not 0 words"),
            (["7"], "run takes the six numbers of test-pellmar, not 1 word"),
            (["5", "2", "x", "20", "10", "15"], 'consumers must be a whole number from 1 to 2147483647, not "x"'),
            (["5", "2", "3", "0", "10", "15"], 'items must be a whole number from 1 to 2147483647, not "0"'),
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

    def test_interrupted_by_a_stop_signal_to_both_or_to_itself_alone(self):
        cases = [(number, both) for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
                 for both in (True, False)]
        for index, (signal_number, both) in enumerate(cases * 2):
            with self.subTest(signal=signal_number.name, both=both, round=index):
                trace = self.dir / f"trace-{index}"
                numbers = ["3", "2", "2", str(200000 + index), "20", "20"]
                tool = subprocess.Popen([PELLMAR_TRACE, "run", "-o", str(trace), *numbers],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
                try:
                    wait_until("trace lines in the file", lambda: temporary_of(trace))
                    if both:
                        os.killpg(tool.pid, signal_number)
                    else:
                        tool.send_signal(signal_number)
                    out, err = tool.communicate(timeout=60)
                finally:
                    tool.kill()
                    tool.wait(timeout=60)
                self.assertEqual(tool.returncode, 128 + signal_number, err)
                self.assertEqual(out, b"")
                assert_whole_trace_lines(self, trace, numbers, interrupted_message(trace, numbers, err.decode()))
                wait_until("test-pellmar to end", lambda: not pids_running("test-pellmar", numbers[3], tool.pid),
                           timeout=30)

    def test_an_unwritable_output_fails_the_run(self):
        # The trace is written as it comes: its failure stops a run that would
        # otherwise last minutes.
        cases = [("-o", ["1", "1", "1", "100000", "1", "1"], b""),
                 ("--plot", ["2", "2", "2", "50", "1", "1"], None),
                 ("--export", ["2", "2", "2", "50", "1", "1"], None)]
        for option, numbers, out in cases:
            with self.subTest(option=option):
                started = time.monotonic()
                result = run_tool_in_own_session(option, "/dev/full", *numbers)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.decode(),
                                 "pellmar-trace: cannot write /dev/full: No space left on device\n")
                if out is not None:
                    self.assertEqual(result.stdout, out)
                    self.assertLess(time.monotonic() - started, 60, "the run must stop at the failure")
                wait_until("test-pellmar to end",
                           lambda: not pids_running("test-pellmar", numbers[3], result.session), timeout=30)

    def test_an_output_on_standard_output_moves_the_summary_to_standard_error(self):
        numbers = ["4", "3", "2", "100", "2", "2"]

        def is_svg(data):
            return ElementTree.fromstring(data).tag == "{http://www.w3.org/2000/svg}svg"

        def is_export(data):
            return "traceEvents" in json.loads(data)

        def is_trace(data):
            return data.decode().splitlines() and all(TRACE_LINE.fullmatch(line)
                                                      for line in data.decode().splitlines())

        for option, valid in (("--plot", is_svg), ("--export", is_export), ("-o", is_trace)):
            with self.subTest(option=option):
                trace = self.dir / "trace"
                arguments = [option, "-"] + (["-o", str(trace)] if option != "-o" else [])
                result = run_tool(*arguments, *numbers)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(valid(result.stdout), result.stdout[:200])
                if option == "-o":
                    trace.write_bytes(result.stdout)
                stats = other_verb("stats", *numbers, str(trace)).stdout.decode()
                checked = other_verb("check", *numbers, str(trace)).stdout.decode()
                assert_same_words(self, result.stderr.decode(), stats, checked)
                assert_fits(self, result.stderr.decode())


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
        self.assertIn("\nok: 4 lines, 1 item produced", result.stdout.decode())

    def test_an_invalid_trace_fails_and_writes_no_export(self):
        self.stand_in(VALID_TRACE.replace("count now 0", "count now 5"))
        export = self.dir / "run.json"
        result = run_tool("--export", str(export), "1", "1", "1", "1", "1", "1", env=self.env, tool=self.tool)
        self.assertEqual(result.returncode, 1)
        checked = other_verb("check", "1", "1", "1", "1", "1", "1", str(self.dir / "trace.txt"))
        self.assertTrue(checked.stdout.startswith(b"line 3: count now 5 after 1, expected 0: "), checked.stdout)
        assert_same_words(self, result.stdout.decode(), checked.stdout.decode())
        assert_fits(self, result.stdout.decode())
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["bin", "tool", "trace.txt"])

    def test_test_pellmar_inherits_no_descriptor_of_ours(self):
        # Every spool and output that run holds while test-pellmar runs is
        # close-on-exec: the child sees its three standard streams only.
        (self.dir / "trace.txt").write_text(VALID_TRACE)
        descriptors = self.dir / "descriptors"
        script = self.dir / "bin" / "test-pellmar"
        script.write_text(f"#!/bin/sh\nexec /usr/bin/python3 -c 'import os, sys; "
                          f"seen = sorted(os.listdir(\"/proc/self/fd\")); open(sys.argv[1], \"w\").write(\" \".join(seen)); "
                          f"sys.stdout.write(open(sys.argv[2]).read())' "
                          f"{shlex.quote(str(descriptors))} {shlex.quote(str(self.dir / 'trace.txt'))}\n")
        script.chmod(0o755)
        result = run_tool("-o", str(self.dir / "kept"), "--plot", str(self.dir / "p.svg"), "--export", "-",
                          "1", "1", "1", "1", "1", "1", env=self.env, tool=self.tool)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Python itself holds one more while it lists them: the listing's own.
        self.assertEqual(descriptors.read_text().split(), ["0", "1", "2", "3"])

    def test_a_refusal_of_test_pellmar_passes_through(self):
        # Numbers that run accepts but this test-pellmar refuses: its usage
        # text and its status reach the user unchanged.
        self.stand_in("", status=1, message=USAGE)
        result = run_tool("5", "2", "3", "20", "10", "15", env=self.env, tool=self.tool)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), USAGE)
        self.assertEqual(result.stdout, b"")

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


def run_tests():
    """Runs the tests of the script that was started (this one, or one that
    imports it), once tmux is known to be there or allowed to be missing."""
    if not shutil.which("tmux") and os.environ.get("PELLMAR_REQUIRE_TERMINAL") != "1":
        print("tmux is not installed: the terminal tests are skipped")
    if not shutil.which("tmux") and os.environ.get("PELLMAR_REQUIRE_TERMINAL") == "1":
        print("tmux is required (PELLMAR_REQUIRE_TERMINAL=1) but not installed")
        sys.exit(1)
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


def main():
    global TEST_PELLMAR, PELLMAR_TRACE
    TEST_PELLMAR, PELLMAR_TRACE = sys.argv[1], sys.argv[2]
    run_tests()


if __name__ == "__main__":
    main()
