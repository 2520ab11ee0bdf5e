#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What watching a run live costs: test-pellmar's standard output on a
pseudo-terminal (line-buffered by its C library) against a pipe (in blocks),
side by side in one run, on a sleep-bound and a contended configuration.

For each configuration and channel:
- the wall time of `pellmar-trace run --live` and `--no-live` (medians over
  the runs, the two alternating so that both see the same machine);
- how late the lines arrive: test-pellmar run directly on a raw
  pseudo-terminal or a pipe, as `run` sets them up, each line's arrival
  held against the time it carries (ms since test-pellmar's start, read
  when test-pellmar was started); the first line's lateness and the median
  over all lines, medians over the runs.

usage: bench/live_output_bench.py BUILD_DIR [--runs N]
"""
import argparse
import os
import pty
import re
import select
import statistics
import subprocess
import sys
import termios
import time
import tty

CONFIGURATIONS = {
    "sleep-bound": ["2", "1", "1", "200", "20", "20"],
    "contended": ["10", "100", "100", "100000", "1", "1"],
}
TIME = re.compile(rb"^at time (-?\d+) ")
TIMEOUT_S = 600


def wall_of_run(tool, option, numbers):
    start = time.monotonic()
    subprocess.run([tool, "run", option, "-o", "/dev/null", *numbers], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=TIMEOUT_S)
    return time.monotonic() - start


def open_channel(terminal):
    """(reading end, writing end) of a raw pseudo-terminal or a pipe."""
    if terminal:
        master, slave = pty.openpty()
        tty.setraw(slave, termios.TCSANOW)
        return master, slave
    return os.pipe()


def lateness_of_lines(program, numbers, terminal):
    """ms by which each line arrived after the time it carries."""
    reading, writing = open_channel(terminal)
    started = time.monotonic()
    child = subprocess.Popen([program, *numbers], stdout=writing)
    os.close(writing)
    late, pending = [], b""
    deadline = started + TIMEOUT_S
    while time.monotonic() < deadline:
        ready, _, _ = select.select([reading], [], [], 1.0)
        if not ready:
            continue
        try:
            chunk = os.read(reading, 1 << 16)
        except OSError:  # EIO: the terminal's other end is closed
            chunk = b""
        if not chunk:
            break
        arrived_ms = (time.monotonic() - started) * 1000
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            found = TIME.match(line)
            if found:
                late.append(arrived_ms - int(found.group(1)))
    os.close(reading)
    if child.wait(timeout=TIMEOUT_S) != 0:
        raise SystemExit(f"{program} {' '.join(numbers)} failed")
    return late


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    arguments = parser.parse_args()
    tool = os.path.join(arguments.build_dir, "pellmar-trace")
    program = os.path.join(arguments.build_dir, "test-pellmar")
    print(f"{'configuration':<34} {'channel':<9} {'wall s':>7} {'x pipe':>7} {'first ms':>9} {'median ms':>10}")
    for name, numbers in CONFIGURATIONS.items():
        walls = {"pipe": [], "terminal": []}
        first = {"pipe": [], "terminal": []}
        median = {"pipe": [], "terminal": []}
        for run in range(arguments.runs):
            print(f"  {name}: run {run + 1} of {arguments.runs}", file=sys.stderr, flush=True)
            for channel, option in (("pipe", "--no-live"), ("terminal", "--live")):
                walls[channel].append(wall_of_run(tool, option, numbers))
                late = lateness_of_lines(program, numbers, channel == "terminal")
                first[channel].append(late[0])
                median[channel].append(statistics.median(late))
        pipe_wall = statistics.median(walls["pipe"])
        for channel in ("pipe", "terminal"):
            wall = statistics.median(walls[channel])
            print(f"{name + ' ' + ' '.join(numbers):<34} {channel:<9} {wall:7.2f} {wall / pipe_wall:7.2f} "
                  f"{statistics.median(first[channel]):9.1f} {statistics.median(median[channel]):10.1f}")


if __name__ == "__main__":
    main()
