#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the gallery of classic monitor mistakes, docs/mistakes.md and a
step picture for each in docs/mistakes/, from the broken copies of
pellmar.cpp that the build writes (tests/explore/), each run through
pellmar-explore: the change is the difference between the copy and
pellmar.cpp, the schedule and the picture are what pellmar-explore says.
Nothing in the gallery is written by hand but the words of each entry, so
the docs test can write it again and compare.

usage: make_mistakes.py SOURCE_DIR BUILD_DIR [OUT_DIR]
(OUT_DIR: where mistakes.md and mistakes/ go; SOURCE_DIR/docs by default)
"""
import difflib
import subprocess
import sys
import time
from pathlib import Path

TIMEOUT = 120  # a bound for a hang: each entry takes well under a second
COMMAND = "python3 docs/make_mistakes.py . build/dev"

# One thread of each side, capacity 1, one item: where most mistakes show.
SMALLEST = ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"]

# Each entry: the build's variant, its title, what goes wrong, and the range
# that reaches its first failing configuration and no further.
MISTAKES = [
    ("put_waits_once", "`if` for `while`",
     "A producer that wakes does not test the count again. Another producer can fill the slot between the "
     "signal and the wake-up, or the wake-up comes without a signal at all (POSIX allows it): the woken "
     "producer adds to a full buffer.",
     ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "2"]),
    ("put_signals_not_full", "The wrong condition variable",
     "The put signals `not_full`, where producers wait, instead of `not_empty`, where consumers wait: a "
     "consumer waiting for an item is never woken by the put that brings it.",
     SMALLEST),
    ("get_drops_signal", "A dropped signal",
     "The get makes room and tells nobody: a producer waiting on a full buffer sleeps for ever.",
     SMALLEST),
    ("get_signals_on_transition", "A signal only when the buffer stops being full",
     "The get signals only on full to not full, the lost wake-up: with capacity 2, two producers can wait on "
     "a full buffer; two gets in a row signal once (the second finds the buffer no longer full), so one "
     "producer is woken and the other sleeps on with room in the buffer. The explorer names the cause at "
     "the first get that does not signal.",
     ["--producers", "1", "--consumers", "1", "--capacity", "2", "--items", "1"]),
    ("put_signals_after_unlock", "A signal after the unlock",
     "The put unlocks, then signals. Between the two another thread can take the monitor and change the "
     "count, so the signal no longer says what the put did; and a waiter woken then finds the state "
     "moved on.",
     SMALLEST),
    ("put_broadcasts", "A broadcast",
     "The put wakes every consumer for one item: all but one find the buffer empty again and wait again, "
     "work for nothing that grows with the waiters. With `while` it is only slow; with an `if` it is a get "
     "from an empty buffer.",
     SMALLEST),
    ("claim_unlocked", "An unlocked claim",
     "The claim reads and increments the request counter without its lock: two threads can read the same "
     "value, and both claim the last request.",
     SMALLEST),
    ("put_signals_twice", "A double signal",
     "The put signals twice for one item: two consumers are woken where one item came, and the count of "
     "signals no longer matches the count of items.",
     SMALLEST),
]

HEADER = """# Classic monitor mistakes

Each entry is a copy of `pellmar.cpp` with one change, as the build writes
it for the schedule explorer's tests, run through `pellmar-explore` with
`--plot`: the change, what goes wrong, the shortest schedule that shows it,
and the schedule drawn step by step (a lane per thread, a column per step,
the count above, the breaking step framed in red).

Written by `{command}` after a build; the docs test writes it again and
compares, so it shows what the explorer says today.
"""


def change_of(source, variant):
    """The lines that differ between pellmar.cpp and the variant, with a line
    of context either side."""
    lines = difflib.unified_diff(source.read_text().splitlines(), variant.read_text().splitlines(), lineterm="",
                                 n=1)
    return [line for line in lines if not line.startswith(("---", "+++", "@@"))]


def explore(explorer, variant, options, out_dir, name):
    done = subprocess.run([str(explorer), *options, "--plot", f"mistakes/{name}.svg", str(variant)],
                          cwd=out_dir, capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 1 or "failed: " not in done.stdout:
        raise SystemExit(f"make_mistakes.py: pellmar-explore did not catch {name} (status {done.returncode}):\n"
                         f"{done.stdout}{done.stderr}")
    return [line for line in done.stdout.splitlines() if not line.startswith("picture: ")]


def entry(number, name, title, words, options, change, output):
    return "\n".join([
        f"## {number}. {title}", "",
        "The change:", "", "```diff", *change, "```", "",
        words, "",
        f"`pellmar-explore {' '.join(options)} {name}.cpp`:", "",
        "```", *output, "```", "",
        f"![The shortest schedule of {name}, step by step](mistakes/{name}.svg)", "",
    ])


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    out_dir = Path(sys.argv[3]).resolve() if len(sys.argv) == 4 else source / "docs"
    explorer = build / "explore" / "pellmar-explore"
    if not explorer.exists():
        print(f"make_mistakes.py: no {explorer}: build first", file=sys.stderr)
        return 2
    (out_dir / "mistakes").mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    parts = [HEADER.format(command=COMMAND)]
    for number, (name, title, words, options) in enumerate(MISTAKES, 1):
        variant = build / "tests" / "explore" / f"{name}.cpp"
        if not variant.exists():
            print(f"make_mistakes.py: no {variant}: build first", file=sys.stderr)
            return 2
        print(f"make_mistakes.py: {name}", file=sys.stderr, flush=True)
        output = explore(explorer, variant, options, out_dir, name)
        parts.append(entry(number, name, title, words, options, change_of(source / "pellmar.cpp", variant), output))
    (out_dir / "mistakes.md").write_text("\n".join(parts))
    print(f"make_mistakes.py: {len(MISTAKES)} mistakes in {time.monotonic() - started:.1f} s, in {out_dir}",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
