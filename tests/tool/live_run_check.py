#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of `pellmar-trace run` watching test-pellmar live, through a
pseudo-terminal: in a real terminal (tmux) the count of consumed items
moves as the items are consumed, not a block at a time; --no-live keeps
the pipe; test-pellmar's bytes arrive the same either way; and a run that
is killed leaves no test-pellmar behind.

usage: live_run_check.py TEST_PELLMAR PELLMAR_TRACE

Exit status 77 (skipped) when tmux is missing, unless
PELLMAR_REQUIRE_TERMINAL=1. The run without pseudo-terminals needs a mount
namespace: where none can be had (a chroot, an unprivileged container) it
is skipped at once with the reason, and fails when
PELLMAR_REQUIRE_TERMINAL=1.
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

import pellmar_trace_run_check as run_check
from bounded_wait import wait_until
from scratch_directory import InTemporaryDirectory

PROGRESS = re.compile(r"(live|block-buffered)  consumed (\d+)/(\d+) items")
# Slow enough to watch: an item about every 25 ms, 4 lines each, so well
# under the thousand lines a second up to which a run goes live.
SLOW = ["2", "1", "1", "80", "40", "40"]


def tool(*arguments, **options):
    return subprocess.run([run_check.PELLMAR_TRACE, *arguments], capture_output=True, timeout=run_check.TIMEOUT,
                          **options)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class WatchedAt80By24(InTemporaryDirectory):
    def watch(self, *options):
        """The consumed counts seen on the screen while the run goes on,
        each with the time it was first seen, and the word of the
        progress line."""
        command = " ".join(shlex.quote(word) for word in
                           [run_check.PELLMAR_TRACE, "run", "-o", str(self.dir / "trace"), *options, *SLOW])
        terminal = run_check.Terminal(command, width=80, height=24)
        self.addCleanup(terminal.close)
        seen, words = [], set()
        deadline = time.monotonic() + run_check.TIMEOUT
        while "EXIT=" not in (screen := terminal.screen()):
            self.assertLess(time.monotonic(), deadline, "the run did not end")
            if found := PROGRESS.search(screen):
                words.add(found.group(1))
                consumed = int(found.group(2))
                if not seen or seen[-1][1] != consumed:
                    seen.append((time.monotonic(), consumed))
            time.sleep(0.02)
        self.assertIn("EXIT=0", screen)
        return seen, words

    def test_live_the_count_moves_at_least_every_half_second(self):
        seen, words = self.watch()
        self.assertEqual(words, {"live"})
        # From the first item consumed until the last one shown: the screen
        # is read every 20 ms, an item is consumed about every 25 ms.
        moving = [t for t, consumed in seen if consumed > 0]
        self.assertGreater(len(moving), 10, seen)
        gaps = [later - earlier for earlier, later in zip(moving, moving[1:])]
        self.assertLessEqual(max(gaps), 0.5, seen)

    def test_no_live_moves_a_block_at_a_time(self):
        seen, words = self.watch("--no-live")
        self.assertEqual(words, {"block-buffered"})
        # About a hundred lines a block, so 25 items a step or more.
        steps = [later - earlier for (_, earlier), (_, later) in zip(seen, seen[1:])]
        self.assertTrue(steps and min(steps) >= 10, seen)


# The mount namespace of NoPseudoTerminal: a chroot or an unprivileged
# container may refuse one even to root.
HIDE_PSEUDO_TERMINALS = "mount --bind /dev/null /dev/ptmx"


