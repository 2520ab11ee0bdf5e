#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pellmar-trace given endless input, numbers far larger than the trace,
windows far from the run, a small stack and file names with control
characters: every verb ends, with work and output that grow with the
trace, and says what it did on one line of plain text.

usage: bounds_check.py TEST_PELLMAR PELLMAR_TRACE sanitized|plain
"""
import resource
import subprocess
import sys
import threading
import unittest
import xml.etree.ElementTree as ElementTree

from scratch_directory import InTemporaryDirectory

TEST_PELLMAR = PELLMAR_TRACE = None
SANITIZED = False
# Far more than any case takes; a hang fails the case at this deadline.
TIMEOUT = 120
# Seconds of processor time a case may use: far more than summing up the
# workers the trace never shows takes, far less than going through each of
# them one by one (BENCHMARKS.md has both).
CPU_SECONDS = 10
# The largest output a case may write: one drawn or listed worker at a
# time would write gigabytes.
OUTPUT_LIMIT = 1 << 20

ONE_ITEM = ("at time 1 producer 0 produced item\n"
            "at time 1 producer 0 adding item, count now 1\n"
            "at time 1 consumer 0 removing item, count now 0\n"
            "at time 3 consumer 0 consumed item\n")
OVERLONG = "line 1: not a trace line: longer than 86 bytes, the longest a trace line can be"


def limited(cpu=CPU_SECONDS, output=OUTPUT_LIMIT, stack=None):
    def apply():
        resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu))
        resource.setrlimit(resource.RLIMIT_FSIZE, (output, output))
        if stack is not None:
            resource.setrlimit(resource.RLIMIT_STACK, (stack, stack))
    return apply


def tool(*arguments, stdin=subprocess.DEVNULL, limits=None):
    return subprocess.run([PELLMAR_TRACE, *arguments], stdin=stdin, capture_output=True, timeout=TIMEOUT,
                          preexec_fn=limits or limited())


class EndlessInput(InTemporaryDirectory):
    def test_an_endless_line_in_a_file_is_refused_by_every_verb(self):
        for verb in (["check"], ["stats"], ["plot", "-o", str(self.dir / "a.svg")],
                     ["export", "-o", str(self.dir / "a.json")], ["replay", "-o", str(self.dir / "a.html")]):
            with self.subTest(verb=verb[0]):
                result = tool(*verb, "/dev/zero")
                self.assertEqual(result.returncode, 1, result.stderr)
                said = result.stdout if verb[0] == "check" else result.stderr
                self.assertIn(OVERLONG.encode(), said)

    def test_an_endless_line_on_standard_input_is_refused(self):
        process = subprocess.Popen([PELLMAR_TRACE, "check", "--partial"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited())

        def write_for_ever():
            try:
                while True:
                    process.stdin.write(b"at time 1 producer 0 produced item" * 2000)
            except (BrokenPipeError, ValueError, OSError):
                pass

        writer = threading.Thread(target=write_for_ever, daemon=True)
        writer.start()
        try:
            out, _ = process.communicate(timeout=TIMEOUT)
        finally:
            process.kill()
            process.wait()
        self.assertEqual(process.returncode, 1)
        self.assertEqual(out.decode(), OVERLONG + "\n")


class NumbersLargerThanTheTrace(InTemporaryDirectory):
    """Workers the trace never shows are summed up: the work and the output
    grow with the four lines, not with the numbers."""

    def setUp(self):
        super().setUp()
        self.trace = self.dir / "one.txt"
        self.trace.write_text(ONE_ITEM)

    def test_every_verb_ends_small(self):
        cases = [  # (arguments, what the output must say)
            (["check", "1", "1", "2147483647", "1", "1", "1"], "ok: 4 lines"),
            (["stats", "--json", "1", "1", "2147483647", "1", "1", "1"], '"workers": 2147483647'),
            (["stats", "--json", "--partial", "1", "2147483647", "2147483647", "2", "1", "1"],
             '"wait_count": 2147483648'),  # 2 of consumer 0, 1 of each other
            (["export", "-o", "-", "1", "1", "2147483647", "1", "1", "1"], '"name":"consumers 1-2147483646"'),
            (["export", "-o", "-", "1", "2147483647", "10000000", "1", "1", "1"], '"name":"consumers 1-9999999"'),
            (["plot", "-o", "-", "1", "2147483647", "2147483647", "1", "1", "1"], "</svg>"),
        ]
        for arguments, said in cases:
            with self.subTest(arguments=arguments):
                out = self.dir / "out"
                with out.open("wb") as sink:
                    result = subprocess.run([PELLMAR_TRACE, *arguments, str(self.trace)], stdout=sink,
                                            stderr=subprocess.PIPE, timeout=TIMEOUT, preexec_fn=limited())
                self.assertEqual(result.returncode, 0, result.stderr)
                text = out.read_text()
                self.assertIn(said, text)
                self.assertLess(len(text), 64 << 10)
                if arguments[0] == "stats":
                    self.assertEqual(text.count('"id"'), 2, "only the workers seen are listed")


class Windows(InTemporaryDirectory):
    """One rule for every verb's window: one far from the run, or missing
    it, is still shown, and said to hold nothing of the run."""

    def setUp(self):
        super().setUp()
        self.trace = self.dir / "run.txt"
        self.trace.write_text(ONE_ITEM)

    def test_windows_far_from_the_run_end_and_say_so(self):
        cases = [  # (window, whether it holds nothing of the run, which runs from 0 to 3 ms)
            (["--from", "9223372036854775807"], True),
            (["--from", "5000", "--to", "6000"], True),
            (["--to", "-9223372036854775808"], True),
            (["--from", "-9223372036854775808", "--to", "9223372036854775807"], False),
            (["--from", "4611686018427387904", "--to", "4611686018427387914"], True),
            (["--from", "3"], False),
        ]
        for window, missed in cases:
            for verb, output in (("plot", "a.svg"), ("export", "a.json"), ("plot --steps", "s.svg"),
                                 ("replay", "r.html")):
                with self.subTest(verb=verb, window=window):
                    result = tool(*verb.split(), "-o", str(self.dir / output), *window, str(self.trace))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    shown = f"{window[1] if window[0] == '--from' else ''}-{window[-1] if window[-2] == '--to' else ''}"
                    note = f"pellmar-trace: the window {shown} ms holds nothing of the run, which runs from 0 to 3 ms\n"
                    self.assertEqual(result.stderr.decode(), note if missed else "")
                    self.assertTrue((self.dir / output).stat().st_size > 0, "drawn, even when empty")
                    if verb == "plot":
                        ticks = [t.text for t in ElementTree.parse(self.dir / output).getroot().iter()
                                 if t.get("class") == "tick" and t.text and t.text.lstrip("-").isdigit()]
                        self.assertLessEqual(len(ticks), 2 * 20, "few ticks, not one a ms")
                        self.assertEqual(len(ticks), len(set(ticks)) * 2, "each tick on both axes, once")


    def test_a_step_window_with_lines_before_0_is_drawn_and_not_said_to_miss(self):
        # A hand-made trace before 0: the window reaches no time from 0 on,
        # yet holds lines, and each of them is drawn.
        trace = self.dir / "before.txt"
        trace.write_text(ONE_ITEM.replace("time 1 ", "time -9 ").replace("time 3 ", "time -7 "))
        result = tool("plot", "--steps", "--partial", "-o", str(self.dir / "s.svg"), "--to", "-8", str(trace))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        columns = [e for e in ElementTree.parse(self.dir / "s.svg").getroot().iter() if e.get("class") == "line"]
        self.assertEqual(len(columns), 3)


class SmallStack(InTemporaryDirectory):
    def test_the_verbs_run_in_a_72_kib_stack(self):
        if SANITIZED:
            self.skipTest("a sanitizer's frames need more stack than the program's own")
        trace = self.dir / "run.txt"
        with trace.open("wb") as out:
            subprocess.run([TEST_PELLMAR, "2", "2", "2", "20", "1", "1"], stdout=out, check=True, timeout=TIMEOUT)
        for verb in (["check"], ["stats"], ["plot", "-o", str(self.dir / "a.svg")],
                     ["export", "-o", str(self.dir / "a.json")], ["replay", "-o", str(self.dir / "a.html")]):
            with self.subTest(verb=verb[0]):
                result = tool(*verb, str(trace), limits=limited(stack=72 << 10))
                self.assertEqual(result.returncode, 0, result)


class FileNames(InTemporaryDirectory):
    """A file name's line feed or escape reaches the terminal as \\xNN, as
    in trace text: every message is one line of plain text."""

    def test_control_characters_in_names_are_escaped(self):
        good = self.dir / "run.txt"
        good.write_text(ONE_ITEM)
        odd = str(self.dir / "a\nb\x1b[31mc")
        shown = odd.replace("\n", "\\x0a").replace("\x1b", "\\x1b")
        cases = [
            (["check", odd], f"pellmar-trace: cannot open {shown}: No such file or directory\n"),
            (["plot", "-o", odd + "/x.svg", str(good)],
             f"pellmar-trace: cannot write {shown}/x.svg: No such file or directory\n"),
            (["dr\x1baw"], 'pellmar-trace: unknown verb "dr\\x1baw"\n'),
        ]
        for arguments, first_line in cases:
            with self.subTest(arguments=arguments):
                result = tool(*arguments)
                self.assertEqual(result.returncode, 2)
                err = result.stderr.decode()
                self.assertTrue(err.startswith(first_line), err)
                self.assertNotIn("\x1b", err)


def main():
    global TEST_PELLMAR, PELLMAR_TRACE, SANITIZED
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    TEST_PELLMAR, PELLMAR_TRACE = sys.argv[1], sys.argv[2]
    SANITIZED = sys.argv[3] == "sanitized"
    unittest.main(argv=sys.argv[:1], verbosity=2)


if __name__ == "__main__":
    main()
