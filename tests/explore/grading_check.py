#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of pellmar-explore as a grader: a folder of small monitors in C
(a correct one and one that does not compile, from tests/explore/class,
and made from the correct one by a table of edits: one with an if for a
while, one that crashes, one that sleeps, one that spins) explored with --each,
--all, --json, --junit, --time-limit, --commands (run by GNU parallel) and
--from-results; each verdict and exit status as the table below says, each
record valid under the shipped JSON Schema, the JUnit XML of the shape CI
systems read, and names that JSON and XML must escape carried whole.

usage: grading_check.py PELLMAR_EXPLORE SOURCE_DIR
"""
import csv
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import jsonschema

from scratch_directory import InTemporaryDirectory

EXPLORE = SOURCE = None
TIMEOUT = 300  # a bound for a hang, far above any run here
# Two configurations each, and a spin found hung within a second.
RANGE = ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "2", "--hang-bound", "1"]
# Each monitor of the folder: its verdict, exit status alone, and finding's kind.
MONITORS = {
    "correct.c": ("proved", 0, None),
    "crashes.c": ("failed", 1, "crash"),
    "if_not_while.c": ("failed", 1, "count-out-of-range"),
    "no_build.c": ("error", 2, None),
    "sleeps.c": ("refused", 2, "uncontrolled-call"),
    "spins.c": ("failed", 1, "hang"),
}
# The wrong monitors, each the correct one with its get's wait replaced.
WAIT = "pthread_cond_wait(&has_item, &guard);"
EDITS = {
    "crashes.c": [(WAIT, "*(volatile int32_t *)0 = 1; /* a write through a null pointer */")],
    "if_not_while.c": [("while (stored == 0)", "if (stored == 0)")],
    "sleeps.c": [("#include <pthread.h>", "#include <pthread.h>\n#include <unistd.h>"),
                 (WAIT, "pthread_mutex_unlock(&guard);\n        usleep(1000);\n        pthread_mutex_lock(&guard);")],
    "spins.c": [(WAIT, "/* spins holding the lock, with no call */")],
}
# What JUnit makes of each verdict: the element inside its test case.
JUNIT_ELEMENT = {"proved": None, "no proof": None, "failed": "failure", "error": "error", "refused": "error",
                 "out of time": "error"}


def explore(*arguments, cwd=None):
    return subprocess.run([str(EXPLORE), *map(str, arguments)], capture_output=True, text=True, timeout=TIMEOUT,
                          cwd=cwd)


def schema():
    return json.loads((SOURCE / "docs" / "pellmar-explore-result.schema.json").read_text())


def json_lines(path):
    return [json.loads(line) for line in Path(path).read_text().splitlines() if line.strip()]


class Grading(InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        self.validator = jsonschema.Draft202012Validator(schema())
        self.folder = self.dir / "class"
        shutil.copytree(SOURCE / "tests" / "explore" / "class", self.folder)
        correct = (self.folder / "correct.c").read_text()
        for name, edits in EDITS.items():
            text = correct
            for old, new in edits:
                self.assertIn(old, text, name)
                text = text.replace(old, new)
            (self.folder / name).write_text(text)

    def assert_valid(self, record):
        errors = [error.message for error in self.validator.iter_errors(record)]
        self.assertEqual(errors, [], json.dumps(record)[:2000])

    def assert_junit(self, path, expected):
        """`expected`: (test case name, element or None) in order."""
        root = ElementTree.parse(path).getroot()
        self.assertEqual(root.tag, "testsuites")
        suite = root.find("testsuite")
        cases = suite.findall("testcase")
        found = [(case.get("name"), next((child.tag for child in case), None)) for case in cases]
        self.assertEqual(found, expected)
        for tag, attribute in (("failure", "failures"), ("error", "errors"), ("skipped", "skipped")):
            self.assertEqual(int(suite.get(attribute)), sum(1 for _, element in expected if element == tag), tag)
        self.assertEqual(int(suite.get("tests")), len(expected))
        return cases

    def test_each_gives_every_monitor_its_own_verdict_line_record_and_test_case(self):
        result = explore("--each", *RANGE, "--json", "class.jsonl", "--junit", "class.xml", "class", cwd=self.dir)
        self.assertEqual(result.returncode, 1, result.stderr)
        names = [f"class/{name}" for name in MONITORS]
        lines, table = result.stdout.split("\n\n")
        # A line each, in the monitors' order, then the table.
        self.assertEqual([line.split(": ")[:2] for line in lines.splitlines()],
                         [[verdict, name] for name, (verdict, _, _) in zip(names, MONITORS.values())])
        rows = [row.split() for row in table.splitlines()]
        self.assertEqual(rows[0], ["monitor", "verdict", "finding", "passed", "schedules", "seconds"])
        self.assertEqual([row[:3] for row in rows[1:]],
                         [[name, verdict, kind or "-"] for name, (verdict, _, kind) in zip(names, MONITORS.values())])
        records = json_lines(self.dir / "class.jsonl")
        self.assertEqual([record["monitor"]["name"] for record in records], names)
        for record, (name, (verdict, status, kind)) in zip(records, MONITORS.items()):
            with self.subTest(monitor=name):
                self.assert_valid(record)
                self.assertEqual((record["verdict"], record["exit_status"]), (verdict, status))
                self.assertEqual(record["finding"] and record["finding"]["kind"], kind)
                if verdict == "failed":
                    self.assertTrue(record["finding"]["steps"], "the failing schedule's steps")
                    self.assertEqual(record["configurations"][record["failing_configuration"]]["result"], "failed")
        built = dict(zip(MONITORS, records))
        self.assertIn("gaurd", built["no_build.c"]["build"]["messages"], "the compiler's own message")
        self.assertEqual(built["correct.c"]["configurations_passed"], 2)
        self.assert_junit(self.dir / "class.xml",
                          [(name, JUNIT_ELEMENT[verdict]) for name, (verdict, _, _) in zip(names, MONITORS.values())])

    def test_one_monitor_alone_has_its_exit_status_and_a_valid_record(self):
        for name, (verdict, status, kind) in MONITORS.items():
            with self.subTest(monitor=name):
                result = explore(*RANGE, "--json", f"{name}.json", "--junit", f"{name}.xml", self.folder / name,
                                 cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                [record] = json_lines(self.dir / f"{name}.json")
                self.assert_junit(self.dir / f"{name}.xml", [(str(self.folder / name), JUNIT_ELEMENT[verdict])])
                self.assert_valid(record)
                self.assertEqual((record["verdict"], record["exit_status"]), (verdict, status))
                self.assertEqual(record["finding"] and record["finding"]["kind"], kind)

    def test_object_code_is_no_proof(self):
        subprocess.run(["cc", "-c", f"-I{SOURCE}", self.folder / "correct.c", "-o", self.dir / "correct.o"],
                       check=True, timeout=TIMEOUT)
        result = explore(*RANGE, "--json", "object.json", "--junit", "object.xml", self.dir / "correct.o",
                         cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        [record] = json_lines(self.dir / "object.json")
        self.assert_valid(record)
        self.assertEqual(record["verdict"], "no proof")
        self.assertIn("came as object code", record["words"])
        self.assert_junit(self.dir / "object.xml", [(str(self.dir / "correct.o"), None)])

    def test_json_to_standard_output_is_the_record_alone(self):
        result = explore(*RANGE, "--json", "-", self.folder / "if_not_while.c")
        self.assertEqual(result.returncode, 1)
        record = json.loads(result.stdout)
        self.assert_valid(record)
        self.assertIn("failed: the count went to -1", result.stderr, "the text went to standard error")
        step = record["finding"]["steps"][-1]
        self.assertEqual((step["thread"], step["act"], step["count"]), ("consumer 0", "removing", -1))
        self.assertEqual(step["place"]["file"], str(self.folder / "if_not_while.c"))
        # Why it failed, as the text's why says it: the wait that returned is
        # the cause, on the line of the get's wait, and the mistake is named.
        cause = record["finding"]["cause"]
        steps = record["finding"]["steps"]
        self.assertEqual(len(steps), cause["symptom_step"])
        self.assertTrue(cause["cause_steps"], cause)
        self.assertEqual({"waits", "woken_spurious"}, {steps[number - 1]["act"] for number in cause["cause_steps"]})
        self.assertEqual("1-if-for-while", cause["mistake"]["anchor"])
        for fact in cause["facts"]:
            self.assertIn(fact["words"], result.stderr, "each fact is a line of the text's why")

    def test_all_goes_past_the_first_failing_configuration(self):
        wider = ["--producers", "2", "--consumers", "1", "--capacity", "1", "--items", "2"]
        for all_of_them in (False, True):
            with self.subTest(all=all_of_them):
                options = ["--all", "--junit", "cases.xml"] if all_of_them else []
                result = explore("--each", *wider, *options, "--json", "run.jsonl", self.folder / "if_not_while.c",
                                 cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stderr)
                [record] = json_lines(self.dir / "run.jsonl")
                self.assert_valid(record)
                self.assertEqual(record["configurations_total"], 4)
                results = [configuration["result"] for configuration in record["configurations"]]
                self.assertEqual(results, ["failed"] * 4 if all_of_them else ["failed"])
        cases = self.assert_junit(self.dir / "cases.xml", [
            (f"{producers} producer{'s' if producers > 1 else ''}, 1 consumer, capacity 1, {items} "
             f"item{'s' if items > 1 else ''}", "failure") for items in (1, 2) for producers in (1, 2)])
        self.assertEqual({case.get("classname") for case in cases}, {str(self.folder / "if_not_while.c")})

    def test_a_time_limit_ends_a_run_undecided_with_its_own_status(self):
        wide = ["--producers", "3", "--consumers", "3", "--capacity", "3"]
        started = time.monotonic()
        result = explore(*wide, "--time-limit", "1", "--json", "late.json", self.folder / "correct.c", cwd=self.dir)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(result.returncode, 3, result.stderr)
        [record] = json_lines(self.dir / "late.json")
        self.assert_valid(record)
        self.assertEqual(record["verdict"], "out of time")
        complete, total = record["configurations_complete"], record["configurations_total"]
        self.assertLess(complete, total)
        *_, verdict, sandbox = result.stdout.splitlines()
        self.assertEqual(verdict, f"not decided within 1 s: {complete} of {total} configurations complete")
        self.assertTrue(sandbox.startswith("sandbox: "), "the sandbox's line comes last")
        self.assertIn("out of time", [configuration["result"] for configuration in record["configurations"]])

    def test_a_spin_is_caught_by_the_hang_bound_or_the_time_limit(self):
        for bound, limit, verdict in (("1", None, "failed"), ("60", "2", "out of time")):
            with self.subTest(hang_bound=bound, time_limit=limit):
                started = time.monotonic()
                limits = ["--time-limit", limit] if limit else []
                result = explore("--each", *RANGE[:-1], bound, *limits, "--json", "-", self.folder / "spins.c")
                self.assertLess(time.monotonic() - started, 30, "well before the default bound's three times")
                [record] = [json.loads(line) for line in result.stdout.splitlines()]
                self.assert_valid(record)
                self.assertEqual(record["verdict"], verdict)
                self.assertEqual(result.returncode, 1)

    def test_commands_run_by_gnu_parallel_merge_into_the_same_table(self):
        commands = explore("--commands", "records", *RANGE, "class", cwd=self.dir)
        self.assertEqual(commands.returncode, 0, commands.stderr)
        self.assertEqual(len(commands.stdout.splitlines()), len(MONITORS))
        ran = subprocess.run(["parallel", "--will-cite", "-j", "2"], input=commands.stdout, cwd=self.dir,
                             capture_output=True, text=True, timeout=TIMEOUT)
        # GNU parallel's status: how many commands failed.
        self.assertEqual(ran.returncode, sum(1 for _, status, _ in MONITORS.values() if status != 0), ran.stderr)
        records = sorted((self.dir / "records").glob("*.json"))
        self.assertEqual([path.name for path in records], [f"{name}.json" for name in MONITORS])
        merged = explore("--from-results", *records, cwd=self.dir)
        self.assertEqual(merged.returncode, 1, merged.stderr)
        each = explore("--each", *RANGE, "class", cwd=self.dir)
        without_seconds = lambda text: [row.split()[:-1] for row in text.splitlines()]
        self.assertEqual(without_seconds(merged.stdout), without_seconds(each.stdout.split("\n\n")[1]))
        table = list(csv.reader(io.StringIO(explore("--from-results", "--csv", *records).stdout)))
        self.assertEqual(table[0], ["monitor", "verdict", "finding", "passed", "schedules", "seconds"])
        self.assertEqual([row[1] for row in table[1:]], [verdict for verdict, _, _ in MONITORS.values()])

    def test_names_that_json_and_xml_must_escape_come_through_whole(self):
        odd = self.dir / "odd"
        odd.mkdir()
        names = ['quote"back\\slash.c', "tab\tand <tag> & 'apostrophe'.c", "caf\xe9.c", "bell\x07.c"]
        for name in names:
            shutil.copy(self.folder / "correct.c", odd / name)
        result = explore("--each", *RANGE, "--json", "odd.jsonl", "--junit", "odd.xml", "odd", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        records = json_lines(self.dir / "odd.jsonl")
        for record in records:
            self.assert_valid(record)
        shown = {name.replace("\x07", "\ufffd") for name in names}  # XML 1.0 cannot hold a bell at all
        self.assertEqual({record["monitor"]["name"] for record in records}, {f"odd/{name}" for name in names})
        cases = ElementTree.parse(self.dir / "odd.xml").getroot().iter("testcase")
        self.assertEqual({case.get("name") for case in cases}, {f"odd/{name}" for name in shown})

    def test_a_stop_signal_ends_every_run_and_leaves_no_directory(self):
        tmp = self.dir / "tmp"
        tmp.mkdir()
        environment = dict(os.environ, TMPDIR=str(tmp))
        # correct.c's line says the runs are under way; spins.c's would take a minute.
        process = subprocess.Popen([EXPLORE, "--each", *RANGE[:-1], "60", self.folder / "correct.c",
                                    self.folder / "spins.c"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, env=environment)
        self.assertTrue(process.stdout.readline().startswith("proved: "))
        started = time.monotonic()
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, -signal.SIGTERM)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(list(tmp.iterdir()), [], "every run's private directory removed")

    def test_bad_requests_are_refused_in_one_line(self):
        (self.dir / "not.json").write_text("{ not json")
        (self.dir / "other.json").write_text('{"format": "something else", "version": 1}\n')
        for arguments, words in [
            (["--from-results", "not.json"], "not.json: not JSON records"),
            (["--from-results", "other.json"], "other.json: not a record of pellmar-explore --json, version 1"),
            (["--csv", "class"], "--csv is the form of --from-results's table"),
            (["--commands", "records", "--json", "x.json", "class"], "--commands only prints the commands"),
            (["--time-limit", "0", "class"], "--time-limit must be a whole number from 1 to 86400, not '0'"),
            (["--hang-bound", "x", "class"], "--hang-bound must be a whole number from 1 to 3600, not 'x'"),
            (["--each", "--trace", "t.trace", "class"], "--each explores many monitors: no --trace"),
            (["--each", "empty"], "no monitor file in empty"),
            (["--random", "5", "--all", "class"], "--all and --time-limit are about a range's configurations"),
        ]:
            with self.subTest(arguments=arguments):
                (self.dir / "empty").mkdir(exist_ok=True)
                result = explore(*arguments, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(f"pellmar-explore: {words}"), result.stderr)


def main():
    global EXPLORE, SOURCE
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    EXPLORE, SOURCE = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    program = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
