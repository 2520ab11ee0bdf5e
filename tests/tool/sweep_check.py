#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of `pellmar-trace ideal` and `sweep`: the ideal's trace through the
other verbs, the ideal and bound lines of `run` and `stats`; a sweep of a
tiny grid, its JSON read back, its chart in headless Chromium, a stand-in
test-pellmar that writes a bad trace, Ctrl-C in a terminal (tmux), and the
runs handed to GNU parallel and read back with --traces.

usage: sweep_check.py TEST_PELLMAR PELLMAR_TRACE

Parts that need tmux, chromium or parallel are skipped without them, unless
PELLMAR_REQUIRE_TERMINAL=1 (tmux, parallel) or PELLMAR_REQUIRE_VIEWER=1
(chromium).
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

from bounded_wait import wait_until
from png_image import read_png
from scratch_directory import InTemporaryDirectory

TEST_PELLMAR = PELLMAR_TRACE = None
TIMEOUT = 300
GRID = ["2", "1,2,4", "2", "60", "2", "2"]  # varies the producers
VALUES = [1, 2, 4]
SVG = "{http://www.w3.org/2000/svg}"




def tool(*arguments, env=None, cwd=None):
    return subprocess.run([PELLMAR_TRACE, *arguments], capture_output=True, text=True, timeout=TIMEOUT, env=env,
                          cwd=cwd)


def required(variable):
    return os.environ.get(variable) == "1"


def table_rows(text):
    """The rows of a sweep's table: value and the columns after it."""
    return [line.split() for line in text.splitlines() if re.match(r"^ +\d+ ", line)]


class Ideal(InTemporaryDirectory):
    CONFIGS = [["4", "3", "2", "40", "20", "50"], ["1", "1", "1", "200", "1", "1"], ["10", "4", "4", "2000", "2", "2"],
               ["1", "6", "2", "300", "9", "3"]]

    def test_its_trace_is_valid_the_same_bytes_twice_and_every_verb_reads_it(self):
        for numbers in self.CONFIGS:
            with self.subTest(numbers=numbers):
                first = tool("ideal", *numbers)
                self.assertEqual(first.returncode, 0, first.stderr)
                kept = self.dir / "ideal.trace"
                self.assertEqual(tool("ideal", "-o", str(kept), *numbers).returncode, 0)
                self.assertEqual(kept.read_text(), first.stdout)
                check = tool("check", *numbers, str(kept))
                self.assertEqual(check.returncode, 0, check.stdout)
                self.assertTrue(check.stdout.startswith("ok: "), check.stdout)
                for verb in (["plot", "-o", str(self.dir / "p.svg")], ["export", "-o", str(self.dir / "e.json")]):
                    self.assertEqual(tool(*verb, *numbers, str(kept)).returncode, 0, verb)

    def test_stats_of_the_ideal_trace_is_one_times_the_ideal(self):
        for numbers in self.CONFIGS:
            with self.subTest(numbers=numbers):
                trace = self.dir / "ideal.trace"
                tool("ideal", "-o", str(trace), *numbers)
                report = json.loads(tool("stats", "--json", *numbers, str(trace)).stdout)
                self.assertEqual(report["ideal_duration_ms"], report["duration_ms"])
                self.assertEqual(report["ratio_to_ideal"], 1.0)
                last = trace.read_text().splitlines()[-1]
                self.assertEqual(int(last.split()[2]), report["ideal_duration_ms"])

    def test_stats_and_run_give_the_ideal_and_the_bound(self):
        numbers = ["4", "3", "2", "40", "20", "50"]
        run = subprocess.run([PELLMAR_TRACE, "run", "-o", str(self.dir / "t"), *numbers], capture_output=True,
                             text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        report = json.loads(tool("stats", "--json", *numbers, str(self.dir / "t")).stdout)
        ideal = int(tool("ideal", *numbers).stdout.splitlines()[-1].split()[2])
        self.assertEqual(report["ideal_duration_ms"], ideal)
        self.assertAlmostEqual(report["ratio_to_ideal"], report["duration_ms"] / ideal, places=3)
        bound = report["bound"]
        self.assertAlmostEqual(bound["producers_items_per_second"], 3 * 1000 / 10.5, places=3)
        self.assertAlmostEqual(bound["consumers_items_per_second"], 2 * 1000 / 25.5, places=3)
        self.assertEqual(bound["bottleneck"], "consumers")
        ratio = f"{report['duration_ms'] / ideal:.2f}"
        for text in (run.stdout, tool("stats", *numbers, str(self.dir / "t")).stdout):
            self.assertIn(f"ideal       {ideal} ms; this run {ratio} x ideal\n", text)
            self.assertIn("consumers bound it at 78 items/s; producers could do 286;", text)
        without = json.loads(tool("stats", "--json", str(self.dir / "t")).stdout)
        self.assertIsNone(without["ideal_duration_ms"])
        self.assertNotIn("ideal ", tool("stats", str(self.dir / "t")).stdout)

    def test_bad_numbers_are_refused(self):
        for words in (["4", "3", "2", "40", "20"], ["4", "3", "2", "0", "20", "50"], ["4", "3", "2", "x", "1", "1"]):
            with self.subTest(words=words):
                result = tool("ideal", *words)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith("pellmar-trace: "), result.stderr)


