#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pellmar-explore as a user runs it, two builds side by side: the default
range and the ranges up to a few larger configurations, each run by each
build in turn on the same processors, with a bound on its time. Prints one
table row per configuration asked for (the default range: its total), with
each build's schedules, states, seconds and states a second; then what a
state costs at a short and a long configuration (2 1 1 2 and 3 3 1 2, on
one processor); then the time of large configurations on 1, 2, 4 and all
of the processors given, and the speed-up over one (AFTER with
--parallel, when it has it).

    bench/explore_reach.py [--cpus 0,1] [--bound SECONDS] [--scale-cpus 0-14]
                           [--scale 3,3,1,2 ...] [--skip-ranges] MONITOR BEFORE AFTER

BEFORE and AFTER are pellmar-explore programs (each finds its own library);
a run past the bound is ended and its row says so."""

import argparse
import json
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


# What a state costs, at a short configuration and a long one.
PER_STATE = [[2, 1, 1, 2], [3, 3, 1, 2]]


def has_option(explorer, option):
    done = subprocess.run([explorer, "--help"], capture_output=True, text=True, check=False)
    return option in done.stdout


def run(explorer, monitor, sizes, cpus, bound, extra=()):
    """The run's configurations, by their sizes, and its wall time (None past the bound)."""
    started = time.monotonic()
    try:
        done = subprocess.run(["taskset", "-c", cpus, explorer, *extra, *options_of(sizes), monitor],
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


def per_state(explorer, monitor, sizes, cpu, bound):
    """What a state of the configuration costs, from its search's seconds in
    the JSON record (to the millisecond, where the text has a tenth)."""
    try:
        done = subprocess.run(["taskset", "-c", cpu, explorer, "--json", "-", *options_of(sizes), monitor],
                              capture_output=True, text=True, timeout=bound, check=False)
        record = json.loads(done.stdout)
    except (subprocess.TimeoutExpired, json.JSONDecodeError):
        return "not done"
    for configuration in record.get("configurations", []):
        found = [configuration[key] for key in ("producers", "consumers", "capacity", "items")]
        if found == sizes and configuration["states"] > 0:
            seconds, states = configuration["seconds"], configuration["states"]
            return f"{seconds / states * 1e6:,.0f} µs ({states:,} states, {seconds:.3f} s)"
    return "not done"


def cpu_counts(cpus):
    """1, 2, 4 and every processor of the list, as taskset lists."""
    listed = []
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        listed.extend(range(int(first), int(last or first) + 1))
    counts = sorted({count for count in (1, 2, 4, len(listed)) if count <= len(listed)})
    return [(count, ",".join(str(cpu) for cpu in listed[:count])) for count in counts]


def scaling(arguments, sizes):
    """The configuration's own seconds by processors, each build, and the speed-up."""
    rows = []
    ones = {}
    for count, cpus in cpu_counts(arguments.scale_cpus):
        cells = []
        for explorer in (arguments.before, arguments.after):
            extra = ["--parallel"] if has_option(explorer, "--parallel") else []
            found, _ = run(explorer, arguments.monitor, sizes, cpus, arguments.bound, extra)
            figures = found.get(tuple(sizes))
            if figures is None:
                cells.append(f"not done in {arguments.bound:.0f} s")
                continue
            ones.setdefault(explorer, figures[2])
            speed_up = ones[explorer] / figures[2] if figures[2] > 0 else float("inf")
            cells.append(f"{figures[0]:,} schedules, {figures[1]:,} states, {figures[2]:.1f} s, "
                         f"{speed_up:.2f} × one processor")
        rows.append(f"| {' '.join(map(str, sizes))} on {count} | {cells[0]} | {cells[1]} |")
        print(rows[-1], flush=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--bound", type=float, default=300)
    parser.add_argument("--scale-cpus", default="0-14", help="the processors of the speed-up, 1, 2, 4 and all")
    parser.add_argument("--scale", action="append", default=None,
                        help="a configuration P,C,CAP,N timed by processors (default 3,3,1,2 and 3,3,1,4)")
    parser.add_argument("--skip-ranges", action="store_true", help="only the cost of a state and the speed-up")
    parser.add_argument("monitor")
    parser.add_argument("before")
    parser.add_argument("after")
    arguments = parser.parse_args()
    print("| configuration | before | after |")
    print("|---|---|---|")
    for name, sizes in [] if arguments.skip_ranges else RANGES:
        cells = []
        for explorer in (arguments.before, arguments.after):
            found, wall = run(explorer, arguments.monitor, sizes, arguments.cpus, arguments.bound)
            cells.append(cell(found, wall, sizes, arguments.bound))
        print(f"| {name} | {cells[0]} | {cells[1]} |", flush=True)
    one_cpu = arguments.cpus.split(",")[0].split("-")[0]
    for sizes in PER_STATE:
        cells = [per_state(explorer, arguments.monitor, sizes, one_cpu, arguments.bound)
                 for explorer in (arguments.before, arguments.after)]
        print(f"| a state at {' '.join(map(str, sizes))}, one processor | {cells[0]} | {cells[1]} |", flush=True)
    for scale in arguments.scale or ["3,3,1,2", "3,3,1,4"]:
        scaling(arguments, [int(size) for size in scale.split(",")])


if __name__ == "__main__":
    main()
