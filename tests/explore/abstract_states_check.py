#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the explorer to the counter abstraction from the other side: for
small configurations, the abstract states that the explorer reaches must be
exactly those that the abstraction reaches, as this enumerator finds them,
at the places where the explorer stops.

The enumerator is the abstraction's rules and nothing of the explorer: POSIX
condition variables (a signal wakes any number of waiters from one to all,
none when none wait; a waiter wakes without a signal at any time; a woken
waiter competes for the mutex with newcomers), breadth first from the
initial state. The explorer stops only at pthread calls, so it never stands
between the test and the signal: the states with a thread at `change`, or
at `test` with its condition true, are left out of the comparison.

A search that skips schedules (one that never backtracks far enough, or a
scheduler that never lets a newcomer overtake a woken waiter, or never wakes
one without a signal) reaches fewer states and fails here.

usage: abstract_states_check.py EXPLORE_SCHEDULES
Exit status: 0 the same states everywhere, 1 not, 2 bad command line.
"""
import subprocess
import sys
from collections import deque

PLACES = ["claim", "lock", "test", "change", "signal", "unlock", "wait", "woken", "done"]
CLAIM, LOCK, TEST, CHANGE, SIGNAL, UNLOCK, WAIT, WOKEN, DONE = range(9)
HOLDING = (TEST, CHANGE, SIGNAL, UNLOCK)

# producers consumers capacity items: small enough for a few seconds each.
CONFIGURATIONS = [(1, 1, 1, 1), (1, 1, 1, 2), (1, 1, 2, 3), (2, 1, 1, 2), (1, 2, 1, 2), (1, 1, 1, 3),
                  (2, 2, 1, 2)]
TIMEOUT_S = 300


def successors(state, capacity, items):
    """Every state one rule leads to."""
    places, count, requests, signals = state
    holding = sum(places[role][place] for role in (0, 1) for place in HOLDING)
    for role in (0, 1):
        other = 1 - role
        at = places[role]
        blocked = count == capacity if role == 0 else count == 0

        def moved(source, target, count=count, requests=requests, signals=signals, woken=0):
            new = [list(places[0]), list(places[1])]
            new[role][source] -= 1
            new[role][target] += 1
            new[other][WAIT] -= woken
            new[other][WOKEN] += woken
            return (tuple(map(tuple, new)), count, requests, signals)

        def bump(pair, by=1):
            changed = list(pair)
            changed[role] += by
            return tuple(changed)

        if at[CLAIM]:
            if requests[role] < items:
                yield moved(CLAIM, LOCK, requests=bump(requests))
            else:
                yield moved(CLAIM, DONE)
        if at[LOCK] and holding == 0:
            yield moved(LOCK, TEST)
        if at[WOKEN] and holding == 0:
            yield moved(WOKEN, TEST)
        if at[TEST]:
            yield moved(TEST, WAIT if blocked else CHANGE)
        if at[CHANGE]:
            yield moved(CHANGE, SIGNAL, count=count + (1 if role == 0 else -1))
        if at[SIGNAL]:
            waiting = places[other][WAIT]
            for woken in range(1, waiting + 1) if waiting else (0,):
                yield moved(SIGNAL, UNLOCK, signals=bump(signals), woken=woken)
        if at[UNLOCK]:
            yield moved(UNLOCK, CLAIM)
        if at[WAIT]:
            yield moved(WAIT, WOKEN)


def explorer_can_stop_at(state, capacity):
    places, count, _, _ = state
    producers, consumers = places
    return (producers[CHANGE] == 0 and consumers[CHANGE] == 0 and (producers[TEST] == 0 or count == capacity)
            and (consumers[TEST] == 0 or count == 0))


def abstract_states(producers, consumers, capacity, items):
    first = ((tuple([producers] + [0] * 8), tuple([consumers] + [0] * 8)), 0, (0, 0), (0, 0))
    seen = {first}
    queue = deque([first])
    while queue:
        for following in successors(queue.popleft(), capacity, items):
            if following not in seen:
                seen.add(following)
                queue.append(following)
    return {as_line(state) for state in seen if explorer_can_stop_at(state, capacity)}


def as_line(state):
    """The explorer's form: the nine places of each role, the count, the
    requests to put and to get, the signals on not_empty and not_full, the
    broadcasts."""
    places, count, requests, signals = state
    return ",".join(str(value) for value in (*places[0], *places[1], count, *requests, *signals, 0))


def explored_states(explorer, configuration):
    command = [explorer, "one", *map(str, configuration), "-1", "-1", "--abstract-states"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT_S, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited with {done.returncode}:\n{done.stdout}{done.stderr}")
    lines = done.stdout.splitlines()
    return lines[0], {line.split(" ", 1)[1] for line in lines[1:] if line.startswith("abstract ")}


def describe(line):
    values = [int(value) for value in line.split(",")]
    words = [f"{role}_{PLACES[place]}={values[offset + place]}" for offset, role in ((0, "p"), (9, "c"))
             for place in range(9) if values[offset + place]]
    names = ["count", "rp", "rg", "sig_ne", "sig_nf", "bc"]
    return " ".join(words + [f"{name}={value}" for name, value in zip(names, values[18:])])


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