class Sweep(InTemporaryDirectory):
    def sweep(self, *arguments, env=None):
        return tool("sweep", *arguments, env=env)

    def test_a_row_per_value_k_runs_each_and_the_json_agrees(self):
        traces = self.dir / "traces"
        table = self.sweep("--repeat", "2", "-o", str(traces), *GRID)
        self.assertEqual(table.returncode, 0, table.stderr)
        rows = table_rows(table.stdout)
        self.assertEqual([int(row[0]) for row in rows], VALUES)
        for line in table.stdout.splitlines():
            self.assertLessEqual(len(line), 80, line)
        self.assertEqual(len(list(traces.glob("*.trace"))), 2 * len(VALUES))
        report = json.loads(self.sweep("--repeat", "2", "--json", *GRID).stdout)
        self.assertEqual(report["varied"], "producers")
        self.assertEqual([row["value"] for row in report["rows"]], VALUES)
        for row in report["rows"]:
            numbers = ["2", str(row["value"]), "2", "60", "2", "2"]
            self.assertEqual(len(row["runs"]), 2)
            ideal = int(tool("ideal", *numbers).stdout.splitlines()[-1].split()[2])
            self.assertEqual(row["ideal_duration_ms"], ideal)
            durations = sorted(run["duration_ms"] for run in row["runs"])
            self.assertEqual(row["duration_ms"]["min"], durations[0])
            self.assertEqual(row["duration_ms"]["max"], durations[-1])
            self.assertEqual(row["duration_ms"]["median"], sum(durations) / 2)
            for run in row["runs"]:
                self.assertAlmostEqual(run["ratio_to_ideal"], run["duration_ms"] / ideal, places=3)
        # Each kept trace is the run of its numbers.
        for row in rows:
            trace = traces / f"2-{row[0]}-2-60-2-2.run2.trace"
            self.assertEqual(tool("check", "2", row[0], "2", "60", "2", "2", str(trace)).returncode, 0)

    def test_a_run_that_draws_its_blocks_in_the_ideals_order_never_beats_it(self):
        # One producer, one consumer, at most 64 items: each draws one block,
        # the producer first (the consumer draws only once it has an item),
        # as in the ideal. Every sleep lasts at least its draw, so no run
        # ends before the ideal. (With more workers of a role the order of
        # their first draws, and so their delays, is the machine's: a run
        # may then end before the ideal of another order.)
        for grid in (["1", "1", "1", "20,64", "3", "3"], ["4", "1", "1", "64,", "1", "6"]):
            with self.subTest(grid=grid):
                report = json.loads(self.sweep("--repeat", "3", "--json", *grid).stdout)
                for row in report["rows"]:
                    for run in row["runs"]:
                        self.assertGreaterEqual(run["duration_ms"], row["ideal_duration_ms"], row)

    def test_bad_command_lines_are_refused_with_one_line(self):
        cases = [["2", "1", "2", "60", "2", "2"], ["2", "1,2", "2,3", "60", "2", "2"], ["2", "1,0", "2", "60", "2", "2"],
                 ["2", "1,1", "2", "60", "2", "2"], ["--repeat", "0", *GRID], ["--commands", *GRID],
                 ["--traces", "d", "-o", "e", *GRID], ["--frobnicate", *GRID], GRID[:5]]
        for words in cases:
            with self.subTest(words=words):
                result = self.sweep(*words)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr.splitlines()[0], r"^pellmar-trace: \S")

    def test_an_invalid_run_stops_the_sweep_with_its_verdict_and_numbers(self):
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        stand_in = bin_dir / "test-pellmar"
        # Runs the real program, but for two producers drops a line.
        stand_in.write_text(f"#!/bin/sh\nif [ \"$2\" = 2 ]; then {shlex.quote(TEST_PELLMAR)} \"$@\" | sed 3d; "
                            f"else exec {shlex.quote(TEST_PELLMAR)} \"$@\"; fi\n")
        stand_in.chmod(0o755)
        copy = bin_dir / "pellmar-trace"
        shutil.copy(PELLMAR_TRACE, copy)  # so that no test-pellmar sits beside it
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
        result = subprocess.run([str(copy), "sweep", "--repeat", "1", *GRID], capture_output=True, text=True,
                                timeout=TIMEOUT, env=env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stdout, r"^line \d+: ")
        # Numbered as the progress line numbers the runs: the second of three.
        self.assertIn("run 2 of 3 (2 2 2 60 2 2) is not valid", result.stderr)
        stand_in.write_text("#!/bin/sh\nexit 3\n")
        failed = subprocess.run([str(copy), "sweep", "--repeat", "1", *GRID], capture_output=True, text=True,
                                timeout=TIMEOUT, env=env)
        self.assertEqual(failed.returncode, 3, "test-pellmar's own status, as run ends with it")
        self.assertIn("exit status 3 in run 1 of 3 (2 1 2 60 2 2)", failed.stderr)

    def test_a_failed_test_pellmar_ends_the_sweep_as_it_ends_run(self):
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        stand_in = bin_dir / "test-pellmar"
        copy = bin_dir / "pellmar-trace"
        shutil.copy(PELLMAR_TRACE, copy)  # so that no test-pellmar sits beside it
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", LC_ALL="C")  # strsignal's own words
        where = " in run 1 of 3 (2 1 2 60 2 2)"
        # What the stand-in does after a line of trace; the status of both
        # verbs; what run says (test-pellmar's own failure it leaves to
        # test-pellmar), and what sweep says before where it stopped.
        cases = [
            ("exit 3", 3, None, "test-pellmar ended with exit status 3"),
            ("exit 1", 1, None, "test-pellmar ended with exit status 1"),
            ("kill -USR1 $$", 1, "test-pellmar was killed by signal 10 (User defined signal 1)",
             "test-pellmar was killed by signal 10 (User defined signal 1)"),
            ("kill -KILL $$", 1, "test-pellmar was killed by signal 9 (Killed)",
             "test-pellmar was killed by signal 9 (Killed)"),
        ]
        for action, status, run_says, sweep_says in cases:
            with self.subTest(action=action):
                stand_in.write_text(f"#!/bin/sh\necho 'at time 0 producer 0 produced item'\n{action}\n")
                stand_in.chmod(0o755)
                run = subprocess.run([str(copy), "run", "-o", str(self.dir / "t"), *GRID[:1], "1", *GRID[2:]],
                                     capture_output=True, text=True, timeout=TIMEOUT, env=env)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(run.stderr, f"pellmar-trace: {run_says}\n" if run_says else "")
                sweep = subprocess.run([str(copy), "sweep", "--repeat", "1", *GRID], capture_output=True,
                                       text=True, timeout=TIMEOUT, env=env)
                self.assertEqual(sweep.returncode, status, sweep.stderr)
                self.assertEqual(sweep.stdout, "")
                self.assertEqual(sweep.stderr, f"pellmar-trace: sweep stopped: {sweep_says}{where}\n")


