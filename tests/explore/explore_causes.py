# SPDX-License-Identifier: MIT
"""Why a monitor broke, on monitors written the way students write them:
each classic mistake of the gallery written into a monitor of its own
(tests/explore/students/, in C and in C++, none of them pellmar.cpp), run
through pellmar-explore over the smallest configurations that show it. For
each, the steps marked as the cause lie on the lines where the mistake was
written, the step marked as breaking the rule on the line that shows it,
every fact of the "why" names steps whose lines are the printed schedule's,
and the gallery's mistake is named exactly where the facts are its own (and
nowhere else).

    explore_causes.py PELLMAR_EXPLORE SOURCE_DIR
"""
import re
import subprocess
import sys
import unittest
from dataclasses import dataclass, field
from pathlib import Path

from printed_schedule import steps_of
from scratch_directory import InTemporaryDirectory

EXPLORE = SOURCE = None
TIMEOUT = 600  # a bound for a hang, far above any run here


@dataclass(frozen=True)
class Mistake:
    name: str
    template: str                  # students/student.c or students/student.cpp
    edits: tuple                   # (marker, the marked line's new code, or None to leave it out)
    configuration: tuple           # producers, consumers, capacity, items
    gallery: str | None            # the anchor of the gallery's section, or none to be named
    causes: tuple                  # the markers of the lines the cause steps must lie on
    symptom: str | None = None     # the marker of the breaking step's line, where it has one
    extra: dict = field(default_factory=dict)


MISTAKES = [
    Mistake("if_for_while", "student.c", (("put-test", "if (items_in_buffer == slots) {"),),
            (1, 1, 1, 2), "1-if-for-while", ("put-wait",), "put-action"),
    Mistake("wrong_condition_variable", "student.c", (("put-signal", "pthread_cond_signal(&has_room);"),),
            (1, 1, 1, 1), "2-the-wrong-condition-variable", ("put-signal",)),
    Mistake("dropped_signal", "student.c", (("get-signal", None),),
            (1, 1, 1, 2), "3-a-dropped-signal", ("get-action",)),
    Mistake("signal_when_no_longer_full", "student.c",
            (("get-signal", "if (items_in_buffer == slots - 1) pthread_cond_signal(&has_room);"),),
            (2, 1, 2, 4), "4-a-signal-only-when-the-buffer-stops-being-full", ("get-action",)),
    Mistake("signal_when_no_longer_empty", "student.c",
            (("put-signal", "if (items_in_buffer == 1) pthread_cond_signal(&has_item);"),),
            (1, 2, 2, 2), "5-a-signal-only-when-the-buffer-stops-being-empty", ("put-action",)),
    Mistake("unlocked_claim", "student.c", (("claim-lock", None), ("claim-unlock", None)),
            (1, 2, 1, 1), "6-an-unlocked-claim", ("claim-change",), "claim-test"),
    Mistake("count_changed_after_unlock", "student.c",
            (("get-change", None), ("get-unlock", "pthread_mutex_unlock(&buffer_lock); items_in_buffer--;")),
            (1, 1, 1, 2), "7-the-count-changed-after-the-unlock", ("get-unlock",), "put-test"),
    Mistake("action_without_lock", "student.c",
            (("put-action", "pthread_mutex_unlock(&buffer_lock); simulate_put(producer_id); "
                            "pthread_mutex_lock(&buffer_lock);"),),
            (1, 1, 1, 1), "8-a-buffer-action-without-the-lock", ("put-action",), "put-action"),
    Mistake("get_gives_up", "student.c",
            (("get-test", "for (int tries = 0; items_in_buffer == 0; tries++) { "
                          "if (tries == 3) { pthread_mutex_unlock(&buffer_lock); return; }"),),
            (1, 1, 1, 1), "9-a-get-that-gives-up", ("get-wait",)),
    Mistake("spin_on_the_lock", "student.c",
            (("get-test", "while (items_in_buffer == 0) { pthread_mutex_unlock(&buffer_lock); "
                          "pthread_mutex_lock(&buffer_lock); continue;"), ("get-wait", None)),
            (1, 1, 1, 1), "10-a-wait-by-spinning-on-the-lock", ("get-lock", "get-test"), "get-test"),
    # No mistake of the gallery: the put's test is off by one, so it adds
    # to a full buffer without ever waiting. Said as a fact, named as none.
    Mistake("test_off_by_one", "student.c", (("put-test", "while (items_in_buffer > slots) {"),),
            (1, 1, 1, 2), None, (), "put-action"),
    # Nor is a lock let go twice: the call that breaks the rule is a step of
    # its own, the release before it the cause.
    Mistake("unlock_twice", "student.c",
            (("put-unlock", "pthread_mutex_unlock(&buffer_lock); pthread_mutex_unlock(&buffer_lock);"),),
            (1, 1, 1, 1), None, ("put-unlock",), "put-unlock"),
    Mistake("lock_twice", "student.c", (("get-lock", "pthread_mutex_lock(&buffer_lock); "
                                                     "pthread_mutex_lock(&buffer_lock);"),),
            (1, 1, 1, 1), None, ("get-lock",), "get-lock"),
    Mistake("cpp_if_for_while", "student.cpp", (("put-test", "if (stored >= room) {"),),
            (1, 1, 1, 2), "1-if-for-while", ("put-wait",), "put-action"),
    Mistake("cpp_wrong_condition_variable", "student.cpp", (("put-signal", "room_left.notify_one();"),),
            (1, 1, 1, 1), "2-the-wrong-condition-variable", ("put-signal",)),
    Mistake("cpp_unlocked_claim", "student.cpp", (("claim-lock", None),),
            (1, 2, 1, 1), "6-an-unlocked-claim", ("claim-change",)),
]

