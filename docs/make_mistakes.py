#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the gallery of classic monitor mistakes, docs/mistakes.md and a
step picture for each in docs/mistakes/, from copies of pellmar.cpp with
one change each, run through pellmar-explore: the broken copies that the
build writes (tests/explore/), and copies this script writes itself into a
temporary directory. The change is the difference between the copy and
pellmar.cpp, the verdict, the schedule and the picture are what
pellmar-explore says. Nothing in the gallery is written by hand but the words
of each entry, so the docs test can write it again and compare.

Two sections: the mistakes, which pellmar-explore fails (exit 1), and the
monitors that work but depart from pellmar's discipline, which it proves
(exit 0) and names the departure; their pictures are drawn with
--discipline, which makes the departure a failure.

usage: make_mistakes.py SOURCE_DIR BUILD_DIR [OUT_DIR]
(OUT_DIR: where mistakes.md and mistakes/ go; SOURCE_DIR/docs by default)
"""
import difflib
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TIMEOUT = 900  # a bound for a hang: each run takes under a minute alone, minutes on two busy processors
COMMAND = "python3 docs/make_mistakes.py . build/dev"


def explored(producers, consumers, capacity, items):
    return ["--producers", str(producers), "--consumers", str(consumers), "--capacity", str(capacity),
            "--items", str(items)]


# One thread of each side, capacity 1, one item: where most departures show.
SMALLEST = explored(1, 1, 1, 1)
# Where a monitor that works is proved: a waiting consumer can be woken
# while another is in its get, with two items through a buffer of two.
PROVED = explored(1, 2, 2, 2)

PUT_END = ("    simulate_put(producer_id);\n    pthread_cond_signal(&not_empty);\n"
           "    pthread_mutex_unlock(&monitor_mutex);")
GET_END = ("    simulate_get(consumer_id);\n    pthread_cond_signal(&not_full);\n"
           "    pthread_mutex_unlock(&monitor_mutex);")
GET_WAIT = "    while (count == 0) {\n        pthread_cond_wait(&not_empty, &monitor_mutex);\n    }"

# The copies the script writes: pellmar.cpp with each FIND replaced by its
# REPLACE (each FIND must be there once, or the script stops).
EDITS = {
    "put_signals_on_transition": [
        (PUT_END, "    simulate_put(producer_id);\n    if (count == 1) {\n        pthread_cond_signal(&not_empty);\n"
                  "    }\n    pthread_mutex_unlock(&monitor_mutex);")],
    "get_lowers_count_after_unlock": [("    --count;\n" + GET_END, GET_END + "\n    --count;")],
    "put_action_unlocked": [
        ("    ++count;\n    simulate_put(producer_id);",
         "    pthread_mutex_unlock(&monitor_mutex);\n    ++count;\n    simulate_put(producer_id);\n"
         "    pthread_mutex_lock(&monitor_mutex);")],
    "get_gives_up": [
        (GET_WAIT, "    for (int tries = 0; count == 0; ++tries) {\n        if (tries == 4) {\n"
                   "            pthread_mutex_unlock(&monitor_mutex);\n            return;\n        }\n"
                   "        pthread_cond_wait(&not_empty, &monitor_mutex);\n    }")],
    "get_spins": [
        (GET_WAIT, "    while (count == 0) {\n        pthread_mutex_unlock(&monitor_mutex);\n"
                   "        pthread_mutex_lock(&monitor_mutex);\n    }")],
    "signals_when_waiting": [
        ("pthread_cond_t not_empty;       // consumers wait here while count == 0",
         "pthread_cond_t not_empty;       // consumers wait here while count == 0\n"
         "int32_t producers_waiting;\nint32_t consumers_waiting;"),
        ("        pthread_cond_wait(&not_full, &monitor_mutex);",
         "        ++producers_waiting;\n        pthread_cond_wait(&not_full, &monitor_mutex);\n"
         "        --producers_waiting;"),
        ("        pthread_cond_wait(&not_empty, &monitor_mutex);",
         "        ++consumers_waiting;\n        pthread_cond_wait(&not_empty, &monitor_mutex);\n"
         "        --consumers_waiting;"),
        (PUT_END, "    simulate_put(producer_id);\n    if (consumers_waiting > 0) {\n"
                  "        pthread_cond_signal(&not_empty);\n    }\n    pthread_mutex_unlock(&monitor_mutex);"),
        (GET_END, "    simulate_get(consumer_id);\n    if (producers_waiting > 0) {\n"
                  "        pthread_cond_signal(&not_full);\n    }\n    pthread_mutex_unlock(&monitor_mutex);")],
}

# Each mistake: its copy, its title, what goes wrong, and the range that
# reaches its first failing configuration and no further.
MISTAKES = [
    ("put_waits_once", "`if` for `while`",
     "A producer that wakes does not test the count again. A wake-up can come without a signal (POSIX "
     "allows it), or another producer can fill the slot between the signal and the wake-up: the woken "
     "producer adds to a full buffer. The explorer's shortest schedule is the first: one producer, its "
     "second put woken without a signal, and the count goes to 2 in a buffer of capacity 1.",
     explored(1, 1, 1, 2)),
    ("put_signals_not_full", "The wrong condition variable",
     "The put signals `not_full`, where producers wait, instead of `not_empty`, where consumers wait: the "
     "consumer waiting for the item is never woken by the put that brings it. The producer finishes, and the "
     "consumer sleeps for ever beside a full buffer: a deadlock, with nobody left to wake it.",
     SMALLEST),
    ("get_drops_signal", "A dropped signal",
     "The get makes room and tells nobody. With two items through a buffer of one, the producer waits on "
     "the full buffer for its second put; the consumer takes the first item, signals nobody, and comes back "
     "for the second: both wait, the buffer empty, every thread blocked.",
     explored(1, 1, 1, 2)),
    ("get_signals_on_transition", "A signal only when the buffer stops being full",
     "The get signals only on full to not full: the lost wake-up. Two producers wait on a full buffer of "
     "two; two gets in a row signal once (the second finds the buffer no longer full), so one producer is "
     "woken and the other sleeps on with room in the buffer. It takes two producers, a buffer of two and four "
     "items: producer 0 makes its last put and finishes, and producer 1 is left waiting on `not_full` with "
     "the consumer waiting on `not_empty` beside an empty buffer, nobody left to wake them.",
     explored(2, 1, 2, 4)),
    ("put_signals_on_transition", "A signal only when the buffer stops being empty",
     "The textbook lost wake-up, on the put's side: the put signals `not_empty` only on 0 to 1. Two "
     "consumers wait on an empty buffer of two; the first put signals and wakes one, the second put, made "
     "before the woken consumer takes its item, raises the count to 2 and signals nobody. The woken "
     "consumer takes one item and finishes; the other waits on "
     "with an item in the buffer, and nobody is left to wake it.",
     explored(1, 2, 2, 2)),
    ("claim_unlocked", "An unlocked claim",
     "The claim reads and increments the request counter without its lock. It takes two threads of one "
     "side: consumer 1 reads the counter that consumer 0 has just written, with nothing between them to "
     "order the two, a data race (the explorer sees the monitor's loads and stores). Two consumers can read "
     "the same value, and both claim the last request.",
     explored(1, 2, 1, 1)),
    ("get_lowers_count_after_unlock", "The count changed after the unlock",
     "The get lowers the count after it has released the monitor, so no lock orders that write with "
     "the next thread's read: the producer takes the monitor for its second put and reads the count that the "
     "consumer wrote after its unlock, a data race on the count. Every step of the get is there, and the "
     "lock is taken and released where it should be; only the one line has moved.",
     explored(1, 1, 1, 2)),
    ("put_action_unlocked", "A buffer action without the lock",
     "The put lets the monitor go for its buffer action and takes it back to signal: the count and the "
     "buffer change while another thread may hold the monitor.",
     explored(1, 1, 1, 1)),
    ("get_gives_up", "A get that gives up",
     "The get waits at most four times and then returns as if it had taken an item: a consumer woken four "
     "times without a signal (POSIX allows each) returns from its get without taking one, and an item is "
     "lost.",
     SMALLEST),
    ("get_spins", "A wait by spinning on the lock",
     "The get waits for an item by letting the lock go and taking it again, with no condition variable. "
     "It ends only if the producer gets to run while the consumer spins, and nothing in the monitor makes "
     "it: the consumer can go round its loop for ever, taking and releasing the lock, while the producer, "
     "which would let it go on, never runs. A busy wait, which burns a processor even when it ends.",
     SMALLEST),
]

# Each monitor that works but departs: its copy, its title, what it does and
# why pellmar keeps its discipline all the same.
DEPARTURES = [
    ("put_broadcasts", "A broadcast",
     "The put wakes every consumer for one item. With the `while` around each wait, all but one find the "
     "buffer empty again and wait again: correct, and proved so for every schedule of the configurations "
     "below. pellmar signals once because one item lets one consumer on; a broadcast wakes the rest for "
     "nothing, and each of them takes the monitor only to give it up again, work that grows with the number "
     "of waiters."),
    ("put_signals_after_unlock", "A signal after the unlock",
     "The put unlocks, then signals. A consumer woken then still tests the count under the monitor, so "
     "nothing goes wrong: proved for every schedule of the configurations below. pellmar signals before its "
     "unlock all the same: POSIX asks for the mutex to be held by the signalling thread where predictable "
     "scheduling is wanted, and helgrind reports a signal while no thread holds the associated mutex as an "
     "error (\"pthread_cond_{signal,broadcast}: dubious: associated lock is not held by any thread\"), "
     "where the suite's helgrind runs must show none."),
    ("put_signals_twice", "A double signal",
     "The put signals twice for one item: two consumers can be woken where one item came. The second finds "
     "the buffer empty, unless another item came, and waits again, so the monitor works: proved for every "
     "schedule of the configurations below. pellmar keeps to one signal per put or get: the second one is a "
     "wake-up for nothing."),
    ("put_signals_before_buffer_action", "A signal before the buffer action",
     "The put signals after raising the count but before its buffer action, `simulate_put`. The woken "
     "consumer cannot take the monitor before the put releases it, and by then the item is there: it works, "
     "proved for every schedule of the configurations below. pellmar signals after the buffer action, so "
     "that each signal follows the change it announces and every operation has one shape (the change, the "
     "buffer action, the signal, the unlock), the one the project's own checks hold `pellmar.cpp` to with "
     "`--discipline`."),
    ("signals_when_waiting", "A signal only when someone waits",
     "The put and the get count the threads of the other side that wait, and signal only when that count is "
     "above 0. The counts are kept under the monitor around each wait, so no waiter is missed: it works, "
     "proved for every schedule of the configurations below. pellmar signals on every put and get instead: "
     "two counters kept right on every path of a wait are more to get wrong than a signal that nobody waits "
     "for."),
]

HEADER = """# Classic monitor mistakes

