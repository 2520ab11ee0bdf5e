#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end benchmark of test-pellmar against the plain driver, side by side.

Runs each configuration several times, alternating the two programs so that
both see the same machine, and prints for each the median wall time with its
spread, user and system CPU, peak RSS and peak RSS per worker, and the ideal
(the delays' own length) beside them. The serial run also gets the bare sleep
loop and its true floor: the makespan of two sleepers handing items over for
free, computed from sleeps measured in the same run (sleep_loop --floor).

usage: bench/end_to_end.py BUILD_DIR [--runs N] [--large-runs N] [--quick]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SERIAL = [1, 1, 1, 2000, 1, 1]
CONTENDED = [[10, p, p, 40000, 1, 1] for p in (20, 200, 2000)]
LARGE = [10, 10000, 10000, 200000, 1, 1]
TIMEOUT_S = 600


def measure(command):
    """Wall, user and system seconds and peak RSS (KiB) of one run, or None on timeout."""
    # A blocking wait: subprocess's own timeout polls, at up to 50 ms a time,
    # which would blur the figures; coreutils' timeout bounds the run instead.
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.monotonic()
        status = subprocess.run(["timeout", str(TIMEOUT_S), "/usr/bin/time", "-o", report.name, "-f", "%U %S %M"]
                                + command, stdout=subprocess.DEVNULL, check=False).returncode
        wall = time.monotonic() - start
        if status == 124:
            return None
        if status != 0:
            raise SystemExit(f"{' '.join(command)}: exit status {status}")
        user, system, rss = report.read().split()
        return wall, float(user), float(system), int(rss)


def ideal_seconds(numbers):
    """What the delays alone need with perfect sharing (delay bounds of 1 give exactly 1 ms)."""
    _, producers, consumers, items, producer_delay, consumer_delay = numbers
    per_producer = items / producers * (producer_delay + 1) / 2
    per_consumer = items / consumers * (consumer_delay + 1) / 2
    return (consumer_delay + max(per_producer, per_consumer + 0) + 1) / 1000


def summary(samples):
    walls = [s[0] for s in samples if s]
    if not walls:
        return None
    done = [s for s in samples if s]
    return {
        "wall": statistics.median(walls),
        "low": min(walls),
        "high": max(walls),
        "user": statistics.median(s[1] for s in done),
        "system": statistics.median(s[2] for s in done),
        "rss": statistics.median(s[3] for s in done),
        "timeouts": len(samples) - len(done),
    }


def side_by_side(commands, runs):
    samples = {name: [] for name in commands}
    for run in range(runs):
        for name, command in commands.items():
            print(f"  run {run + 1}/{runs}: {name}: {' '.join(map(str, command))}", file=sys.stderr, flush=True)
            samples[name].append(measure(list(map(str, command))))
    return {name: summary(values) for name, values in samples.items()}


def row(name, s, workers, ideal):
    if s is None:
        return f"| {name} | timed out | | | | | |"
    spread = f"{s['low']:.3f}–{s['high']:.3f}"
    per_worker = f"{s['rss'] / workers:.1f}" if workers else ""
    late = f" ({s['timeouts']} timed out)" if s["timeouts"] else ""
    return (f"| {name} | {s['wall']:.3f}{late} | {spread} | {s['wall'] / ideal:.2f} | {s['user']:.2f} | "
            f"{s['system']:.2f} | {s['rss'] / 1024:.1f} MiB | {per_worker} KiB |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--large-runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="skip the 10,000 + 10,000 thread run")
    options = parser.parse_args()
    ours = os.path.join(options.build, "test-pellmar")
    plain = os.path.join(options.build, "bench", "plain_driver")
    loop = os.path.join(options.build, "bench", "sleep_loop")

    header = ("| program | wall s (median) | spread s | × ideal | user s | system s | peak RSS | RSS per worker |\n"
              "|---|---|---|---|---|---|---|---|")
    print(f"{os.cpu_count()} processors, {time.strftime('%Y-%m-%d')}, medians of {options.runs} runs "
          f"({options.large_runs} for 10,000 + 10,000 threads)\n")

    print(f"### Serial: test-pellmar {' '.join(map(str, SERIAL))} (ideal 2.000 s: 2,000 sleeps of 1 ms)\n")
    result = side_by_side({"test-pellmar": [ours] + SERIAL, "plain driver": [plain] + SERIAL,
                           "bare loop of 2,000 × 1 ms sleeps": [loop, 2000]}, options.runs)
    print(header)
    for name, s in result.items():
        print(row(name, s, 2, 2.0))
    floors = []
    for run in range(options.runs):
        print(f"  run {run + 1}/{options.runs}: pipeline floor: {loop} --floor 2000", file=sys.stderr, flush=True)
        floors.append(float(subprocess.run([loop, "--floor", "2000"], capture_output=True, check=True,
                                           text=True, timeout=TIMEOUT_S).stdout))
    floor = statistics.median(floors)
    print(f"| pipeline floor: two sleepers, free hand-offs (from 4,001 measured sleeps) | {floor:.3f} | "
          f"{min(floors):.3f}–{max(floors):.3f} | {floor / 2.0:.2f} | | | | |")
    if result["test-pellmar"] and result["bare loop of 2,000 × 1 ms sleeps"]:
        ratio = result["test-pellmar"]["wall"] / result["bare loop of 2,000 × 1 ms sleeps"]["wall"]
        print(f"\ntest-pellmar / bare sleep loop: {ratio:.3f}")
        print(f"test-pellmar / pipeline floor: {result['test-pellmar']['wall'] / floor:.3f}")
    configurations = CONTENDED + ([] if options.quick else [LARGE])
    for numbers in configurations:
        runs = options.large_runs if numbers is LARGE else options.runs
        ideal = ideal_seconds(numbers)
        workers = numbers[1] + numbers[2]
        print(f"\n### Contended: test-pellmar {' '.join(map(str, numbers))} "
              f"(ideal {ideal:.3f} s of delays alone, before thread start-up)\n")
        result = side_by_side({"test-pellmar": [ours] + numbers, "plain driver": [plain] + numbers}, runs)
        print(header)
        for name, s in result.items():
            print(row(name, s, workers, ideal))
        if result["test-pellmar"] and result["plain driver"]:
            print(f"\ntest-pellmar / plain driver, median wall: "
                  f"{result['test-pellmar']['wall'] / result['plain driver']['wall']:.2f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