STEP_AND_LINE = re.compile(r"step (\d+) \(([^():]+):(\d+)\)")


def marked(text, marker):
    """The line numbers (from 1) of the lines that carry MARKER's comment."""
    return [number for number, line in enumerate(text.splitlines(), 1)
            if f"/* {marker} */" in line or line.rstrip().endswith(f"// {marker}")]


def with_edits(text, edits):
    """TEXT with each marked line's code replaced, the marker kept on it."""
    lines = text.splitlines()
    for marker, code in edits:
        numbers = marked(text, marker)
        assert len(numbers) == 1, marker
        line = lines[numbers[0] - 1]
        indent = line[:len(line) - len(line.lstrip())]
        comment = f"/* {marker} */" if f"/* {marker} */" in line else f"// {marker}"
        lines[numbers[0] - 1] = f"{indent}{code or ''} {comment}"
    return "\n".join(lines) + "\n"


class Causes(InTemporaryDirectory):
    def explore(self, mistake):
        text = with_edits((Path(SOURCE) / "tests/explore/students" / mistake.template).read_text(), mistake.edits)
        monitor = self.dir / (mistake.name + Path(mistake.template).suffix)
        monitor.write_text(text)
        producers, consumers, capacity, items = mistake.configuration
        done = subprocess.run([EXPLORE, "--producers", str(producers), "--consumers", str(consumers),
                               "--capacity", str(capacity), "--items", str(items), monitor.name],
                              capture_output=True, text=True, timeout=TIMEOUT, cwd=self.dir)
        return text, monitor.name, done

    def test_each_mistake_is_caused_on_its_own_lines_and_named_as_the_gallerys(self):
        for mistake in MISTAKES:
            with self.subTest(mistake.name):
                text, name, done = self.explore(mistake)
                said = done.stdout
                self.assertEqual(1, done.returncode, said + done.stderr)
                steps = steps_of(said)
                self.assertTrue(steps, said)
                places = {step.number: step.place for step in steps}
                causes = [step for step in steps if step.mark == "cause"]
                expected_lines = {line for marker in mistake.causes for line in marked(text, marker)}
                self.assertEqual(bool(mistake.causes), bool(causes), said)
                for step in causes:
                    self.assertIsNotNone(step.place, step)
                    self.assertTrue(step.place.startswith(f"{name}:"), step)
                    self.assertIn(int(step.place.split(":")[1].split()[0]), expected_lines, step)
                symptom = [step for step in steps if step.mark == "breaks the rule"]
                self.assertEqual(1, len(symptom), said)
                if mistake.symptom:
                    self.assertEqual(f"{name}:{marked(text, mistake.symptom)[0]}",
                                     symptom[0].place.split()[0], symptom[0])
                why = said.split("\nwhy:\n", 1)[1].split("\nshortest schedule", 1)[0]
                facts = STEP_AND_LINE.findall(why)
                self.assertTrue(facts or not mistake.causes, why)
                for number, file, line in facts:
                    self.assertEqual(f"{file}:{line}", places[int(number)].split()[0],
                                     f"step {number} in the why is the schedule's")
                named = re.search(r"^the mistake: (.*), in the gallery: \S*mistakes\.md#(\S+)$", said, re.M)
                if mistake.gallery is None:
                    self.assertIsNone(named, said)
                else:
                    self.assertIsNotNone(named, said)
                    self.assertEqual(mistake.gallery, named.group(2))
                    self.assertIn(f". {named.group(1)}\n", Path(SOURCE, "docs/mistakes.md").read_text(),
                                  "the title is the gallery's")

    def test_the_gallerys_anchors_are_its_sections(self):
        """Each anchor a verdict names is a heading of docs/mistakes.md, as a
        Markdown viewer makes anchors of headings."""
        headings = re.findall(r"^### (.*)$", Path(SOURCE, "docs/mistakes.md").read_text(), re.M)
        anchors = {re.sub(r"[^a-z0-9 -]", "", heading.lower()).replace(" ", "-") for heading in headings}
        for mistake in MISTAKES:
            if mistake.gallery:
                self.assertIn(mistake.gallery, anchors)

    def test_a_monitor_as_object_code_names_its_functions_alone(self):
        mistake = MISTAKES[0]
        text = with_edits((Path(SOURCE) / "tests/explore/students/student.c").read_text(), mistake.edits)
        (self.dir / "student.c").write_text(text)
        compiled = subprocess.run(["cc", "-c", "-O0", "-I", str(Path(SOURCE)), "student.c", "-o", "student.o"],
                                  capture_output=True, text=True, timeout=TIMEOUT, cwd=self.dir)
        self.assertEqual(0, compiled.returncode, compiled.stderr)
        done = subprocess.run([EXPLORE, "--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "2",
                               "student.o"], capture_output=True, text=True, timeout=TIMEOUT, cwd=self.dir)
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        monitor_steps = [step for step in steps_of(done.stdout) if step.place]
        self.assertTrue(monitor_steps, done.stdout)
        for step in monitor_steps:
            self.assertRegex(step.place, r"^\((simulate_put_with_synch|simulate_get_with_synch|atomic_increment)\)$")
        self.assertIn("the mistake: `if` for `while`", done.stdout, "the facts are the schedule's, not its lines'")


def main():
    global EXPLORE, SOURCE
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    EXPLORE, SOURCE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])


if __name__ == "__main__":
    main()