Each entry is a copy of `pellmar.cpp` with one change, run through
`pellmar-explore`: the copies that the build writes for the schedule
explorer's tests, and copies that `make_mistakes.py` writes itself. For each:
the change, what it does, what `pellmar-explore` says (the seconds each
configuration took left out), and the shortest schedule drawn step by step
with `--plot` (a lane per thread, a column per step, the count above, the
marked step framed in red under the finding's words).

The first section holds the mistakes: monitors that are wrong, which
`pellmar-explore` fails with exit status 1, each with its consequence (a count
out of range, a deadlock, a data race, a buffer action without the lock, an
item lost, a busy wait). The second
holds monitors that work but are not written pellmar's way: `pellmar-explore`
proves them (exit status 0) and names where they depart from pellmar's
discipline (a signal per put or get, after its buffer action and before its
unlock; never a broadcast). `--plot` draws only a failure, so their pictures
are drawn with `--discipline --plot`, which makes the departure one.

Written by `{command}` after a build; the docs test writes it again and
compares, so it shows what the explorer says today.
"""


def change_of(source, variant):
    """The lines that differ between pellmar.cpp and the variant, with a line
    of context either side, and " ..." where lines in between are skipped."""
    lines = difflib.unified_diff(source.read_text().splitlines(), variant.read_text().splitlines(), lineterm="",
                                 n=1)
    hunks = [line for line in lines if not line.startswith(("---", "+++"))][1:]  # from the first hunk's lines
    return [" ..." if line.startswith("@@") else line for line in hunks]


def run(explorer, variant, options, out_dir):
    # Run beside the copy, so that its steps name it as the command line
    # shown does; the picture is written where the gallery is.
    options = [str(Path(out_dir) / option) if option.startswith("mistakes/") else option for option in options]
    variant = Path(variant)
    done = subprocess.run([str(explorer), *options, variant.name], cwd=variant.parent, capture_output=True,
                          text=True, timeout=TIMEOUT)
    # The seconds differ from run to run; the schedules and states do not.
    # The sandbox's line is about the machine, not the monitor.
    lines = [re.sub(r", \d+\.\d s,", ",", line) for line in done.stdout.splitlines()]
    # The lesson points into this very document.
    lines = [re.sub(r"in the gallery: \S*mistakes\.md#", "in the gallery: mistakes.md#", line) for line in lines]
    return done, [line for line in lines if not line.startswith(("picture: ", "sandbox: "))]


def caught(explorer, variant, options, out_dir, name):
    done, output = run(explorer, variant, [*options, "--plot", f"mistakes/{name}.svg"], out_dir)
    if done.returncode != 1 or "failed: " not in done.stdout:
        raise SystemExit(f"make_mistakes.py: pellmar-explore did not catch {name} (status {done.returncode}):\n"
                         f"{done.stdout}{done.stderr}")
    return output


def departs(explorer, variant, out_dir, name):
    done, output = run(explorer, variant, PROVED, out_dir)
    if done.returncode != 0 or "works, but departs from pellmar's discipline" not in done.stdout:
        raise SystemExit(f"make_mistakes.py: pellmar-explore did not prove {name} with its departure named "
                         f"(status {done.returncode}):\n{done.stdout}{done.stderr}")
    drawn, _ = run(explorer, variant, ["--discipline", *SMALLEST, "--plot", f"mistakes/{name}.svg"], out_dir)
    if drawn.returncode != 1:
        raise SystemExit(f"make_mistakes.py: pellmar-explore --discipline did not fail {name} "
                         f"(status {drawn.returncode}):\n{drawn.stdout}{drawn.stderr}")
    return output


def written(source, build, scratch, name):
    """The copy of pellmar.cpp named NAME: the build's, or one written here."""
    if name not in EDITS:
        return build / "tests" / "explore" / f"{name}.cpp"
    text = (source / "pellmar.cpp").read_text()
    for find, replace in EDITS[name]:
        if text.count(find) != 1:
            raise SystemExit(f"make_mistakes.py: {name}: pellmar.cpp no longer holds once:\n{find}")
        text = text.replace(find, replace)
    copy = scratch / f"{name}.cpp"
    copy.write_text(text)
    return copy


def entry(number, name, title, words, command, change, output, picture):
    return "\n".join([
        f"### {number}. {title}", "",
        "The change:", "", "```diff", *change, "```", "",
        words, "",
        f"`{command}`:", "",
        "```", *output, "```", "",
        *([picture] if picture else []), f"![The schedule of {name}, step by step](mistakes/{name}.svg)", "",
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
    for stale in (out_dir / "mistakes").glob("*.svg"):
        stale.unlink()
    started = time.monotonic()
    pellmar = source / "pellmar.cpp"
    parts = [HEADER.format(command=COMMAND), "## Mistakes", ""]
    with tempfile.TemporaryDirectory(prefix="make_mistakes.") as scratch:
        for number, (name, title, words, options) in enumerate(MISTAKES, 1):
            variant = written(source, build, Path(scratch), name)
            if not variant.exists():
                print(f"make_mistakes.py: no {variant}: build first", file=sys.stderr)
                return 2
            print(f"make_mistakes.py: {name}", file=sys.stderr, flush=True)
            output = caught(explorer, variant, options, out_dir, name)
            parts.append(entry(number, name, title, words, f"pellmar-explore {' '.join(options)} {name}.cpp",
                               change_of(pellmar, variant), output, ""))
        parts += ["## Works, but not pellmar's way", ""]
        for number, (name, title, words) in enumerate(DEPARTURES, len(MISTAKES) + 1):
            variant = written(source, build, Path(scratch), name)
            if not variant.exists():
                print(f"make_mistakes.py: no {variant}: build first", file=sys.stderr)
                return 2
            print(f"make_mistakes.py: {name}", file=sys.stderr, flush=True)
            output = departs(explorer, variant, out_dir, name)
            picture = (f"Drawn by `pellmar-explore --discipline {' '.join(SMALLEST)} --plot {name}.svg {name}.cpp`, "
                       "where the departure is a failure:\n")
            parts.append(entry(number, name, title, words, f"pellmar-explore {' '.join(PROVED)} {name}.cpp",
                               change_of(pellmar, variant), output, picture))
    (out_dir / "mistakes.md").write_text("\n".join(parts))
    print(f"make_mistakes.py: {len(MISTAKES)} mistakes and {len(DEPARTURES)} monitors that depart, in "
          f"{time.monotonic() - started:.1f} s, in {out_dir}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
