# SPDX-License-Identifier: MIT
"""A test case with a directory of its own, for the tests that run the
programs on files."""
import tempfile
import unittest
from pathlib import Path


class InTemporaryDirectory(unittest.TestCase):
    """Each test gets a directory of its own, `self.dir`, removed after it."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.dir = Path(self.directory.name)

    def tearDown(self):
        self.directory.cleanup()
