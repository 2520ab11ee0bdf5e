#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The replay page's size and how long it takes to open, at 1,000 lines and
at the most a page holds (20,000), in headless Chromium: for each, the
page's bytes, then medians over the runs of the time from the navigation's
start to the page ready (its script has read every step and drawn the
first), and of a seek to the last step and back to the first (Chromium over
the DevTools protocol, tests/support/devtools_pipe.py).

The traces are real runs of test-pellmar: `2 2 2 250 1 1` (1,000 lines),
`10 4 4 5000 1 1` (20,000 lines) and `10 100 100 5000 1 1` (20,000 lines, a
row for each of 200 workers). The schedule is pellmar-explore's page of a
schedule that never ends, shown by the last 20,000 of its steps: pellmar.cpp
with its get's wait made a spin on the lock, one producer and one consumer,
a random schedule (`--random 1 --seed 1`), with the monitor's file beside.

usage: bench/replay_page_figures.py BUILD_DIR [--runs N]
"""
import argparse
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from devtools_pipe import Chromium, find_chromium  # noqa: E402

SOURCE = Path(__file__).resolve().parent.parent
WAIT = "    while (count == 0) {\n        pthread_cond_wait(&not_empty, &monitor_mutex);\n    }"
SPIN = ("    while (count == 0) {\n        pthread_mutex_unlock(&monitor_mutex);\n"
        "        pthread_mutex_lock(&monitor_mutex);\n    }")
SCHEDULE = ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1", "--random", "1", "--seed", "1"]
CASES = [("1,000 lines", ["2", "2", "2", "250", "1", "1"]), ("20,000 lines", ["10", "4", "4", "5000", "1", "1"]),
         ("20,000 lines, 200 workers", ["10", "100", "100", "5000", "1", "1"])]
READY = "document.body && document.body.dataset.ready === '1'"
OPENED = "performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd"
SEEK = """(() => { const t = performance.now();
  document.dispatchEvent(new KeyboardEvent('keydown', {key: 'End'}));
  document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Home'}));
  return performance.now() - t; })()"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    arguments = parser.parse_args()
    build = Path(arguments.build).resolve()
    browser = find_chromium()
    if not browser:
        sys.exit("replay_page_figures.py: no chromium on PATH")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        print("| Page | Bytes | Open, ms (median, min-max) | End and Home, ms |")
        print("|---|---|---|---|")
        for name, numbers in CASES + [("a schedule's last 20,000 steps", None)]:
            page = scratch / "page.html"
            if numbers:
                trace = scratch / "run.txt"
                trace.write_text(subprocess.run([str(build / "test-pellmar"), *numbers], capture_output=True,
                                                text=True, check=True).stdout)
                subprocess.run([str(build / "pellmar-trace"), "replay", "-o", str(page), *numbers, str(trace)],
                               check=True)
            else:
                monitor = scratch / "get_spins.cpp"
                monitor.write_text((SOURCE / "pellmar.cpp").read_text().replace(WAIT, SPIN))
                numbers = SCHEDULE
                subprocess.run([str(build / "explore" / "pellmar-explore"), *numbers, "--replay", str(page),
                                str(monitor)], capture_output=True, timeout=600, cwd=scratch)
            opens, seeks = [], []
            with Chromium(browser, scratch / "profile") as chromium:
                for _ in range(arguments.runs):
                    chromium.open("about:blank")
                    chromium.open(page.as_uri(), READY)
                    opens.append(chromium.evaluate(OPENED))
                    seeks.append(chromium.evaluate(SEEK))
            print(f"| {name} (`{' '.join(numbers)}`) | {page.stat().st_size:,} | {statistics.median(opens):.0f} "
                  f"({min(opens):.0f}-{max(opens):.0f}) | {statistics.median(seeks):.1f} |")


if __name__ == "__main__":
    main()
