# SPDX-License-Identifier: MIT
"""The counter abstraction of the monitor and its workers: places, rules and
the invariant, written once for both z3 (symbolic sizes) and the bounded
search from the initial state (concrete sizes).

A state maps each place to how many threads stand there, plus the count,
the request counters and the ghost signal counters; P, C, B and N (producers,
consumers, capacity, items) sit in the same map and no rule changes them.
Conditions are plain comparisons, so they are Python booleans on integers
and z3 terms on z3 integers; `all_of`, `negate` and `implies` combine both.
model/abstraction.md describes the abstraction in words; model/names.py
lists the names of its rules and conjuncts, which the checks share.

The searches from the initial state need no z3: on concrete sizes every
condition is a Python boolean, so the module loads without it.
"""
try:
    import z3
except ImportError:
    z3 = None

SIZES = ("P", "C", "B", "N")
PLACES = ("claim", "lock", "test", "change", "signal", "unlock", "wait", "woken", "done")
HOLDING = ("test", "change", "signal", "unlock")       # places that hold monitor_mutex
IN_OPERATION = ("lock", "test", "change", "wait", "woken")   # claimed, count not yet changed
COUNTERS = ("count", "rp", "rg", "sig_ne", "sig_nf", "bc")
THREAD_PLACES = tuple(f"{role}_{place}" for role in "pc" for place in PLACES)
STANDARD = THREAD_PLACES + COUNTERS
# role: (its name in rules, its request counter, the signals it gives)
ROLES = {"p": ("producer", "rp", "sig_ne"), "c": ("consumer", "rg", "sig_nf")}


def is_term(value):
    return z3 is not None and isinstance(value, z3.ExprRef)


def all_of(conditions):
    conditions = list(conditions)
    if any(is_term(c) for c in conditions):
        return z3.And(*conditions)
    return all(conditions)


def negate(a):
    return z3.Not(a) if is_term(a) else not a


def implies(a, b):
    return z3.Implies(a, b) if is_term(a) or is_term(b) else ((not a) or b)


# Places that variants add, and the place of the correct monitor that the
# invariant counts a thread there at: a get that waits twice has a second
# test, wait and wake; a put that signals before its put stands before and
# after that signal, both before its change of the count; a put that signals
# after its unlock stands, with its signal to give, before the unlock and
# after it, where it no longer holds the monitor.
EXTRA_PLACES = {"c_test2": "c_test", "c_wait2": "c_wait", "c_woken2": "c_woken",
                "p_signal_early": "p_change", "p_signalled": "p_change",
                "p_unlock_first": "p_signal", "p_signal_late": "p_signal"}
RELEASED = ("p_signal_late",)   # extra places whose threads do not hold the monitor


def view(s):
    """The state in the correct monitor's places, and `released`: the
    threads counted at a holding place that have let the monitor go."""
    if not any(extra in s for extra in EXTRA_PLACES):
        return s
    seen = {name: value for name, value in s.items() if name not in EXTRA_PLACES}
    for extra, place in EXTRA_PLACES.items():
        if extra in s:
            seen[place] = seen[place] + s[extra]
    seen["released"] = sum(s[extra] for extra in RELEASED if extra in s)
    return seen


def holding(s):
    s = view(s)
    return sum(s[f"{role}_{place}"] for role in "pc" for place in HOLDING) - s.get("released", 0)


def in_operation(s, role):
    return sum(s[f"{role}_{place}"] for place in IN_OPERATION)


def finished(s, role):
    """Operations whose count change is made: claimed, minus those still in progress."""
    return s[ROLES[role][1]] - in_operation(s, role)


class Rule:
    """One step of one thread: enabled when every condition of `guard`
    holds; its free choices are how many threads it unblocks at each place
    of `waiting` (a signal), constrained by `choice`; `update` gives the
    places it changes."""

    def __init__(self, name, guard, update, waiting=(), choice=None, spurious=False):
        self.name = name
        self.guard = guard
        self.update = update
        self.waiting = waiting
        self.choice = choice or (lambda s, k: [])
        self.spurious = spurious


