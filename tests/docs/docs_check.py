#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the examples of the README, of the guide (docs/guide.md) and of
the man pages as they are written, each document's in order in a scratch
directory of its own where build/dev is the build tree, and compares what
they print with what the documents show: word for word and number for
number, but for the fields that vary from run to run, which doc_output.py
names by kind of command (the seconds pellmar-explore took, a run's times
and workers). The build tree they see is the one that the README's first
set-up command gives, without the test suite's outputs. The C programs of
the guide and of pellmar(3) are compiled against the build tree and run.
The gallery of mistakes (docs/mistakes.md and its pictures) is written
again by docs/make_mistakes.py and compared with the committed one;
docs/write_examples.py, which writes a document's stale outputs again, is
tried on a README made stale.

Commands that set up a machine (install packages, build, install) are not
run: the suite itself is built by them.

usage: docs_check.py SOURCE_DIR BUILD_DIR [C_FLAGS]

C_FLAGS: the flags the module was built with (a sanitizer's), one string.
"""
import difflib
import itertools
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from xml.etree import ElementTree

sys.path.insert(0, str(Path(__file__).resolve().parent))
from doc_output import difference  # noqa: E402

SOURCE = BUILD = None
C_FLAGS = []
TIMEOUT = 300
WRITE = "python3 docs/write_examples.py . build/dev"  # from the source directory
SVG_TEXT = "{http://www.w3.org/2000/svg}text"
# What only sets up a machine, by the command's first word.
SETUP = {"scripts/prerequisites.sh", "cmake", "sudo", "(cd", "cc", "c++", "apt-get"}


def fenced_blocks(text):
    """(info string, [lines], the index of its first line in the text's
    lines) of each fenced block."""
    for found in re.finditer(r"^```([^\n]*)\n(.*?)^```", text, flags=re.S | re.M):
        yield found.group(1).strip(), found.group(2).splitlines(), text.count("\n", 0, found.start(2))


def shell_lines(lines):
    """Commands of a block of shell, continuation lines joined."""
    commands, pending = [], ""
    for line in lines:
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        command = (pending + line).strip()
        pending = ""
        if command and not command.startswith("#"):
            commands.append(command)
    return commands


def console_steps(lines, first):
    """[(command, [expected lines], where they start in the text's lines)]
    of a block of "$ command" lines, each followed by what it printed; the
    block's lines start at FIRST."""
    steps = []
    for number, line in enumerate(lines, first):
        if line.startswith("$ "):
            steps.append((line[2:], [], number + 1))
        elif steps:
            steps[-1][1].append(line)
    return steps


# The documents whose fenced blocks are examples.
DOCUMENTS = ("README.md", "docs/guide.md")


def document_examples(text):
    """A document's examples in order: (command, expected lines or None,
    where they start in the text's lines)."""
    examples = []
    for info, lines, first in fenced_blocks(text):
        if info == "sh":
            examples += [(command, None, None) for command in shell_lines(lines)]
        elif info == "" and lines and lines[0].startswith("$ "):
            examples += console_steps(lines, first)
    return examples


def c_programs(text):
    return ["\n".join(lines) + "\n" for info, lines, _ in fenced_blocks(text) if info == "c"]


def man_blocks(page):
    """Each block of a man page's EXAMPLES between .nf and .fi, its lines as
    typed."""
    text = page.read_text()
    section = text.split(".SH EXAMPLES", 1)[1].split("\n.SH ", 1)[0]
    blocks = re.findall(r"^\.nf\n(.*?)^\.fi", section, flags=re.S | re.M)
    return [[line.replace("\\-", "-").replace("\\(dq", '"') for line in block.splitlines()
             if not line.startswith(".")] for block in blocks]


def man_examples(page):
    return [line for block in man_blocks(page) for line in block]


# What only the test suite builds (PELLMAR_BUILD_TESTS adds tests/ and
# nothing else) and what its runs leave: a document's reader who has run
# the first set-up command alone has none of it.
TEST_OUTPUTS = {"tests", "Testing", "CTestTestfile.cmake", "DartConfiguration.tcl", "python-byte-code"}


def build_without_tests(view):
    """VIEW made a build tree as a build without the tests gives: a link to
    each of BUILD's entries but the test suite's."""
    view.mkdir()
    for entry in BUILD.iterdir():
        if entry.name not in TEST_OUTPUTS:
            (view / entry.name).symlink_to(entry)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.dir = Path(self.directory.name)
        (self.dir / "build").mkdir()
        build_without_tests(self.dir / "build" / "dev")
        (self.dir / "pellmar.cpp").symlink_to(SOURCE / "pellmar.cpp")  # as in the source tree
        self.env = dict(os.environ, PATH=f"{BUILD}:{BUILD / 'explore'}:{os.environ['PATH']}")

    def tearDown(self):
        self.directory.cleanup()

    def run_command(self, command, may_fail=False):
        result = subprocess.run(["bash", "-c", command], cwd=self.dir, env=self.env,
                                capture_output=True, text=True, timeout=TIMEOUT)
        if not may_fail:
            self.assertEqual(result.returncode, 0, f"{command}\n{result.stderr}")
        return result

    def run_c_program(self, source):
        program = self.dir / "example"
        (self.dir / "example.c").write_text(source)
        subprocess.run(["cc", "-std=c11", *C_FLAGS, f"-I{SOURCE}", str(self.dir / "example.c"),
                        str(BUILD / "libpellmar.a"), "-lpthread", "-lstdc++", "-o", str(program)], check=True,
                       timeout=TIMEOUT)
        return subprocess.run([str(program)], capture_output=True, text=True, timeout=TIMEOUT)


class Documents(Scratch):
    # Each document's examples build on each other (a trace kept, then
    # read), never on another document's: each runs in a scratch of its own.
    def test_every_command_of_the_readme_runs_and_prints_what_is_shown(self):
        self.run_examples_of("README.md", 5)
        # Its broken monitor, written from the source tree alone, is the one
        # the tests explore and the gallery shows first.
        variant, copy = BUILD / "tests" / "explore" / "put_waits_once.cpp", self.dir / "my_monitor.cpp"
        self.assertTrue(copy.exists(), "the README's example wrote no my_monitor.cpp")
        self.assertEqual(copy.read_text(), variant.read_text(), f"the README's my_monitor.cpp is not {variant}")

    def test_every_command_of_the_guide_runs_and_prints_what_is_shown(self):
        self.run_examples_of("docs/guide.md", 20)

    def run_examples_of(self, document, fewest):
        """Runs the document's examples in order; fewest guards against a
        document whose blocks are no longer found."""
        examples = document_examples((SOURCE / document).read_text())
        self.assertGreater(len(examples), fewest, f"the examples of {document} were not found")
        for command, expected, _ in examples:
            if command.split()[0] in SETUP:
                continue
            with self.subTest(command=command):
                shows_a_violation = bool(expected) and (
                    re.match(r"(line|end of trace after line) \d+: ", expected[0]) is not None
                    or any(line.startswith("failed: ") for line in expected))
                result = self.run_command(command, may_fail=shows_a_violation)
                if shows_a_violation:
                    self.assertEqual(result.returncode, 1, result.stderr)
                if expected:
                    self.assert_shown(document, command, expected, result.stdout)

    def assert_shown(self, document, command, expected, printed):
        """The document shows what the command printed, but for the fields
        that vary; else the failure gives what to paste in its place."""
        found = difference(command, expected, printed.splitlines())
        if found:
            self.fail(f"{document} shows otherwise than `{command}` prints now (<name>: a field that may vary):\n"
                      f"{found}\nwhat it printed, which `{WRITE}` writes in place of what follows the command:\n"
                      f"{printed}")

    def test_the_c_program_builds_against_the_module_and_runs(self):
        programs = [program for document in DOCUMENTS for program in c_programs((SOURCE / document).read_text())]
        self.assertEqual(len(programs), 1)
        result = self.run_c_program(programs[0])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "0 items left\n")


class Writer(Scratch):
    def test_what_is_stale_is_written_again_and_nothing_else(self):
        # A README whose explorer figures are off by one, in a source tree
        # of its own: the writer puts in what the commands print, and leaves
        # each output that was right as it stood, seconds and times included.
        source = self.dir / "source"
        source.mkdir()
        (source / "pellmar.cpp").symlink_to(SOURCE / "pellmar.cpp")
        kept = (SOURCE / "README.md").read_text()
        stale = re.sub(r"\b(\d+) schedules", lambda found: f"{int(found.group(1)) + 1} schedules", kept)
        self.assertNotEqual(stale, kept)
        (source / "README.md").write_text(stale)
        self.run_command(f"python3 {SOURCE / 'docs' / 'write_examples.py'} {source} {BUILD} README.md")
        written = document_examples((source / "README.md").read_text())
        self.assertEqual(len(written), len(document_examples(kept)))
        for (command, shown, _), (_, was, _), (_, now, _) in zip(document_examples(kept), document_examples(stale),
                                                                 written):
            with self.subTest(command=command):
                if was == shown:
                    self.assertEqual(now, shown, "an output that was right is written again")
                else:
                    self.assertEqual(difference(command, shown, now), "", "the stale output is not written again")


class ManPages(Scratch):
    def test_the_examples_of_the_commands_run_in_order(self):
        for page in ("test-pellmar.1", "pellmar-trace.1"):
            lines = man_examples(SOURCE / "man" / page)
            self.assertTrue(lines, page)
            for command in lines:
                with self.subTest(page=page, command=command):
                    self.run_command(command)
        self.assertTrue((self.dir / "stats.json").exists() and (self.dir / "run.json").exists(),
                        "each example keeps its own output")

    def test_the_c_program_of_pellmar_3_builds_and_runs(self):
        program, *building = man_blocks(SOURCE / "man" / "pellmar.3")
        self.assertTrue(building and building[0][0].startswith("cc example.c"), "the program, then how to build it")
        source = "\n".join(program) + "\n"
        result = self.run_c_program(source)
        self.assertEqual(result.returncode, 0, result.stderr)


class Samples(Scratch):
    def test_the_step_picture_is_what_its_trace_draws(self):
        # The sample is drawn from a kept trace, so the code can redraw it.
        result = self.run_command(f"{BUILD / 'pellmar-trace'} plot --steps -o - 1 3 3 12 5 5 "
                                  f"{SOURCE / 'docs' / 'sample-steps.trace'}")
        self.assertEqual(result.stdout, (SOURCE / "docs" / "sample-steps.svg").read_text(),
                         "docs/sample-steps.svg is not what plot --steps draws now: draw it again")


    def test_the_replay_screenshot_is_what_the_page_shows(self):
        # Taken again from the same trace and compared pixel by pixel: a
        # page that looks otherwise now fails here until it is taken again.
        sys.path.insert(0, str(SOURCE / "tests" / "support"))
        from devtools_pipe import find_chromium
        from png_image import read_png
        command = "python3 docs/make_replay_screenshot.py . build/dev"
        if not find_chromium():
            if os.environ.get("PELLMAR_REQUIRE_VIEWER") == "1":
                self.fail("no chromium on PATH")
            self.skipTest("no chromium on PATH to take docs/sample-replay.png again")
        fresh = self.dir / "sample-replay.png"
        self.run_command(f"python3 {SOURCE / 'docs' / 'make_replay_screenshot.py'} {SOURCE} {BUILD} {fresh}")
        width, height, now = read_png(fresh)
        kept_width, kept_height, kept = read_png(SOURCE / "docs" / "sample-replay.png")
        self.assertEqual((width, height), (kept_width, kept_height), f"the page's size changed: run {command}")
        differing = sum(1 for a, b in zip(now, kept) if sum(abs(x - y) for x, y in zip(a, b)) > 48)
        # A browser's text may be drawn a pixel otherwise; what the page shows may not.
        self.assertLess(differing, 0.005 * width * height,
                        f"docs/sample-replay.png is not what the page shows now: run {command}")


class Gallery(Scratch):
    def test_the_gallery_of_mistakes_is_what_the_explorer_says_now(self):
        # Written again from the build's broken monitors and compared, file
        # by file, so that the gallery cannot drift from the explorer.
        fresh = self.dir / "docs"
        result = self.run_command(f"python3 {SOURCE / 'docs' / 'make_mistakes.py'} {SOURCE} {BUILD} {fresh}")
        command = "python3 docs/make_mistakes.py . build/dev"
        committed = SOURCE / "docs"
        self.assertIn("10 mistakes and 5 monitors that depart", result.stderr)
        names = sorted(path.name for path in (fresh / "mistakes").iterdir())
        pictures = {name: (fresh / "mistakes" / name).read_bytes() for name in names}
        for first, second in itertools.combinations(names, 2):
            self.assertNotEqual(pictures[first], pictures[second], f"{first} and {second} are the same picture")
        for name in names:
            with self.subTest(title_of=name):
                root = ElementTree.fromstring(pictures[name])
                title = "".join(next(text for text in root.iter(SVG_TEXT) if text.get("id") == "rule").itertext())
                # 0.6 of the 14 px font: wider than any font's average letter
                self.assertGreaterEqual(int(root.get("width")), len(title) * 14 * 0.6, f"{name}'s title is cut off")
        self.assertEqual(names, sorted(path.name for path in (committed / "mistakes").iterdir()),
                         f"docs/mistakes/ holds other pictures than the gallery's: run {command}")
        for name in ["mistakes.md", *(f"mistakes/{picture}" for picture in names)]:
            with self.subTest(file=name):
                now, kept = (fresh / name).read_text(), (committed / name).read_text()
                difference = "".join(difflib.unified_diff(kept.splitlines(True), now.splitlines(True),
                                                          f"docs/{name}", "written now"))
                self.assertTrue(now == kept, f"docs/{name} is not what the explorer says now; run {command} "
                                             f"from the source directory after a build:\n{difference}")


def main():
    global SOURCE, BUILD, C_FLAGS
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    SOURCE, BUILD = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    C_FLAGS = shlex.split(sys.argv[3]) if len(sys.argv) == 4 else []
    program = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
