#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pellmar-trace refuses an output that is its input, or another of its
outputs, whatever path, link or redirection leads there, before it writes
anything: every file stays byte for byte as it was.

usage: same_file_check.py TEST_PELLMAR PELLMAR_TRACE
"""
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TEST_PELLMAR = PELLMAR_TRACE = None
TIMEOUT = 120
NUMBERS = ["2", "2", "2", "20", "1", "1"]
RUN = ["1", "1", "1", "3", "1", "1"]


def snapshot(directory):
    """Every entry under `directory`: a symbolic link's target, a file's
    bytes, a directory's entries."""
    state = {}
    for entry in sorted(directory.iterdir()):
        if entry.is_symlink():
            state[entry.name] = ("link", os.readlink(entry))
        elif entry.is_dir():
            state[entry.name] = ("directory", snapshot(entry))
        else:
            state[entry.name] = ("file", entry.read_bytes())
    return state


# (arguments, standard input, standard output opened for appending, the
# complaint). "r.txt" is a valid trace, "link" a symbolic link to it, "hard"
# a hard link to it, "dangling" a symbolic link to "new", which is not there.
REFUSED = [
    (["plot", "-o", "r.txt", "r.txt"], None, None, "the output r.txt is the input r.txt"),
    (["plot", "-o", "./r.txt", "r.txt"], None, None, "the output ./r.txt is the input r.txt"),
    (["plot", "-o", "link", "r.txt"], None, None, "the output link is the input r.txt"),
    (["plot", "-o", "hard", *NUMBERS, "r.txt"], None, None, "the output hard is the input r.txt"),
    (["plot", "-o", "r.txt", "-"], "r.txt", None, "the output r.txt is the input - (standard input)"),
    (["plot", "-o", "-", "link"], None, "r.txt", "the output - (standard output) is the input link"),
    (["plot", "-o", "-", "-"], "hard", "r.txt",
     "the output - (standard output) is the input - (standard input)"),
    (["export", "-o", "r.txt", "r.txt"], None, None, "the output r.txt is the input r.txt"),
    (["export", "-o", "hard", "link"], None, None, "the output hard is the input link"),
    (["export", "-o", "link", "-"], "r.txt", None, "the output link is the input - (standard input)"),
    (["export", "-o", "-", *NUMBERS, "r.txt"], None, "hard",
     "the output - (standard output) is the input r.txt"),
    (["run", "-o", "x", "--plot", "x", *RUN], None, None, "-o x and --plot x are the same file"),
    (["run", "-o", "x", "--plot", "./x", *RUN], None, None, "-o x and --plot ./x are the same file"),
    (["run", "--plot", "sub/../y", "--export", "y", *RUN], None, None,
     "--plot sub/../y and --export y are the same file"),
    (["run", "-o", "new", "--export", "dangling", *RUN], None, None,
     "-o new and --export dangling are the same file"),
    (["run", "-o", "r.txt", "--export", "link", *RUN], None, None,
     "-o r.txt and --export link are the same file"),
    (["run", "-o", "hard", "--plot", "r.txt", *RUN], None, None, "-o hard and --plot r.txt are the same file"),
    (["run", "-o", "-", "--plot", "r.txt", *RUN], None, "r.txt",
     "-o - (standard output) and --plot r.txt are the same file"),
    (["run", "--plot", "-", "--export", "-", *RUN], None, None,
     "--plot - and --export - both write to standard output; give one of them a file name"),
    (["run", "-o", "-", "--plot", "-", *RUN], None, None,
     "-o - and --plot - both write to standard output; give one of them a file name"),
]

# Near misses that must still work: different files, and sinks that nothing
# can overwrite.
ACCEPTED = [
    (["plot", "-o", "other.svg", "r.txt"], None, None),
    (["export", "-o", "-", "-"], "r.txt", "out.json"),
    (["run", "-o", "x", "--plot", "y", "--export", "z", *RUN], None, None),
    (["run", "-o", "/dev/null", "--plot", "/dev/null", *RUN], None, None),
]


class SameFile(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.dir = Path(self.directory.name)
        with open(self.dir / "r.txt", "wb") as trace:
            subprocess.run([TEST_PELLMAR, *NUMBERS], stdout=trace, check=True, timeout=TIMEOUT)
        (self.dir / "link").symlink_to("r.txt")
        os.link(self.dir / "r.txt", self.dir / "hard")
        (self.dir / "dangling").symlink_to("new")
        (self.dir / "sub").mkdir()

    def tearDown(self):
        self.directory.cleanup()

    def run_in_dir(self, arguments, stdin_name, stdout_name):
        stdin = open(self.dir / stdin_name, "rb") if stdin_name else subprocess.DEVNULL
        # Appending, so that the redirection itself changes nothing.
        stdout = open(self.dir / stdout_name, "ab") if stdout_name else subprocess.PIPE
        try:
            return subprocess.run([PELLMAR_TRACE, *arguments], cwd=self.dir, stdin=stdin, stdout=stdout,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT)
        finally:
            for stream in (stdin, stdout):
                if hasattr(stream, "close"):
                    stream.close()

    def test_refused_before_anything_is_written(self):
        for arguments, stdin_name, stdout_name, complaint in REFUSED:
            with self.subTest(arguments=arguments, stdin=stdin_name, stdout=stdout_name):
                before = snapshot(self.dir)
                result = self.run_in_dir(arguments, stdin_name, stdout_name)
                self.assertEqual(result.returncode, 2, result.stderr)
                message = complaint if complaint.endswith("name") else complaint + "; choose another name"
                self.assertEqual(result.stderr.decode(), f"pellmar-trace: {message}\n")
                self.assertIn(result.stdout, (None, b""))
                self.assertEqual(snapshot(self.dir), before, "every file as it was, and no new ones")

    def test_different_files_are_still_written(self):
        for arguments, stdin_name, stdout_name in ACCEPTED:
            with self.subTest(arguments=arguments, stdin=stdin_name, stdout=stdout_name):
                result = self.run_in_dir(arguments, stdin_name, stdout_name)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((self.dir / "r.txt").read_bytes(), (self.dir / "hard").read_bytes())


def main():
    global TEST_PELLMAR, PELLMAR_TRACE
    TEST_PELLMAR, PELLMAR_TRACE = sys.argv[1], sys.argv[2]
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