def move(s, source, target, **changes):
    """Moves one thread from `source` to `target`; other changes as deltas."""
    update = {source: s[source] - 1, target: s[target] + 1}
    for name, delta in changes.items():
        update[name] = s[name] + delta
    return update


def wake_choice(waiting_places, at_least=1):
    """POSIX's pthread_cond_signal: with waiters, it unblocks at least one
    and at most all of them; with none, nobody. `at_least` signals given
    together unblock at least that many, as far as there are waiters."""
    def choice(s, k):
        waiting = sum(s[place] for place in waiting_places)
        return ([n >= 0 for n in k] + [n <= s[place] for n, place in zip(k, waiting_places)] +
                [implies(waiting >= n, sum(k) >= n) for n in range(1, at_least + 1)])
    return choice


def signal_rule(name, source, target, signals, waiting, woken, given=1):
    """A signal step from `source` to `target`: `given` signals counted on
    `signals`, each unblocking threads at the places `waiting`, who move to
    the places `woken`."""
    def update(s, k):
        changed = move(s, source, target, **{signals: given})
        for n, asleep, awake in zip(k, waiting, woken):
            changed[asleep] = s[asleep] - n
            changed[awake] = s[awake] + n
        return changed

    return Rule(name, lambda s: [s[source] > 0], update, waiting, wake_choice(waiting, given))


def role_rules(role):
    """The rules of one role of the correct monitor."""
    name, requests, signals = ROLES[role]
    other = "c" if role == "p" else "p"
    place = {p: f"{role}_{p}" for p in PLACES}
    if role == "p":
        blocked, test_blocked, test_free, change, delta = (lambda s: s["count"] >= s["B"], "test_full",
                                                          "test_room", "put", 1)
    else:
        blocked, test_blocked, test_free, change, delta = (lambda s: s["count"] == 0, "test_empty", "test_item",
                                                          "get", -1)
    return [
        Rule(f"{name}_claim_won", lambda s: [s[place["claim"]] > 0, s[requests] < s["N"]],
             lambda s, k: move(s, place["claim"], place["lock"], **{requests: 1})),
        Rule(f"{name}_claim_lost", lambda s: [s[place["claim"]] > 0, s[requests] >= s["N"]],
             lambda s, k: move(s, place["claim"], place["done"])),
        Rule(f"{name}_lock", lambda s: [s[place["lock"]] > 0, holding(s) == 0],
             lambda s, k: move(s, place["lock"], place["test"])),
        Rule(f"{name}_{test_blocked}", lambda s: [s[place["test"]] > 0, blocked(s)],
             lambda s, k: move(s, place["test"], place["wait"])),
        Rule(f"{name}_{test_free}", lambda s: [s[place["test"]] > 0, negate(blocked(s))],
             lambda s, k: move(s, place["test"], place["change"])),
        Rule(f"{name}_{change}", lambda s: [s[place["change"]] > 0],
             lambda s, k: move(s, place["change"], place["signal"], count=delta)),
        signal_rule(f"{name}_signal", place["signal"], place["unlock"], signals, (f"{other}_wait",),
                    (f"{other}_woken",)),
        Rule(f"{name}_unlock", lambda s: [s[place["unlock"]] > 0],
             lambda s, k: move(s, place["unlock"], place["claim"])),
        Rule(f"{name}_relock", lambda s: [s[place["woken"]] > 0, holding(s) == 0],
             lambda s, k: move(s, place["woken"], place["test"])),
        Rule(f"{name}_spurious", lambda s: [s[place["wait"]] > 0],
             lambda s, k: move(s, place["wait"], place["woken"]), spurious=True),
    ]


def monitor_rules():
    return role_rules("p") + role_rules("c")


