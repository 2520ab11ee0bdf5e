#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time and peak resident set of pellmar-trace check, stats, plot and export
(in both formats) on a 1,000,000-item trace of a real run (test-pellmar 10
1000 1000 1000000 1 1) and on a 10,000,000-item trace made by write_trace (the same numbers,
items going through the buffer in batches of 10), beside an earlier build
of pellmar-trace when one is given. Medians of RUNS runs.

usage: bench/trace_tool_figures.py BUILD_DIR [--before OTHER_PELLMAR_TRACE] [--runs N] [--verbs VERB...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

NUMBERS_1M = ["10", "1000", "1000", "1000000", "1", "1"]
NUMBERS_10M = ["10", "1000", "1000", "10000000", "1", "1"]
TIMEOUT_S = 1200


def measure(command, directory):
    """Wall seconds and peak RSS in KiB of one run, by /usr/bin/time."""
    report = os.path.join(directory, "time")
    subprocess.run(["/usr/bin/time", "-o", report, "-f", "%e %M", *command], stdout=subprocess.DEVNULL,
                   check=True, timeout=TIMEOUT_S)
    with open(report) as text:
        wall, rss = text.read().split()
    return float(wall), int(rss)


def verbs(tool, numbers, trace, directory):
    out = os.path.join(directory, "out")
    return {
        "check": [tool, "check", *numbers, trace],
        "stats": [tool, "stats", *numbers, trace],
        "plot": [tool, "plot", "-o", out + ".svg", *numbers, trace],
        "export": [tool, "export", "-o", out + ".json", *numbers, trace],
        "export --format speedscope": [tool, "export", "--format", "speedscope", "-o", out + ".json", *numbers,
                                       trace],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--verbs", nargs="+", default=list(verbs("", [], "", "")),
                        help="which of check, stats, plot, export and 'export --format speedscope'")
    options = parser.parse_args()
    tools = {"pellmar-trace": os.path.join(options.build, "pellmar-trace")}
    if options.before:
        tools["before"] = options.before
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as directory:
        traces = []
        trace_1m = os.path.join(directory, "trace-1m")
        print("making the 1,000,000-item trace: test-pellmar " + " ".join(NUMBERS_1M), file=sys.stderr, flush=True)
        with open(trace_1m, "wb") as out:
            subprocess.run([os.path.join(options.build, "test-pellmar"), *NUMBERS_1M], stdout=out, check=True,
                           timeout=TIMEOUT_S)
        traces.append(("1,000,000 items (real run)", NUMBERS_1M, trace_1m))
        trace_10m = os.path.join(directory, "trace-10m")
        print("making the 10,000,000-item trace with write_trace", file=sys.stderr, flush=True)
        with open(trace_10m, "wb") as out:
            subprocess.run([os.path.join(options.build, "bench", "write_trace"), "1000", "1000", "10000000", "10"],
                           stdout=out, check=True, timeout=TIMEOUT_S)
        traces.append(("10,000,000 items (write_trace)", NUMBERS_10M, trace_10m))

        print("| trace | verb | " + " | ".join(f"{name}: time, peak RSS" for name in tools) + " | output |")
        print("|---|---|" + "---|" * len(tools) + "---|")
        for label, numbers, trace in traces:
            size = os.path.getsize(trace)
            for verb in options.verbs:
                cells = []
                output = ""
                for name, tool in tools.items():
                    command = verbs(tool, numbers, trace, directory)[verb]
                    samples = []
                    for run in range(options.runs):
                        print(f"  {label}: {name} {verb}, run {run + 1}/{options.runs}", file=sys.stderr, flush=True)
                        samples.append(measure(command, directory))
                    wall = statistics.median(s[0] for s in samples)
                    rss = statistics.median(s[1] for s in samples)
                    cells.append(f"{wall:.2f} s, {rss / 1024:.1f} MiB")
                    # Every build's output is removed after its runs, so that what
                    # is found here is this verb's own.
                    for suffix in (".svg", ".json"):
                        path = os.path.join(directory, "out" + suffix)
                        if not os.path.exists(path):
                            continue
                        if name == "pellmar-trace":
                            size_bytes = os.path.getsize(path)
                            output = (f"{size_bytes / 1e6:.1f} MB" if size_bytes >= 1e6
                                      else f"{size_bytes / 1e3:.0f} KB")
                        os.remove(path)
                print(f"| {label}, {size / 1e6:.0f} MB | {verb} | " + " | ".join(cells) + f" | {output} |",
                      flush=True)


if __name__ == "__main__":
    main()
