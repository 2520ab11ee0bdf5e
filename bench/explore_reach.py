#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pellmar-explore as a user runs it, two builds side by side: the default
range and the ranges up to a few larger configurations, each run by each
build in turn on the same processors, with a bound on its time. Prints one
table row per configuration asked for (the default range: its total), with
each build's schedules, states, seconds and states a second.

    bench/explore_reach.py [--cpus 0,1] [--bound SECONDS] MONITOR BEFORE AFTER

BEFORE and AFTER are pellmar-explore programs (each finds its own library);
a run past the bound is ended and its row says so."""

import argparse
import re
import subprocess
import time

LINE = re.compile(r"^(\d+) producers?, (\d+) consumers?, capacity (\d+), (\d+) items?: "
                  r"(\d+) schedules?, (\d+) states?, ([\d.]+) s, (.*)$")
# Each range ends at the configuration it is named for.
RANGES = [("default range", []), ("2 2 2 4", [2, 2, 2, 4]), ("3 2 1 3", [3, 2, 1, 3]),
          ("3 3 1 2", [3, 3, 1, 2]), ("3 3 3 5", [3, 3, 3, 5])]


def options_of(sizes):
    if not sizes:
        return []
    producers, consumers, capacity, items = sizes
    return ["--producers", str(producers), "--consumers", str(consumers), "--capacity", str(capacity),
            "--items", str(items)]


def run(explorer, monitor, sizes, cpus, bound):
    """The run's configurations, by their sizes, and its wall time (None past the bound)."""
    started = time.monotonic()
    try:
        done = subprocess.run(["taskset", "-c", cpus, explorer, *options_of(sizes), monitor],
                              capture_output=True, text=True, timeout=bound, check=False)
    except subprocess.TimeoutExpired as ended:
        output = ended.stdout.decode() if isinstance(ended.stdout, bytes) else (ended.stdout or "")
        return parse(output), None
    return parse(done.stdout), time.monotonic() - started


def parse(output):
    found = {}
    for line in output.splitlines():
        match = LINE.match(line)
        if match:
            key = tuple(int(group) for group in match.groups()[:4])
            found[key] = (int(match.group(5)), int(match.group(6)), float(match.group(7)))
    return found


def cell(found, wall, sizes, bound):
    if not sizes:
        if wall is None:
            return f"not done in {bound:.0f} s"
        states = sum(figures[1] for figures in found.values())
        schedules = sum(figures[0] for figures in found.values())
        return f"{schedules:,} schedules, {states:,} states, {wall:.1f} s wall, {len(found)} configurations"
    figures = found.get(tuple(sizes))
    if figures is None:
        return f"not done in {bound:.0f} s"
    schedules, states, seconds = figures
    rate = states / seconds if seconds > 0 else float("inf")
    return f"{schedules:,} schedules, {states:,} states, {seconds:.1f} s, {rate:,.0f} states/s"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--bound", type=float, default=300)
    parser.add_argument("monitor")
    parser.add_argument("before")
    parser.add_argument("after")
    arguments = parser.parse_args()
    print("| configuration | before | after |")
    print("|---|---|---|")
    for name, sizes in RANGES:
        cells = []
        for explorer in (arguments.before, arguments.after):
            found, wall = run(explorer, arguments.monitor, sizes, arguments.cpus, arguments.bound)
            cells.append(cell(found, wall, sizes, arguments.bound))
        print(f"| {name} | {cells[0]} | {cells[1]} |", flush=True)


if __name__ == "__main__":
    main()