def initial_state(sizes):
    state = {name: 0 for name in STANDARD}
    state.update(sizes)
    state["p_claim"], state["c_claim"] = sizes["P"], sizes["C"]
    return state


# The invariant: (name, what it says, its conditions on a state).
def _threads(s):
    return ([s[f"{r}_{p}"] >= 0 for r in "pc" for p in PLACES] +
            [sum(s[f"p_{p}"] for p in PLACES) == s["P"], sum(s[f"c_{p}"] for p in PLACES) == s["C"]])


INVARIANT = [
    ("I1", "threads: every thread stands at exactly one place of its operation (P producers, C consumers)",
     _threads),
    ("I2", "mutex: at most one thread holds the monitor", lambda s: [holding(s) <= 1]),
    ("I3", "bounds: 0 <= count <= capacity", lambda s: [s["count"] >= 0, s["count"] <= s["B"]]),
    ("I4", "requests: 0 <= requests_to_put, requests_to_get <= items, and a thread is done only when its "
           "counter has reached the items",
     lambda s: [s["rp"] >= 0, s["rp"] <= s["N"], s["rg"] >= 0, s["rg"] <= s["N"],
                implies(s["p_done"] > 0, s["rp"] == s["N"]), implies(s["c_done"] > 0, s["rg"] == s["N"])]),
    ("I5", "items: count = puts made - gets made (a put or get is made once its thread has changed the count)",
     lambda s: [s["count"] == finished(s, "p") - finished(s, "c")]),
    ("I6", "signals: one signal on not_empty for every put made, except the one whose thread is about to give "
           "it, likewise on not_full for gets, each given before its thread's unlock, and no broadcast",
     lambda s: [s["sig_ne"] == finished(s, "p") - s["p_signal"], s["sig_nf"] == finished(s, "c") - s["c_signal"],
                s["bc"] == 0, s.get("released", 0) == 0]),
    ("I7", "no lost wake-up, producers: while a producer waits, every free place is owed to a woken producer, "
           "to a producer holding the monitor before its put, or to a consumer's signal still to come",
     lambda s: [implies(s["p_wait"] > 0, s["B"] - s["count"] <= s["p_woken"] + s["p_test"] + s["p_change"] +
                        s["c_signal"])]),
    ("I8", "no lost wake-up, consumers: while a consumer waits, every item is owed to a woken consumer, to a "
           "consumer holding the monitor before its get, or to a producer's signal still to come",
     lambda s: [implies(s["c_wait"] > 0, s["count"] <= s["c_woken"] + s["c_test"] + s["c_change"] +
                        s["p_signal"])]),
    ("I9", "the test holds until the change: a producer about to put finds count < capacity, a consumer about "
           "to get finds count > 0",
     lambda s: [implies(s["p_change"] > 0, s["count"] < s["B"]), implies(s["c_change"] > 0, s["count"] > 0)]),
]

# The discipline's conjunct: pellmar's own rule of one signal per operation,
# given after its change and before its unlock, never a broadcast. A monitor may break it and
# still be right; every other conjunct is safety, and the proofs of
# deadlock, the end and termination rest on those alone.
DISCIPLINE = ("I6",)


def is_safety(name):
    return name not in DISCIPLINE


# What a broken conjunct means, in the words of the monitor's rules.
BROKEN = {
    "I1": "a thread was lost or duplicated",
    "I2": "two threads hold the monitor",
    "I3": "the count left 0..capacity",
    "I4": "a request counter passed the items, or a thread finished early",
    "I5": "the count differs from the puts made minus the gets made",
    "I6": "a put or get without exactly one signal after it before its unlock (or a broadcast)",
    "I7": "a producer waits while a place is free and no wake-up is owed",
    "I8": "a consumer waits while an item is there and no wake-up is owed",
    "I9": "a thread changes the count without its condition holding",
}


