#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads back what `pellmar-trace export` writes, with a JSON parser: on a
small trace whose figures were worked out by hand, on windows of it, and on
real runs, whose figures are worked out here from the trace itself.

usage: export_check.py TEST_PELLMAR PELLMAR_TRACE
"""
import collections
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TEST_PELLMAR = PELLMAR_TRACE = None
TIMEOUT = 300

# test-pellmar 2 1 2 4 10 20 wrote this.
FIXTURE_NUMBERS = ["2", "1", "2", "4", "10", "20"]
FIXTURE = """\
at time 5 producer 0 produced item
at time 5 producer 0 adding item, count now 1
at time 12 producer 0 produced item
at time 12 producer 0 adding item, count now 2
at time 20 producer 0 produced item
at time 21 consumer 0 removing item, count now 1
at time 21 consumer 1 removing item, count now 0
at time 21 producer 0 adding item, count now 1
at time 27 producer 0 produced item
at time 27 producer 0 adding item, count now 2
at time 35 consumer 1 consumed item
at time 35 consumer 1 removing item, count now 1
at time 37 consumer 0 consumed item
at time 37 consumer 0 removing item, count now 0
at time 42 consumer 1 consumed item
at time 50 consumer 0 consumed item
"""

# Microseconds of each kind of stretch per worker, worked out by hand from
# FIXTURE. producer 0 makes items over 0-5, 5-12, 12-20 and 21-27 and waits
# for room over 20-21; consumer 0 waits 20-21, uses 21-37 and 37-50;
# consumer 1 waits 20-21, uses 21-35 and 35-42; both start after 20 ms.
FIXTURE_TOTALS = {
    "producer 0": {"making item": 26000, "waiting for room": 1000},
    "consumer 0": {"start delay": 20000, "waiting for an item": 1000, "using item": 29000},
    "consumer 1": {"start delay": 20000, "waiting for an item": 1000, "using item": 21000},
}
# Without the numbers the start delay is taken to end at the run's first
# removal, 21 ms: both consumers removed their first item then, so neither
# is shown waiting for it.
FIXTURE_TOTALS_WITHOUT_NUMBERS = {
    "producer 0": {"making item": 26000, "waiting for room": 1000},
    "consumer 0": {"start delay": 21000, "using item": 29000},
    "consumer 1": {"start delay": 21000, "using item": 21000},
}
# The window 15-30 ms of FIXTURE, by hand.
FIXTURE_WINDOW_TOTALS = {
    "producer 0": {"making item": 11000, "waiting for room": 1000},
    "consumer 0": {"start delay": 5000, "waiting for an item": 1000, "using item": 9000},
    "consumer 1": {"start delay": 5000, "waiting for an item": 1000, "using item": 9000},
}
FIXTURE_WINDOW_COUNTER = [(15000, 2), (21000, 1), (21000, 0), (21000, 1), (27000, 2)]


def export(*arguments, expect_status=0):
    result = subprocess.run([PELLMAR_TRACE, "export", *arguments], capture_output=True, timeout=TIMEOUT)
    if result.returncode != expect_status:
        raise AssertionError(f"export {arguments}: status {result.returncode}, stderr {result.stderr!r}")
    return result


class Export:
    """An export read back: its tracks by thread name, in order."""

    def __init__(self, document):
        assert set(document) == {"traceEvents", "displayTimeUnit"}, sorted(document)
        assert document["displayTimeUnit"] == "ms"
        self.events = document["traceEvents"]
        metadata = [e for e in self.events if e["ph"] == "M"]
        names = [e for e in metadata if e["name"] == "process_name"]
        assert len(names) == 1, names
        self.process = names[0]["args"]["name"]
        self.pid = names[0]["pid"]
        self.thread_names = {e["tid"]: e["args"]["name"] for e in metadata if e["name"] == "thread_name"}
        self.sort_index = {e["tid"]: e["args"]["sort_index"] for e in metadata if e["name"] == "thread_sort_index"}
        assert len(self.thread_names) == len([e for e in metadata if e["name"] == "thread_name"]), "a tid named twice"
        self.slices = collections.defaultdict(list)
        for event in self.events:
            assert event["pid"] == self.pid, event
            if event["ph"] == "X":
                self.slices[self.thread_names[event["tid"]]].append(event)
        self.counter = [(e["ts"], e["args"]["count"]) for e in self.events if e["ph"] == "C"]
        assert all(e["name"] == "buffer" for e in self.events if e["ph"] == "C")

    def threads_in_order(self):
        return [self.thread_names[tid] for tid in sorted(self.thread_names, key=lambda tid: self.sort_index[tid])]

    def totals(self):
        sums = {}
        for thread, slices in self.slices.items():
            sums[thread] = collections.Counter()
            for s in slices:
                sums[thread][s["name"]] += s["dur"]
        return {thread: dict(kinds) for thread, kinds in sums.items()}


def read_export(path):
    with open(path, encoding="ascii") as file:
        return Export(json.load(file))


def unseen_runs(seen, workers):
    """The runs of consecutive ids below `workers` that are not in `seen`,
    as (first, last)."""
    runs, first = [], 0
    for worker_id in sorted(seen) + [workers]:
        if worker_id > first:
            runs.append((first, worker_id - 1))
        first = worker_id + 1
    return runs


def run_name(first, last):
    return f"consumer {first}" if first == last else f"consumers {first}-{last}"


def seen_ids(text, role):
    return {int(line.split()[4]) for line in text.splitlines() if line.split()[3] == role}


def expected_thread_order(text, consumers):
    """Workers with a line each have a thread; the consumers of the numbers
    without one share a thread for each run of consecutive ids."""
    producers = [f"producer {i}" for i in sorted(seen_ids(text, "producer"))]
    seen = seen_ids(text, "consumer")
    named = [(i, f"consumer {i}") for i in seen] + [(first, run_name(first, last))
                                                    for first, last in unseen_runs(seen, consumers)]
    return producers + [name for _, name in sorted(named)]


def assert_tiled(test, export_, window=None):
    """Each track's slices keep time order, never overlap, have a length,
    and lie inside the window."""
    for thread, slices in export_.slices.items():
        end = None
        before = None
        for s in slices:
            test.assertGreater(s["dur"], 0, thread)
            if end is not None:
                test.assertGreaterEqual(s["ts"], end, f"{thread}: {s} overlaps the slice before it")
            # speedscope takes name and args as one frame, and merges
            # back-to-back slices of one frame into one bar.
            if before is not None and before["name"] == s["name"] and end == s["ts"]:
                test.assertNotEqual(before.get("args"), s.get("args"), f"{thread}: {s} would merge with {before}")
            if s["name"] != "start delay":
                test.assertIsInstance(s["args"]["item"], int, f"{thread}: {s} names its item")
            end = s["ts"] + s["dur"]
            before = s
            if window:
                test.assertGreaterEqual(s["ts"], window[0] * 1000, f"{thread}: {s}")
                test.assertLessEqual(end, window[1] * 1000, f"{thread}: {s}")


def stretches_from_trace(text, consumer_delay, consumers=0):
    """What each worker did, worked out from the trace here, independently
    of the tool: {thread: [(name, start_ms, end_ms)]}. Every consumer of the
    run waits its start delay, even one that gets no item."""
    since = {}
    stretches = collections.defaultdict(list)
    for first, last in unseen_runs(seen_ids(text, "consumer"), consumers):
        stretches[run_name(first, last)].append(("start delay", 0, consumer_delay))
    names = {"produced": "making item", "adding": "waiting for room", "removing": "waiting for an item",
             "consumed": "using item"}
    for line in text.splitlines():
        words = line.split()
        time, role, worker_id, kind = int(words[2]), words[3], words[4], words[5]
        thread = f"{role} {worker_id}"
        if thread not in since:
            since[thread] = 0
            if role == "consumer" and consumer_delay is not None:
                stretches[thread].append(("start delay", 0, consumer_delay))
                since[thread] = consumer_delay
        stretches[thread].append((names[kind], since[thread], time))
        since[thread] = max(since[thread], time)
    return stretches


def clipped_totals(stretches, window=None):
    totals = {}
    for thread, items in stretches.items():
        sums = collections.Counter()
        for name, start, end in items:
            if window:
                start, end = max(start, window[0]), min(end, window[1])
            if end > start:
                sums[name] += (end - start) * 1000
        totals[thread] = dict(sums)
    return totals


def counts_from_trace(text, window=None):
    counter, count = [], 0
    for line in text.splitlines():
        words = line.split()
        if words[5] not in ("adding", "removing"):
            continue
        time = int(words[2])
        if window and time < window[0]:
            count = int(words[-1])
            continue
        if window and time > window[1]:
            continue
        if window and not counter:
            counter.append((window[0] * 1000, count))
        count = int(words[-1])
        counter.append((time * 1000, count))
    if window and not counter:
        counter.append((window[0] * 1000, count))
    return counter


class Fixture(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.dir = Path(self.directory.name)
        self.trace = self.dir / "trace"
        self.trace.write_text(FIXTURE)

    def tearDown(self):
        self.directory.cleanup()

    def exported(self, *arguments):
        out = self.dir / "run.json"
        export("-o", str(out), *arguments, str(self.trace))
        return read_export(out)

    def test_names_the_process_and_every_worker_in_order(self):
        result = self.exported(*FIXTURE_NUMBERS)
        self.assertEqual(result.process, "test-pellmar 2 1 2 4 10 20")
        self.assertEqual(result.threads_in_order(), ["producer 0", "consumer 0", "consumer 1"])
        without = self.exported()
        self.assertEqual(without.process, "test-pellmar run")
        self.assertEqual(without.threads_in_order(), ["producer 0", "consumer 0", "consumer 1"])

    def test_stretches_add_up_to_what_the_trace_gives(self):
        for numbers, expected in ((FIXTURE_NUMBERS, FIXTURE_TOTALS), ([], FIXTURE_TOTALS_WITHOUT_NUMBERS)):
            with self.subTest(numbers=numbers):
                result = self.exported(*numbers)
                self.assertEqual(result.totals(), expected)
                assert_tiled(self, result)

    def test_counter_follows_the_buffer_lines_in_order(self):
        result = self.exported(*FIXTURE_NUMBERS)
        self.assertEqual(result.counter, [(5000, 1), (12000, 2), (21000, 1), (21000, 0), (21000, 1),
                                          (27000, 2), (35000, 1), (37000, 0)])

    def test_window_cuts_both_edges(self):
        result = self.exported("--from", "15", "--to", "30", *FIXTURE_NUMBERS)
        self.assertEqual(result.totals(), FIXTURE_WINDOW_TOTALS)
        self.assertEqual(result.counter, FIXTURE_WINDOW_COUNTER)
        assert_tiled(self, result, (15, 30))

    def test_windows_at_and_beyond_the_edges_of_the_run(self):
        cases = [  # (from, to), counter expected
            (("0", "4"), [(0, 0)]),             # before the first buffer line: the count is 0
            (("60", "90"), [(60000, 0)]),       # after the run: empty again, no slices
            (("21", "21"), [(21000, 2), (21000, 1), (21000, 0), (21000, 1)]),
        ]
        for (start, end), counter in cases:
            with self.subTest(window=(start, end)):
                result = self.exported("--from", start, "--to", end, *FIXTURE_NUMBERS)
                self.assertEqual(result.counter, counter)
                assert_tiled(self, result, (int(start), int(end)))
                expected = clipped_totals(stretches_from_trace(FIXTURE, 20, 2), (int(start), int(end)))
                self.assertEqual(result.totals(), {t: s for t, s in expected.items() if s})

    def test_a_window_that_misses_the_run_is_said_so(self):
        # Exit 0 still (an empty window is a window), but said on standard
        # error; a window that holds even a count says nothing.
        cases = [(("5000", "6000"), True), (("60", "90"), True), (("0", "4"), False), (("10", "20"), False)]
        for (start, end), missed in cases:
            with self.subTest(window=(start, end)):
                result = export("-o", str(self.dir / "w.json"), "--from", start, "--to", end, *FIXTURE_NUMBERS,
                                str(self.trace))
                note = f"pellmar-trace: the window {start}-{end} ms holds nothing of the run, which runs from 0 to 50 ms\n"
                self.assertEqual(result.stderr.decode(), note if missed else "")

    def test_open_ended_windows(self):
        after = self.exported("--from", "30", *FIXTURE_NUMBERS)
        self.assertEqual(after.counter, [(30000, 2), (35000, 1), (37000, 0)])
        before = self.exported("--to", "12", *FIXTURE_NUMBERS)
        self.assertEqual(before.counter, [(5000, 1), (12000, 2)])
        self.assertEqual(before.totals()["producer 0"], {"making item": 12000})

    def test_standard_output_gets_the_same_document(self):
        into_file = self.dir / "run.json"
        export("-o", str(into_file), *FIXTURE_NUMBERS, str(self.trace))
        to_stdout = export("-o", "-", *FIXTURE_NUMBERS, str(self.trace))
        self.assertEqual(to_stdout.stdout, into_file.read_bytes())
        from_stdin = subprocess.run([PELLMAR_TRACE, "export", "-o", "-", *FIXTURE_NUMBERS],
                                    stdin=self.trace.open("rb"), capture_output=True, timeout=TIMEOUT)
        self.assertEqual(from_stdin.stdout, into_file.read_bytes())

    def test_invalid_trace_is_reported_and_leaves_no_file(self):
        broken = self.dir / "broken"
        broken.write_text(FIXTURE.replace("count now 2\nat time 20", "count now 3\nat time 20"))
        out = self.dir / "run.json"
        result = export("-o", str(out), *FIXTURE_NUMBERS, str(broken), expect_status=1)
        self.assertEqual(result.stderr.decode(),
                         'pellmar-trace: not a valid trace: line 4: count now 3 after 1, expected 2: '
                         '"at time 12 producer 0 adding item, count now 3"\n')
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["broken", "trace"])
        to_stdout = export("-o", "-", str(broken), expect_status=1)
        self.assertEqual(to_stdout.stdout, b"", "half a document on standard output")

    def test_an_earlier_export_survives_a_failed_one(self):
        out = self.dir / "run.json"
        export("-o", str(out), *FIXTURE_NUMBERS, str(self.trace))
        before = out.read_bytes()
        export("-o", str(out), *FIXTURE_NUMBERS, str(self.dir / "missing"), expect_status=2)
        self.assertEqual(out.read_bytes(), before)

    def test_writes_through_a_device_without_replacing_it(self):
        export("-o", os.devnull, *FIXTURE_NUMBERS, str(self.trace))
        self.assertTrue(Path(os.devnull).is_char_device())

    def test_times_at_the_edges_of_64_bits_saturate(self):
        # Valid, though no run writes it: the microseconds of these times do
        # not fit 64 bits, and are written as the nearest that does.
        edge = self.dir / "edge"
        edge.write_text("at time -9223372036854775808 producer 0 produced item\n"
                        "at time 1 producer 0 adding item, count now 1\n"
                        "at time 1 consumer 0 removing item, count now 0\n"
                        "at time 9223372036854775807 consumer 0 consumed item\n")
        out = self.dir / "edge.json"
        export("-o", str(out), str(edge))
        result = read_export(out)
        largest = 2 ** 63 - 1
        for slices in result.slices.values():
            for s in slices:
                self.assertGreater(s["dur"], 0, s)
                self.assertLessEqual(s["ts"] + s["dur"], largest + 1000, s)
        self.assertEqual(result.slices["consumer 0"][-1], {"ph": "X", "pid": 1, "tid": 2, "name": "using item",
                                                           "ts": 1000, "dur": largest, "args": {"item": 1}})
        assert_tiled(self, result)

    def test_bad_command_lines(self):
        cases = [
            ([], "export needs -o OUT.json"),
            (["-o"], "-o needs a file name"),
            (["-o", "x.json", "--from", "ten"], '--from needs a time in whole ms, not "ten"'),
            (["-o", "x.json", "--from", "9", "--to", "3"], "--from 9 is after --to 3"),
            (["-o", "x.json", "--to"], "--to needs a value"),
            (["-o", "x.json", "--json"], 'unknown option "--json"'),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = export(str(self.trace), *arguments, expect_status=2)
                first, *rest = result.stderr.decode().splitlines()
                self.assertEqual(first, "pellmar-trace: " + message)
                self.assertTrue(rest and rest[0].startswith("usage: pellmar-trace export "), rest)
                self.assertEqual(rest[-1], "Try 'pellmar-trace --help' for more information.")
                self.assertFalse((self.dir / "x.json").exists())


class RealRuns(unittest.TestCase):
    CONFIGURATIONS = [["5", "2", "3", "20", "10", "15"], ["1", "1", "1", "30", "1", "1"],
                      ["3", "40", "40", "400", "1", "2"], ["2", "5", "6", "3", "2", "2"]]

    def test_export_agrees_with_the_trace(self):
        with tempfile.TemporaryDirectory() as directory:
            for numbers in self.CONFIGURATIONS:
                with self.subTest(numbers=numbers):
                    trace = Path(directory) / "trace"
                    with trace.open("wb") as out:
                        subprocess.run([TEST_PELLMAR, *numbers], stdout=out, check=True, timeout=TIMEOUT)
                    text = trace.read_text()
                    self.check_export(Path(directory), trace, text, numbers, None)
                    last = max(int(line.split()[2]) for line in text.splitlines())
                    self.check_export(Path(directory), trace, text, numbers, (last // 3, 2 * last // 3))

    def check_export(self, directory, trace, text, numbers, window):
        out = directory / "run.json"
        edges = ["--from", str(window[0]), "--to", str(window[1])] if window else []
        export("-o", str(out), *edges, *numbers, str(trace))
        result = read_export(out)
        consumers = int(numbers[2])
        self.assertEqual(result.process, "test-pellmar " + " ".join(numbers))
        self.assertEqual(result.threads_in_order(), expected_thread_order(text, consumers))
        assert_tiled(self, result, window)
        expected = clipped_totals(stretches_from_trace(text, int(numbers[5]), consumers), window)
        self.assertEqual(result.totals(), {t: s for t, s in expected.items() if s})
        self.assertEqual(result.counter, counts_from_trace(text, window))


class SpeedscopeSpool(unittest.TestCase):
    """speedscope's format keeps the stretches in a temporary file until the
    end: a temporary directory that cannot take them fails the export, and
    says which directory it was."""

    NUMBERS = ["10", "4", "4", "20000", "1", "1"]  # some 160,000 stretches, megabytes of spool

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.directory.name)
        cls.trace = cls.dir / "trace"
        with cls.trace.open("wb") as out:
            subprocess.run([TEST_PELLMAR, *cls.NUMBERS], stdout=out, check=True, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def export_speedscope(self, out, tmpdir, prefix=(), preexec_fn=None):
        command = [*prefix, PELLMAR_TRACE, "export", "--format", "speedscope", "-o", str(out), *self.NUMBERS,
                   str(self.trace)]
        return subprocess.run(command, capture_output=True, timeout=TIMEOUT, env={**os.environ, "TMPDIR": tmpdir},
                              preexec_fn=preexec_fn)

    def assert_spool_failure(self, result, out, tmpdir, reason):
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         f"pellmar-trace: cannot write the temporary file in {tmpdir} for the speedscope export: "
                         f"{reason}\n")
        self.assertFalse(out.exists(), "an export from a spool that lost stretches")

    def test_a_spool_over_the_file_size_limit_fails_the_export(self):
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        tmpdir = self.dir / "limited"
        tmpdir.mkdir(exist_ok=True)
        out = self.dir / "limited.speedscope.json"
        result = self.export_speedscope(out, str(tmpdir), preexec_fn=limit_file_size)
        self.assert_spool_failure(result, out, tmpdir, "File too large")
        to_stdout = self.export_speedscope("-", str(tmpdir), preexec_fn=limit_file_size)
        self.assertEqual(to_stdout.returncode, 2, to_stdout.stderr)
        self.assertEqual(to_stdout.stdout, b"", "half a document on standard output")

    def test_a_full_temporary_directory_fails_the_export(self):
        tmpdir = self.dir / "tiny"
        tmpdir.mkdir(exist_ok=True)
        out = self.dir / "tiny.speedscope.json"
        # A tmpfs of 128 KiB, in a mount namespace of its own, gone when the export ends.
        mount = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 'mount -t tmpfs -o size=128k tmpfs "$TMPDIR" && exec "$@"', "sh"]
        probe = subprocess.run([*mount, "true"], capture_output=True, timeout=TIMEOUT,
                               env={**os.environ, "TMPDIR": str(tmpdir)})
        if probe.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {probe.stderr.decode().strip()}")
        result = self.export_speedscope(out, str(tmpdir), prefix=mount)
        self.assert_spool_failure(result, out, tmpdir, "No space left on device")

    def test_a_missing_temporary_directory_is_named(self):
        missing = self.dir / "missing"
        out = self.dir / "missing.speedscope.json"
        result = self.export_speedscope(out, str(missing))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         f"pellmar-trace: cannot make the temporary file in {missing} for the speedscope export: "
                         "No such file or directory\n")
        self.assertFalse(out.exists())

    def test_the_spool_leaves_nothing_in_the_temporary_directory(self):
        tmpdir = self.dir / "clean"
        tmpdir.mkdir(exist_ok=True)
        out = self.dir / "clean.speedscope.json"
        result = self.export_speedscope(out, str(tmpdir))
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json.loads(out.read_text())
        self.assertEqual(len(document["profiles"]), 8)
        self.assertEqual(list(tmpdir.iterdir()), [])


def main():
    global TEST_PELLMAR, PELLMAR_TRACE
    TEST_PELLMAR, PELLMAR_TRACE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
