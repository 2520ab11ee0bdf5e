#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes again the output shown under each command of the README and of
the guide (docs/guide.md) where it is no longer what the command prints:
each document's examples run in order, as the docs test runs them, and each
shown output that the docs test would fail replaced by what was printed.
Output that agrees but for the fields that vary from run to run (the
seconds pellmar-explore took, a run's times) is left as it is, so that the
documents change only where the programs did.

usage: write_examples.py SOURCE_DIR BUILD_DIR [DOCUMENT...]
(DOCUMENT: a path in SOURCE_DIR, README.md or docs/guide.md; both by default)
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "docs"))
import docs_check  # noqa: E402
from doc_output import difference  # noqa: E402


def printed_outputs(document):
    """[(where the shown output starts, its lines, the printed lines)] of each
    command of DOCUMENT whose shown output differs from what it prints."""
    scratch = docs_check.Scratch("run_command")
    scratch.setUp()
    try:
        changed = []
        for command, expected, first in docs_check.document_examples((docs_check.SOURCE / document).read_text()):
            if command.split()[0] in docs_check.SETUP:
                continue
            printed = scratch.run_command(command, may_fail=True).stdout.splitlines()
            if expected and difference(command, expected, printed):
                changed.append((first, expected, printed))
        return changed
    finally:
        scratch.tearDown()


def main():
    documents = sys.argv[3:] or docs_check.DOCUMENTS
    if len(sys.argv) < 3 or not set(documents) <= set(docs_check.DOCUMENTS):
        print(__doc__, file=sys.stderr)
        return 2
    docs_check.SOURCE, docs_check.BUILD = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    for document in documents:
        path = docs_check.SOURCE / document
        lines = path.read_text().split("\n")
        changed = printed_outputs(document)
        for first, expected, printed in reversed(changed):  # from the end, so that each place stays put
            lines[first:first + len(expected)] = printed
        path.write_text("\n".join(lines))
        print(f"write_examples.py: {document}: {len(changed)} outputs written again", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