class Chart(InTemporaryDirectory):
    def test_the_chart_has_axes_both_series_and_a_legend(self):
        chart = self.dir / "sweep.svg"
        result = tool("sweep", "--repeat", "1", "--plot", str(chart), "2", "1,3,10,30", "2", "40", "1", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ElementTree.parse(chart).getroot()
        groups = {g.get("id"): g for g in root.iter(SVG + "g")}
        for wanted in ("axes", "legend", "series-measured", "series-measured-median", "series-ideal",
                       "series-wait-room", "series-wait-item"):
            self.assertIn(wanted, groups)
        self.assertEqual(len(groups["series-measured-median"].findall(SVG + "circle")), 4)
        self.assertEqual(len(groups["series-ideal"].findall(SVG + "rect")), 4)
        texts = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("producers (threads)", texts)
        self.assertIn("items per second", texts)
        self.assertIn("mean wait (ms)", texts)
        self.assertTrue(any("logarithmic" in t for t in texts), "1 to 30 spans more than ten times")
        self.assertIn("pellmar-trace sweep 2 1,3,10,30 2 40 1 1", root.find(SVG + "title").text)

    def test_many_values_keep_their_labels_apart(self):
        values = ",".join(str(v) for v in range(1, 31))
        chart = self.dir / "many.svg"
        result = tool("sweep", "--repeat", "1", "--plot", str(chart), "1000", "1", "1", values, "1", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ElementTree.parse(chart).getroot()
        labels = [t for t in root.find(f".//{SVG}g[@id='axes']").iter(SVG + "text")
                  if t.get("y") and t.text and t.text.isdigit() and t.get("text-anchor") == "middle"]
        xs = sorted(float(t.get("x")) for t in labels)
        self.assertGreaterEqual(len(xs), 5, "the axis must still say where it is")
        self.assertTrue(all(b - a >= 30 for a, b in zip(xs, xs[1:])), xs)
        self.assertIn("30", [t.text for t in labels], "the highest value is labelled")

    def test_chromium_draws_it(self):
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if not browser:
            if required("PELLMAR_REQUIRE_VIEWER"):
                self.fail("no chromium on PATH")
            self.skipTest("no chromium on PATH")
        chart = self.dir / "sweep.svg"
        self.assertEqual(tool("sweep", "--repeat", "1", "--plot", str(chart), *GRID).returncode, 0)
        shot = self.dir / "shot.png"
        subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        f"--user-data-dir={self.dir / 'profile'}", "--window-size=860,660",
                        f"--screenshot={shot}", chart.as_uri()], capture_output=True, timeout=TIMEOUT)
        width, height, pixels = read_png(shot)
        self.assertEqual((width, height), (860, 660))
        colours = {}
        for pixel in pixels:
            colours[pixel] = colours.get(pixel, 0) + 1
        # Not blank, and the four series' colours are on the screen.
        self.assertLess(colours.get((255, 255, 255), 0), 0.97 * width * height)
        for name, colour in (("measured", (0x1f, 0x5f, 0xbf)), ("ideal", (0x33, 0x33, 0x33)),
                             ("wait for room", (0xd9, 0x5f, 0x02)), ("wait for an item", (0x7b, 0x3f, 0xa0))):
            near = sum(count for (r, g, b), count in colours.items()
                       if abs(r - colour[0]) + abs(g - colour[1]) + abs(b - colour[2]) < 30)
            self.assertGreater(near, 50, name)


