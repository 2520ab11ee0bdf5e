#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/prerequisites.sh and its options, run on a copy of it with
stand-ins for dpkg-query, apt-get, sudo, node and npm first on PATH, so
that nothing is installed: which packages it asks apt-get for, whether it
runs npm, and how it refuses an unknown option.

usage: prerequisites_check.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = None
TIMEOUT = 60
# The monitor's path needs the compiler and CMake (and, for pellmar-explore,
# libdw for the monitor's lines and libseccomp for its sandbox), and nothing
# of the tests.
MINIMAL = {"g++", "gcc", "cmake", "make", "pkgconf", "libdw-dev", "libseccomp-dev"}
ONLY_FOR_THE_TESTS = {"chromium", "clang", "spin", "valgrind", "lintian", "libgtest-dev", "nodejs", "npm"}

# Each stand-in notes its command line in calls.log. dpkg-query reports
# every package installed when INSTALLED is set, else none.
STAND_INS = {
    "dpkg-query": '[ -n "${INSTALLED:-}" ] && printf "install ok installed"; exit 0',
    "apt-get": 'echo "apt-get $*" >> "$CALLS"',
    "sudo": 'echo "sudo $*" >> "$CALLS"; exec "$@"',
    "npm": 'echo "npm $*" >> "$CALLS"',
    "node": "exit 0",
}


class Prerequisites(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        root = Path(self.directory.name)
        # A copy in a tree of its own: the viewer's npm packages are missing
        # there, so the whole list always reaches npm.
        (root / "scripts").mkdir()
        self.script = root / "scripts" / "prerequisites.sh"
        self.script.write_bytes((SOURCE / "scripts" / "prerequisites.sh").read_bytes())
        self.script.chmod(0o755)
        stand_ins = root / "bin"
        stand_ins.mkdir()
        for name, body in STAND_INS.items():
            path = stand_ins / name
            path.write_text(f"#!/bin/sh\n{body}\n")
            path.chmod(0o755)
        self.calls = root / "calls.log"
        self.env = dict(os.environ, PATH=f"{stand_ins}:{os.environ['PATH']}", CALLS=str(self.calls))
        self.env.pop("INSTALLED", None)

    def tearDown(self):
        self.directory.cleanup()

    def run_script(self, *options, installed=False):
        env = dict(self.env, INSTALLED="1") if installed else self.env
        return subprocess.run([str(self.script), *options], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=TIMEOUT)

    def called(self, program):
        """The arguments of each call of `program`, sudo's own left out."""
        lines = self.calls.read_text().splitlines() if self.calls.exists() else []
        return [line.split()[1:] for line in lines if line.split()[0] == program]

    def installed_packages(self):
        installs = [arguments for arguments in self.called("apt-get") if arguments[0] == "install"]
        self.assertEqual(len(installs), 1, self.called("apt-get"))
        return {word for word in installs[0][1:] if not word.startswith("-")}

    def test_minimal_installs_only_what_building_the_monitor_needs(self):
        result = self.run_script("--minimal")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.installed_packages(), MINIMAL)
        self.assertEqual(self.called("npm"), [], "--minimal installs no npm packages")

    def test_without_options_everything_is_installed(self):
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        packages = self.installed_packages()
        self.assertLessEqual(MINIMAL, packages)
        self.assertLessEqual(ONLY_FOR_THE_TESTS - {"nodejs", "npm"}, packages)  # node is there
        self.assertEqual([arguments[0] for arguments in self.called("npm")], ["ci"])

    def test_what_is_installed_already_is_not_asked_for(self):
        for options in ([], ["--minimal"]):
            with self.subTest(options=options):
                self.calls.unlink(missing_ok=True)
                result = self.run_script(*options, installed=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.called("apt-get"), [])

    def test_a_bad_option_is_refused_before_anything_is_installed(self):
        for options in (["--bogus"], ["minimal"], ["--minimal", "-x"], ["--minimal=yes"], ["--mini\x1bmal"]):
            with self.subTest(options=options):
                result = self.run_script(*options)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                first, usage = result.stderr.splitlines()
                self.assertTrue(first.startswith("prerequisites: unknown option "), first)
                self.assertNotIn("\x1b", first, "the option is shown quoted, not as it came")
                self.assertEqual(usage, "usage: scripts/prerequisites.sh [--minimal]")
                self.assertFalse(self.calls.exists(), "nothing runs after a bad option")

    def test_help_prints_the_usage_and_installs_nothing(self):
        result = self.run_script("--help")
        self.assertEqual((result.returncode, result.stdout), (0, "usage: scripts/prerequisites.sh [--minimal]\n"))
        self.assertFalse(self.calls.exists())



class ReadmeCommands(unittest.TestCase):
    """The README's two commands of "Set up and run", which
    scripts/fresh_machine_check.sh runs in a new root: the first installs
    only what building needs, the second is what .ci/run runs; and no
    command of the README or of the guide needs sudo."""

    def setUp(self):
        self.readme = (SOURCE / "README.md").read_text()
        section = self.readme.split("\n## Set up and run\n", 1)[1].split("\n### ", 1)[0].split("\n## ", 1)[0]
        self.commands = [block.strip() for block in re.findall(r"^```sh\n(.*?)^```", section, flags=re.S | re.M)]

    def test_the_first_builds_with_the_minimal_prerequisites_and_the_second_is_cis(self):
        self.assertEqual(len(self.commands), 2, self.commands)
        first, second = self.commands
        self.assertNotIn("\n", first + second)
        self.assertTrue(first.startswith("scripts/prerequisites.sh --minimal && "), first)
        self.assertIn("-D PELLMAR_BUILD_TESTS=OFF", first, "GoogleTest is not among the minimal prerequisites")
        self.assertTrue(second.startswith("scripts/prerequisites.sh && "), second)
        ci_lines = [line.split("#")[0].strip() for line in (SOURCE / ".ci" / "run").read_text().splitlines()]
        self.assertIn(f"({second})", ci_lines, ".ci/run runs the README's test command as written")

    def test_no_command_needs_sudo(self):
        guide = (SOURCE / "docs" / "guide.md").read_text()
        for block in re.findall(r"^```sh\n(.*?)^```", self.readme + guide, flags=re.S | re.M):
            for line in block.splitlines():
                self.assertFalse(re.match(r"\s*sudo\b", line), line)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    SOURCE = Path(sys.argv.pop(1)).resolve()
    unittest.main(verbosity=2)