def mount_namespace_refused():
    """Why a mount namespace with /dev/ptmx hidden cannot be had here, or
    None when it can."""
    try:
        probe = subprocess.run(["unshare", "-m", "sh", "-c", HIDE_PSEUDO_TERMINALS], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return f"unshare -m sh -c '{HIDE_PSEUDO_TERMINALS}' did not end within 10 s"
    if probe.returncode == 0:
        return None
    return (f"unshare -m sh -c '{HIDE_PSEUDO_TERMINALS}' failed here (status {probe.returncode}): "
            f"{probe.stderr.strip() or 'no message'}")


@unittest.skipUnless(shutil.which("tmux") and shutil.which("unshare") and os.geteuid() == 0,
                     "needs tmux, unshare and root, for a mount namespace without pseudo-terminals")
class NoPseudoTerminal(InTemporaryDirectory):
    def setUp(self):
        if refused := mount_namespace_refused():
            # A machine that must run every terminal test (CI's) must give
            # the namespace too.
            if os.environ.get("PELLMAR_REQUIRE_TERMINAL") == "1":
                self.fail(f"{refused}, and PELLMAR_REQUIRE_TERMINAL=1")
            self.skipTest(refused)
        super().setUp()

    def test_live_falls_back_to_a_pipe(self):
        # /dev/ptmx made /dev/null in a namespace of its own: no pseudo-
        # terminal can be had there, so run reads a pipe, and says so.
        trace = self.dir / "trace"
        inner = " ".join(shlex.quote(word) for word in
                         [run_check.PELLMAR_TRACE, "run", "--live", "-o", str(trace), "2", "1", "1", "30", "200",
                          "200"])
        command = "unshare -m sh -c " + shlex.quote(f"{HIDE_PSEUDO_TERMINALS} && exec " + inner)
        terminal = run_check.Terminal(command, width=80, height=24)
        self.addCleanup(terminal.close)
        found = wait_until("the progress line", lambda: PROGRESS.search(terminal.screen()))
        self.assertEqual(found.group(1), "block-buffered")
        screen = wait_until("the end of the run", lambda: "EXIT=" in (s := terminal.screen()) and s)
        self.assertIn("EXIT=0", screen)
        self.assertEqual(trace.read_text().count("\n"), 120)


class SameBytes(InTemporaryDirectory):
    def test_a_trace_is_the_same_through_either(self):
        traces = {}
        for option in ("--live", "--no-live"):
            path = self.dir / option.strip("-")
            result = tool("run", "-o", str(path), option, *SLOW)
            self.assertEqual(result.returncode, 0, result.stderr)
            data = path.read_bytes()
            self.assertNotIn(b"\r", data)
            self.assertTrue(data.endswith(b"\n"))
            for line in data.decode().splitlines():
                self.assertRegex(line, "^" + run_check.TRACE_LINE.pattern + "$")
            # Times and the interleaving differ from run to run; the lines'
            # shapes do not.
            traces[option] = sorted(re.sub(r"\d+", "N", line) for line in data.decode().splitlines())
        self.assertEqual(traces["--live"], traces["--no-live"])

    def test_every_byte_passes_the_terminal_unchanged(self):
        # Raw mode: no "\r" added before "\n", tabs, control bytes and a
        # last line without its line feed as they were.
        written = b"at time 1 producer 0 produced item\n\t\x01\x7f\x03\x04\r\n\xff\n" + b"x" * 70000 + b"\nend"
        (self.dir / "bin").mkdir()
        (self.dir / "bytes").write_bytes(written)
        stand_in = self.dir / "bin" / "test-pellmar"
        stand_in.write_text(f"#!/bin/sh\nexec /bin/cat {shlex.quote(str(self.dir / 'bytes'))}\n")
        stand_in.chmod(0o755)
        lone = self.dir / "pellmar-trace"
        shutil.copy(run_check.PELLMAR_TRACE, lone)
        for option in ("--live", "--no-live"):
            kept = self.dir / f"kept{option}"
            result = subprocess.run([str(lone), "run", "-o", str(kept), option, *SLOW], capture_output=True,
                                    timeout=run_check.TIMEOUT, env=dict(os.environ, PATH=str(self.dir / "bin")))
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(kept.read_bytes(), written, option)


class FewDescriptors(InTemporaryDirectory):
    def test_every_limit_on_open_files_ends_in_one_clear_message(self):
        # From too few for the trace's own file up to enough for all: the
        # terminal, then the pipe, then the child's report cannot be had.
        # Whatever fails is said once, its cause last, and nothing is left.
        import resource
        for limit in range(4, 12):
            for option in ("--live", "--no-live"):
                with self.subTest(limit=limit, option=option):
                    trace = self.dir / f"t{limit}{option}"
                    result = tool("run", option, "-o", str(trace), "1", "1", "1", "5", "1", "1",
                                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
                    self.assertIn(result.returncode, (0, 2), result.stderr)
                    if result.returncode == 2:
                        self.assertRegex(result.stderr.decode(),
                                         r"\Apellmar-trace: [^\n]*: Too many open files\n\Z")
                    self.assertEqual([p.name for p in self.dir.iterdir() if p.name.startswith(trace.name + ".")],
                                     [])


class KilledRun(InTemporaryDirectory):
    def test_a_killed_run_leaves_no_test_pellmar(self):
        numbers = ["2", "1", "1", "400017", "40", "40"]
        for option in ("--live", "--no-live"):
            with self.subTest(option=option):
                # In a session of its own, which its test-pellmar stays in:
                # only that one is looked for.
                run = subprocess.Popen([run_check.PELLMAR_TRACE, "run", option, "-o", str(self.dir / "t"),
                                        *numbers], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
                wait_until("test-pellmar to start",
                           lambda: run_check.pids_running("test-pellmar", numbers[3], run.pid))
                run.send_signal(signal.SIGKILL)
                run.wait(timeout=run_check.TIMEOUT)
                wait_until("test-pellmar to end",
                           lambda: not run_check.pids_running("test-pellmar", numbers[3], run.pid), timeout=30)


def main():
    run_check.TEST_PELLMAR, run_check.PELLMAR_TRACE = sys.argv[1], sys.argv[2]
    run_check.run_tests()


if __name__ == "__main__":
    main()