class BatchSystem(InTemporaryDirectory):
    def test_commands_through_parallel_then_traces_give_the_same_rows(self):
        if not shutil.which("parallel"):
            if required("PELLMAR_REQUIRE_TERMINAL"):
                self.fail("GNU parallel is not installed")
            self.skipTest("GNU parallel is not installed")
        runs = self.dir / "runs"
        commands = tool("sweep", "--commands", "--repeat", "2", "-o", str(runs), *GRID)
        self.assertEqual(commands.returncode, 0, commands.stderr)
        self.assertEqual(len(commands.stdout.splitlines()), 2 * len(VALUES))
        ran = subprocess.run(["parallel", "-j", "2"], input=commands.stdout, capture_output=True, text=True,
                             timeout=TIMEOUT, env=dict(os.environ, HOME=str(self.dir)))
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(sorted(p.name for p in runs.iterdir()),
                         sorted(f"2-{v}-2-60-2-2.run{r}.trace" for v in VALUES for r in (1, 2)))
        read = tool("sweep", "--traces", str(runs), "--repeat", "2", "--json", *GRID)
        self.assertEqual(read.returncode, 0, read.stderr)
        direct = json.loads(tool("sweep", "--repeat", "2", "--json", *GRID).stdout)
        from_traces = json.loads(read.stdout)
        for rows in (direct, from_traces):
            self.assertEqual([(r["value"], len(r["runs"]), r["ideal_duration_ms"]) for r in rows["rows"]],
                             [(r["value"], len(r["runs"]), r["ideal_duration_ms"]) for r in direct["rows"]])
        table = tool("sweep", "--traces", str(runs), "--repeat", "2", *GRID)
        self.assertEqual([row[0] for row in table_rows(table.stdout)], [str(v) for v in VALUES])
        (runs / "2-4-2-60-2-2.run2.trace").unlink()
        missing = tool("sweep", "--traces", str(runs), "--repeat", "2", *GRID)
        self.assertEqual(missing.returncode, 2)
        self.assertIn("cannot open", missing.stderr)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class InATerminal(InTemporaryDirectory):
    def test_progress_then_ctrl_c_prints_the_rows_finished(self):
        socket = f"pellmar-sweep-check-{os.getpid()}"
        # The first value's run is short; the second's long enough to stop.
        command = " ".join(shlex.quote(w) for w in [PELLMAR_TRACE, "sweep", "--repeat", "1", "2", "2", "2",
                                                     "150,100000", "2", "2"])
        tmux = ["tmux", "-L", socket, "-f", "/dev/null"]
        subprocess.run([*tmux, "new-session", "-d", "-x", "120", "-y", "30", f"{command}; echo EXIT=$?; sleep 600"],
                       check=True, timeout=60)
        self.addCleanup(subprocess.run, [*tmux, "kill-server"], capture_output=True, timeout=60)

        def screen():
            return subprocess.run([*tmux, "capture-pane", "-p"], capture_output=True, text=True, timeout=60).stdout

        wait_until("the second run's progress", lambda: re.search(r"run 2 of 2, items 100000: consumed \d+/100000",
                                                                  screen()))
        subprocess.run([*tmux, "send-keys", "C-c"], check=True, timeout=60)
        shown = wait_until("the end of the sweep", lambda: "EXIT=" in (s := screen()) and s)
        self.assertIn("EXIT=130", shown)
        self.assertIn("sweep interrupted in run 2 of 2 (2 2 2 100000 2 2); 1 of 2 values done", " ".join(shown.split()))
        self.assertTrue(all(len(line) <= 80 for line in shown.splitlines()), "the message fits 80 columns")
        self.assertNotIn("^C", shown, "the line with the terminal's echo of Ctrl-C is erased")
        self.assertNotIn("consumed ", shown, "the progress line is erased")
        self.assertRegex(shown, r"\n +150 +\d+")
        self.assertNotRegex(shown, r"\n +100000 +\d+")


def main():
    global TEST_PELLMAR, PELLMAR_TRACE
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TEST_PELLMAR, PELLMAR_TRACE = sys.argv[1], sys.argv[2]
    if required("PELLMAR_REQUIRE_TERMINAL") and not shutil.which("tmux"):
        sys.exit("tmux is required (PELLMAR_REQUIRE_TERMINAL=1) but not installed")
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])


if __name__ == "__main__":
    main()