def _conditions(name, conditions, s):
    """A conjunct's conditions on the correct monitor's places; I1 also
    asks each of a variant's own places to hold zero or more threads."""
    own = [s[place] >= 0 for place in s if place in EXTRA_PLACES or place in THREAD_PLACES] if name == "I1" else []
    return own + conditions(view(s))


def invariant(s):
    return all_of(c for name, _, conditions in INVARIANT for c in _conditions(name, conditions, s))


def safety_invariant(s):
    return all_of(c for name, _, conditions in INVARIANT if is_safety(name) for c in _conditions(name, conditions, s))


def conjunct(name, s):
    return all_of(next(_conditions(n, conditions, s) for n, _, conditions in INVARIANT if n == name))


def all_done(s):
    return all_of([s["p_done"] == s["P"], s["c_done"] == s["C"]])


def end_condition(s):
    """With every thread done: an empty buffer, every item put and taken."""
    s = view(s)
    return all_of([s["count"] == 0, s["rp"] == s["N"], s["rg"] == s["N"], finished(s, "p") == s["N"],
                   finished(s, "c") == s["N"]])


# Termination: a ranking that every step but a wake-up without a signal
# lowers, lexicographically, and that no state of the invariant takes below
# zero. Each place of a thread counts for three things: whether the thread
# has claimed and not yet changed the count (in its operation), whether it
# has a signal still to give before its next change, and a weight that each
# step within one operation lowers. A change of the count lowers the first
# component; a signal the second, however many waiters it unblocks; every
# other step the third. A wake-up without a signal raises the third, which
# is why runs with endlessly many of them are left out.
#   place: (in its operation, signal to give, weight)
RANK_PLACES = {"claim": (0, 0, 3), "lock": (1, 0, 2), "test": (1, 0, 1), "change": (1, 0, 0),
               "signal": (0, 1, 0), "unlock": (0, 0, 4), "wait": (1, 0, 0), "woken": (1, 0, 2),
               "done": (0, 0, 0),
               # a get that waits twice: its second test, wait and wake count as the first's
               "c_test2": (1, 0, 1), "c_wait2": (1, 0, 0), "c_woken2": (1, 0, 2),
               # a put that signals before its put: past its test it is bound to change the count, so
               # it counts as past the change, first with its signal to give, then to put and unlock
               "p_signal_early": (0, 1, 0), "p_signalled": (0, 0, 5),
               # a put that signals after its unlock: past its change, its signal still to give
               "p_unlock_first": (0, 1, 1), "p_signal_late": (0, 1, 0)}


def _ranked(s):
    """(thread count, in its operation, signal to give, weight) of every place in `s`."""
    for name in s:
        place = name[2:] if name in THREAD_PLACES else name
        if name in THREAD_PLACES or name in EXTRA_PLACES:
            yield (name[0], s[name]) + RANK_PLACES[place]


def _remaining_changes(s):
    made = {role: s[ROLES[role][1]] - sum(n * op for r, n, op, _, _ in _ranked(s) if r == role) for role in "pc"}
    return 2 * s["N"] - made["p"] - made["c"]


RANKING = [
    ("changes", "count changes still to make: 2 x items, less the puts and gets made",
     _remaining_changes),
    ("signals", "signals still to give before the next change of their thread",
     lambda s: sum(n * signal for _, n, _, signal, _ in _ranked(s))),
    ("steps", "steps left within each thread's operation (a waiter counts 0 until woken)",
     lambda s: sum(n * weight for _, n, _, _, weight in _ranked(s))),
]


def rank(s):
    return [measure(s) for _, _, measure in RANKING]


def decreases(before, after):
    """`after` below `before` in the lexicographic order of the ranking."""
    if not before:
        return False
    if is_term(before[0]) or is_term(after[0]):
        return z3.Or(before[0] > after[0], z3.And(before[0] == after[0], decreases(before[1:], after[1:])))
    return before[0] > after[0] or (before[0] == after[0] and decreases(before[1:], after[1:]))
