#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the explorer to the counter abstraction from the other side: for
small configurations, the abstract states that the explorer reaches must be
exactly those that the abstraction reaches, as this enumerator finds them,
at the places where the explorer stops.

The enumerator is the abstraction's rules and nothing of the explorer:
model/abstraction.py's, the ones z3 proves (POSIX condition variables: a
signal wakes any number of waiters from one to all, none when none wait; a
waiter wakes without a signal at any time; a woken waiter competes for the
mutex with newcomers), breadth first from the initial state. The explorer
stops only at pthread calls, so it never stands between the test and the
signal: the states with a thread at `change`, or at `test` with its
condition true, are left out of the comparison.

A search that skips schedules (one that never backtracks far enough, or a
scheduler that never lets a newcomer overtake a woken waiter, or never wakes
one without a signal) reaches fewer states and fails here.

usage: abstract_states_check.py EXPLORE_SCHEDULES
Exit status: 0 the same states everywhere, 1 not, 2 bad command line.
"""
import subprocess
import sys
from collections import deque
from pathlib import Path

# The model's modules, from the source tree, which holds no byte code.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "model"))
from abstraction import STANDARD, THREAD_PLACES, initial_state, monitor_rules  # noqa: E402
from bounded_runs import enabled  # noqa: E402

# producers consumers capacity items: small enough for a few seconds each.
CONFIGURATIONS = [(1, 1, 1, 1), (1, 1, 1, 2), (1, 1, 2, 3), (2, 1, 1, 2), (1, 2, 1, 2), (1, 1, 1, 3),
                  (2, 2, 1, 2)]
TIMEOUT_S = 300


def explorer_can_stop_at(state):
    """Not between a thread's test and its signal."""
    count = state["count"]
    return (state["p_change"] == 0 and state["c_change"] == 0 and (state["p_test"] == 0 or count == state["B"]) and
            (state["c_test"] == 0 or count == 0))


def abstract_states(producers, consumers, capacity, items):
    rules = monitor_rules()
    first = initial_state({"P": producers, "C": consumers, "B": capacity, "N": items})
    seen = {as_line(first): first}
    queue = deque([first])
    while queue:
        for _, _, following in enabled(rules, queue.popleft()):
            line = as_line(following)
            if line not in seen:
                seen[line] = following
                queue.append(following)
    return {line for line, state in seen.items() if explorer_can_stop_at(state)}


def as_line(state):
    """The explorer's form: the nine places of each role, the count, the
    requests to put and to get, the signals on not_empty and not_full, the
    broadcasts."""
    return ",".join(str(state[name]) for name in STANDARD)


def explored_states(explorer, configuration):
    command = [explorer, "one", *map(str, configuration), "-1", "-1", "--abstract-states"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT_S, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited with {done.returncode}:\n{done.stdout}{done.stderr}")
    lines = done.stdout.splitlines()
    return lines[0], {line.split(" ", 1)[1] for line in lines[1:] if line.startswith("abstract ")}


def describe(line):
    values = [int(value) for value in line.split(",")]
    return " ".join(f"{name}={value}" for name, value in zip(STANDARD, values) if value or name not in THREAD_PLACES)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-3], file=sys.stderr)
        return 2
    failed = False
    for configuration in CONFIGURATIONS:
        expected = abstract_states(*configuration)
        figures, found = explored_states(sys.argv[1], configuration)
        missing = sorted(expected - found)
        extra = sorted(found - expected)
        verdict = "the same" if not missing and not extra else "DIFFERENT"
        print(f"{' '.join(map(str, configuration))}: the abstraction {len(expected)} states, "
              f"the explorer {len(found)}: {verdict} ({figures})")
        for label, states in (("not reached by the explorer", missing), ("not in the abstraction", extra)):
            for line in states[:5]:
                print(f"  {label}: {describe(line)}")
        failed = failed or bool(missing or extra)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
