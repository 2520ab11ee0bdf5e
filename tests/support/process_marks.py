# SPDX-License-Identifier: MIT
"""Every process a program started, whoever its parent is by now: a run is
given a mark in its environment, which each process it starts inherits, and
the processes are found by their mark (a zombie, whose environment is gone,
is no process left)."""
import os
import uuid
from pathlib import Path

VARIABLE = "PELLMAR_TEST_MARK"


def marked(env=None):
    """A copy of `env` (else this process's) with a new mark, and the mark."""
    mark = uuid.uuid4().hex
    return dict(env if env is not None else os.environ, **{VARIABLE: mark}), mark


def processes_marked(mark):
    """The pids of the live processes that carry `mark`."""
    wanted = f"{VARIABLE}={mark}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if wanted in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            pass  # gone meanwhile
    return found
