#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Resident set of test-pellmar at 1 + 1 workers, one second after the
start, for runs of 1,000 to 100,000,000 items, beside the plain driver (and
an earlier build of test-pellmar, to compare with). The runs need not
finish: each is ended once it has been read.

usage: bench/resident_set.py BUILD_DIR [--before OTHER_TEST_PELLMAR]
"""
import argparse
import os
import signal
import subprocess
import time

ITEMS = [1000, 1000000, 8000000, 9000000, 100000000]
READ_AFTER_S = 1.0


def resident_kib(command):
    """VmRSS one second after the start; the peak if the run ended sooner."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    time.sleep(READ_AFTER_S)
    try:
        with open(f"/proc/{process.pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status)
        if "VmRSS" in fields:
            return int(fields["VmRSS"].split()[0]), ""
    except FileNotFoundError:
        pass
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
    _, _, usage = os.wait4(process.pid, 0)
    return usage.ru_maxrss, " (peak: ended sooner)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before", help="another test-pellmar, e.g. built from an earlier commit")
    options = parser.parse_args()
    programs = {"test-pellmar": os.path.join(options.build, "test-pellmar")}
    if options.before:
        programs["test-pellmar before"] = options.before
    programs["plain driver"] = os.path.join(options.build, "bench", "plain_driver")
    print("| items | " + " | ".join(programs) + " |")
    print("|---|" + "---|" * len(programs))
    for items in ITEMS:
        cells = []
        for program in programs.values():
            kib, note = resident_kib([program, "1", "1", "1", str(items), "1", "1"])
            cells.append(f"{kib / 1024:.1f} MiB{note}")
        print(f"| {items:,} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
