#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes docs/sample-replay.png, the guide's picture of the replay page:
pellmar-trace replay of docs/sample-steps.trace (test-pellmar 1 3 3 12 5 5),
opened at its step 6 in headless Chromium and photographed. Nothing in it
is made by hand, so the docs test can take it again and compare.

usage: make_replay_screenshot.py SOURCE_DIR BUILD_DIR [OUT_PNG]
(OUT_PNG: docs/sample-replay.png in SOURCE_DIR by default)
"""
import subprocess
import sys
import tempfile
from pathlib import Path

NUMBERS = ["1", "3", "3", "12", "5", "5"]
STEP = 6  # producer 2 adds with the lock held while producer 1 waits for room
SIZE = (900, 520)
TIMEOUT = 120


def photograph(source, build, out):
    sys.path.insert(0, str(source / "tests" / "support"))
    from devtools_pipe import Chromium, find_chromium

    browser = find_chromium()
    if not browser:
        raise SystemExit("make_replay_screenshot.py: no chromium on PATH")
    with tempfile.TemporaryDirectory() as scratch:
        page = Path(scratch) / "replay.html"
        # From docs/, so that the page names the trace as the guide does.
        subprocess.run([str(build / "pellmar-trace"), "replay", "-o", str(page), *NUMBERS, "sample-steps.trace"],
                       check=True, timeout=TIMEOUT, cwd=source / "docs")
        with Chromium(browser, Path(scratch) / "profile", *SIZE) as chromium:
            chromium.open(f"{page.as_uri()}#step={STEP}", "document.body && document.body.dataset.ready === '1'")
            chromium.screenshot(out)


if __name__ == "__main__":
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    photograph(source, build, Path(sys.argv[3]) if len(sys.argv) > 3 else source / "docs" / "sample-replay.png")
