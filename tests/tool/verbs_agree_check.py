#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the verbs of pellmar-trace against each other: on real runs of
several shapes and on edited traces, `stats --json` (items, waits, their
totals and maxima per worker), the export (its slices summed per worker
and kind) and the picture (each lane's state, to the picture's resolution)
must describe the same stretches of every worker; a trace that `check`
refuses, every verb refuses; a bad number gets the same words from
every verb; and every verb says that it left out an unfinished last
line.

usage: verbs_agree_check.py TEST_PELLMAR PELLMAR_TRACE
"""
import collections
import json
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

from scratch_directory import InTemporaryDirectory

TEST_PELLMAR = PELLMAR_TRACE = None
TIMEOUT = 300
SVG = "{http://www.w3.org/2000/svg}"

# Shapes that make each role wait: fast producers and a small buffer, slow
# producers, more workers than items, one of each.
SHAPES = [
    ["1", "1", "1", "20", "1", "1"],
    ["5", "2", "3", "40", "10", "15"],
    ["2", "4", "1", "60", "3", "8"],
    ["3", "1", "4", "30", "12", "4"],
    ["4", "3", "6", "5", "2", "9"],
]

WAIT_KINDS = {"producer": "waiting for room", "consumer": "waiting for an item"}
ITEM_KINDS = {"producer": "making item", "consumer": "using item"}
# The picture's lane states, by the stretches they draw.
LANE_STATE = {"making item": "busy", "using item": "busy", "waiting for room": "wait",
              "waiting for an item": "wait", "start delay": "start"}
# The picture's lanes: where their columns begin, and how wide one is.
PLOT_LEFT, COLUMN_WIDTH, COLUMNS = 130, 2, 420


def tool(*arguments, expect_status=0, stdin=None):
    result = subprocess.run([PELLMAR_TRACE, *arguments], capture_output=True, timeout=TIMEOUT, input=stdin)
    if result.returncode != expect_status:
        raise AssertionError(f"pellmar-trace {' '.join(arguments)}: status {result.returncode}, "
                             f"stderr {result.stderr.decode(errors='replace')!r}")
    return result


def last_time(text):
    """The time of the trace's last whole line; a last line without its
    line feed is left out, as the verbs leave it out."""
    times = [int(line.split()[2]) for line in text.splitlines(keepends=True)
             if line.startswith("at time ") and line.endswith("\n")]
    return max([1, *times])


def workers_of_thread(name):
    """The workers an export's thread stands for: "consumer 4" for itself,
    "consumers 3-5" (workers without a line, summed up) for each of them."""
    many = re.fullmatch(r"(producer|consumer)s (\d+)-(\d+)", name)
    if not many:
        return [name]
    return [f"{many[1]} {i}" for i in range(int(many[2]), int(many[3]) + 1)]


class Described:
    """What stats, export and plot say of one trace (a file), read back."""

    def __init__(self, directory, trace, options, window=()):
        stats = json.loads(tool("stats", "--json", *options, str(trace)).stdout)
        self.stats = {f"{role[:-1]} {w['id']}": w for role in ("producers", "consumers")
                      for w in stats[role]["per_worker"]}
        export_path, svg_path = directory / "run.json", directory / "run.svg"
        tool("export", "-o", str(export_path), *window, *options, str(trace))
        tool("plot", "-o", str(svg_path), *window, *options, str(trace))
        self.slices = collections.defaultdict(list)  # (worker, kind) -> [(start_us, end_us)]
        document = json.loads(export_path.read_text())
        names = {e["tid"]: e["args"]["name"] for e in document["traceEvents"]
                 if e["ph"] == "M" and e["name"] == "thread_name"}
        for event in document["traceEvents"]:
            if event["ph"] == "X":
                for worker in workers_of_thread(names[event["tid"]]):
                    self.slices[worker, event["name"]].append((event["ts"], event["ts"] + event["dur"]))
        self.lanes = read_lanes(ElementTree.parse(svg_path).getroot())

    def total_ms(self, worker, kind):
        return sum(end - start for start, end in self.slices[worker, kind]) / 1000

    def longest_ms(self, worker, kind):
        return max((end - start for start, end in self.slices[worker, kind]), default=0) / 1000


def read_lanes(svg):
    """{worker: {column: (state, opacity)}} from the picture's lane paths;
    every lane holds one worker in the shapes used here."""
    lanes_group = next(g for g in svg.iter(SVG + "g") if g.get("id") == "lanes")
    labels = {int(t.get("y")): t.text for t in lanes_group.iter(SVG + "text") if t.get("class") == "lane"}
    lanes = collections.defaultdict(dict)
    for element in lanes_group:
        state = element.get("class")
        if state not in LANE_STATE.values():
            continue  # hover bands, item ends, labels
        if element.tag == SVG + "rect":
            rectangles = [(element.get(key) for key in ("x", "y", "width", "height"))]
        else:
            rectangles = re.findall(r"M(\d+) (\d+)h(\d+)v(\d+)h-\d+z", element.get("d"))
        for x, y, width, height in rectangles:
            worker = labels[int(y) + int(height) - 1]  # a label sits on its lane's bottom row
            first = (int(x) - PLOT_LEFT) // COLUMN_WIDTH
            for column in range(first, first + int(width) // COLUMN_WIDTH):
                assert column not in lanes[worker], "a column drawn twice"
                lanes[worker][column] = (state, float(element.get("fill-opacity")))
    return lanes


def column_shares(slices_by_kind, from_ms, ms_per_column):
    """{column: {state: share of the column}} from the export's slices, the
    columns counted from `from_ms`."""
    shares = collections.defaultdict(collections.Counter)
    for kind, slices in slices_by_kind.items():
        for start_us, end_us in slices:
            start, end = start_us / 1000 - from_ms, end_us / 1000 - from_ms
            column = int(start // ms_per_column)
            while column < COLUMNS and column * ms_per_column < end:
                low, high = max(start, column * ms_per_column), min(end, (column + 1) * ms_per_column)
                shares[column][LANE_STATE[kind]] += max(0.0, high - low) / ms_per_column
                column += 1
    return shares


class Agreement(InTemporaryDirectory):
    def assert_verbs_agree(self, text, options):
        trace = self.dir / "trace"
        trace.write_text(text)
        described = Described(self.dir, trace, options)
        self.assertTrue(described.stats, "no workers in the summary")
        self.assert_summary_agrees(described)
        self.assert_picture_agrees(described, 0, last_time(text) / COLUMNS)
        return described

    def assert_summary_agrees(self, described):
        for worker, figures in described.stats.items():
            role = worker.split()[0]
            with self.subTest(worker=worker):
                wait_total = figures["wait_mean_ms"] * figures["wait_count"]
                self.assertAlmostEqual(wait_total, described.total_ms(worker, WAIT_KINDS[role]),
                                       delta=0.0005 * figures["wait_count"] + 1e-9)
                self.assertEqual(figures["wait_max_ms"], described.longest_ms(worker, WAIT_KINDS[role]))

    def assert_picture_agrees(self, described, from_ms, ms_per_column):
        """Where one state fills a column the lane shows it in full; where
        the worker does nothing, the lane shows nothing."""
        workers = {worker for worker, _ in described.slices} | set(described.lanes)
        for worker in workers:
            kinds = {kind: slices for (w, kind), slices in described.slices.items() if w == worker}
            shares = column_shares(kinds, from_ms, ms_per_column)
            drawn = described.lanes.get(worker, {})
            wrong = []
            for column in range(COLUMNS):
                share = shares.get(column, collections.Counter())
                state, opacity = drawn.get(column, (None, 0))
                if share and max(share.values()) > 0.95 and (state, opacity) != (max(share, key=share.get), 1.0):
                    wrong.append((column, dict(share), state, opacity))
                if sum(share.values()) < 0.05 and state is not None:
                    wrong.append((column, dict(share), state, opacity))
            self.assertFalse(wrong, f"{worker}: {len(wrong)} columns drawn unlike the export; "
                                    f"(column, export's shares, drawn state, opacity): {wrong[:5]}")

    def test_real_runs_of_several_shapes(self):
        for numbers in SHAPES:
            text = subprocess.run([TEST_PELLMAR, *numbers], capture_output=True, text=True, check=True,
                                  timeout=TIMEOUT).stdout
            for options in (numbers, []):
                with self.subTest(numbers=numbers, given=bool(options)):
                    described = self.assert_verbs_agree(text, options)
                    items = int(numbers[3])
                    self.assertEqual(sum(w["items"] for n, w in described.stats.items() if n.startswith("consumer")),
                                     items)
                    for worker, figures in described.stats.items():
                        role = worker.split()[0]
                        self.assertEqual(figures["wait_count"], figures["items"],
                                         f"{worker}: every item has its wait, the first included")
                        self.assertEqual(len(described.slices[worker, ITEM_KINDS[role]]), figures["items"],
                                         f"{worker}: one slice per item made or used")
                    if options:
                        consumers = int(numbers[2])
                        starts = [described.slices[f"consumer {i}", "start delay"] for i in range(consumers)]
                        delay_us = int(numbers[5]) * 1000
                        self.assertEqual(starts, [[(0, delay_us)]] * consumers,
                                         "every consumer's start delay, the last one's too")

    def test_a_window_of_a_run(self):
        numbers = ["5", "2", "3", "200", "6", "9"]
        text = subprocess.run([TEST_PELLMAR, *numbers], capture_output=True, text=True, check=True,
                              timeout=TIMEOUT).stdout
        trace = self.dir / "trace"
        trace.write_text(text)
        end = last_time(text)
        for window in ((end // 4, end // 2), (0, 10), (end // 3, end + 50)):
            with self.subTest(window=window):
                described = Described(self.dir, trace, numbers, ["--from", str(window[0]), "--to", str(window[1])])
                self.assertTrue(described.slices, "the window holds stretches")
                for (worker, kind), slices in described.slices.items():
                    self.assertTrue(all(window[0] * 1000 <= s and e <= window[1] * 1000 for s, e in slices))
                self.assert_picture_agrees(described, window[0], (window[1] - window[0]) / COLUMNS)

    def test_a_trace_cut_short_at_any_line(self):
        numbers = ["3", "2", "3", "60", "4", "6"]
        lines = subprocess.run([TEST_PELLMAR, *numbers], capture_output=True, text=True, check=True,
                               timeout=TIMEOUT).stdout.splitlines(keepends=True)
        for cut in (1, 7, len(lines) // 3, len(lines) // 2, len(lines) - 1):
            for options in (numbers, []):
                with self.subTest(cut=cut, given=bool(options)):
                    self.assert_verbs_agree("".join(lines[:cut]) + lines[cut][:9], ["--partial", *options])

    def test_every_verb_says_once_that_it_left_out_an_unfinished_last_line(self):
        numbers = ["3", "2", "3", "60", "4", "6"]
        lines = subprocess.run([TEST_PELLMAR, *numbers], capture_output=True, text=True, check=True,
                               timeout=TIMEOUT).stdout.splitlines(keepends=True)
        unfinished = lines[10][:9]
        cut, whole = self.dir / "cut", self.dir / "whole"
        cut.write_text("".join(lines[:10]) + unfinished)
        whole.write_text("".join(lines[:10]))
        note = ("pellmar-trace: left out the last line, which has no line feed (the run stopped while writing it): "
                f'"{unfinished}"\n')
        verbs = [["check"], ["stats"], ["stats", "--json"], ["plot", "-o", str(self.dir / "x.svg")],
                 ["plot", "--steps", "-o", str(self.dir / "s.svg")], ["export", "-o", str(self.dir / "x.json")],
                 ["export", "--format", "speedscope", "-o", str(self.dir / "y.json")]]
        for verb in verbs:
            for given in ("a file", "standard input"):
                with self.subTest(verb=verb, given=given):
                    for trace, said in ((cut, note), (whole, "")):
                        words = [*verb, "--partial", *numbers] + ([str(trace)] if given == "a file" else [])
                        result = tool(*words, stdin=trace.read_bytes() if given != "a file" else None)
                        self.assertEqual(result.stderr.decode(), said)

    def test_a_trace_shifted_later_without_the_numbers(self):
        # A valid trace the program could not have written: every time 500 ms
        # later, so the start delay (without the numbers) ends at 500+.
        text = subprocess.run([TEST_PELLMAR, "2", "2", "2", "20", "3", "5"], capture_output=True, text=True,
                              check=True, timeout=TIMEOUT).stdout
        shifted = re.sub(r"^at time (\d+)", lambda m: f"at time {int(m.group(1)) + 500}", text, flags=re.M)
        described = self.assert_verbs_agree(shifted, [])
        first_removal = min(int(line.split()[2]) for line in shifted.splitlines() if "removing" in line)
        for worker in ("consumer 0", "consumer 1"):
            self.assertEqual(described.slices[worker, "start delay"], [(0, first_removal * 1000)])

    def test_every_verb_refuses_what_check_refuses(self):
        numbers = ["5", "2", "3", "20", "10", "15"]
        lines = subprocess.run([TEST_PELLMAR, *numbers], capture_output=True, text=True, check=True,
                               timeout=TIMEOUT).stdout.splitlines(keepends=True)
        # producer 0's second "produced item" moved before its first "adding item".
        adding = next(i for i, line in enumerate(lines) if "producer 0 adding" in line)
        second = next(i for i in range(adding + 1, len(lines)) if "producer 0 produced" in lines[i])
        lines[second] = "at time 1 producer 0 produced item\n"
        trace = self.dir / "edited"
        trace.write_text("".join(lines))
        message = tool("check", str(trace), expect_status=1).stdout.decode()
        self.assertIn(f"line {second + 1}: producer 0's time falls from ", message)
        self.assertIn(" to 1", message)
        for verb in (["stats"], ["stats", "--json"], ["plot", "-o", str(self.dir / "x.svg")],
                     ["export", "-o", str(self.dir / "x.json")]):
            for options in ([], numbers, ["--partial"]):
                with self.subTest(verb=verb, options=options):
                    result = tool(*verb, *options, str(trace), expect_status=1)
                    self.assertEqual(result.stdout, b"")
                    self.assertIn(f"line {second + 1}: producer 0's time falls", result.stderr.decode())
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["edited"], "no output left behind")

# The six numbers' names, in command-line order, as every verb names them.
NUMBER_NAMES = ["buffsize", "producers", "consumers", "items", "producer_delay", "consumer_delay"]
# Numbers no verb takes: zero, negative, beyond 32 bits, not a number,
# empty, a sign alone, a blank after the digits.
BAD_NUMBERS = ["0", "-3", "2147483648", "4294967297", "x", "", "+", "4 "]


class BadNumbers(InTemporaryDirectory):
    def refusal(self, arguments):
        """The first line that `arguments` get, with status 2 and nothing on
        standard output."""
        result = tool(*arguments, expect_status=2, stdin=b"")
        self.assertEqual(result.stdout, b"")
        return result.stderr.decode().splitlines()[0]

    def test_every_verb_refuses_a_bad_number_in_the_same_words(self):
        good = ["5", "2", "3", "20", "10", "15"]
        verbs = [["check"], ["stats"], ["stats", "--json"], ["plot", "-o", str(self.dir / "x.svg")],
                 ["export", "-o", str(self.dir / "x.json")], ["run", "-o", str(self.dir / "x.trace")],
                 ["ideal", "-o", str(self.dir / "x.trace")], ["sweep", "-o", str(self.dir / "runs")]]
        for index, name in enumerate(NUMBER_NAMES):
            for bad in BAD_NUMBERS:
                numbers = good[:index] + [bad] + good[index + 1:]
                # sweep takes one number as a list: another one, or the bad one's own.
                list_elsewhere = list(numbers)
                list_elsewhere[(index + 1) % 6] += ","
                lists = [list_elsewhere, good[:index] + [f"1,{bad},2"] + good[index + 1:]]
                expected = f'pellmar-trace: {name} must be a whole number from 1 to 2147483647, not "{bad}"'
                for verb in verbs:
                    for words in lists if verb[0] == "sweep" else [numbers]:
                        with self.subTest(verb=verb[0], words=words):
                            self.assertEqual(self.refusal([*verb, *words]), expected)
        self.assertEqual(list(self.dir.iterdir()), [], "no output left behind")


def main():
    global TEST_PELLMAR, PELLMAR_TRACE
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    TEST_PELLMAR, PELLMAR_TRACE = sys.argv[1], sys.argv[2]
    program = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
