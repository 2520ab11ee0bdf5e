# SPDX-License-Identifier: MIT
"""Every run of the counter abstraction from its initial state, for small
concrete sizes, breadth first: the shortest run to each kind of bad state
(a broken conjunct of the invariant, a deadlock, a wrong end)."""
import collections
import itertools

from abstraction import EXTRA_PLACES, INVARIANT, STANDARD, all_done, conjunct, end_condition, initial_state

# Small enough to search completely, large enough for capacity + 2 items.
SEARCH_SIZES = sorted(({"P": p, "C": c, "B": b, "N": n} for p in (1, 2) for c in (1, 2) for b in (1, 2)
                       for n in range(1, b + 3)), key=lambda z: (sum(z.values()), z["P"], z["C"], z["B"], z["N"]))
DEADLOCK, END = "deadlock", "end"


def enabled(rules, state):
    """Every step from `state`: (rule, choice, next state)."""
    for rule in rules:
        if not all(rule.guard(state)):
            continue
        for k in itertools.product(*(range(state[place] + 1) for place in rule.waiting)):
            if all(rule.choice(state, k)):
                yield rule, k, {**state, **rule.update(state, k)}


def failures(state, rules):
    """The kinds of bad state that `state` is."""
    found = [name for name, _, _ in INVARIANT if not conjunct(name, state)]
    if all_done(state) and not end_condition(state):
        found.append(END)
    if not all_done(state) and not any(not rule.spurious for rule, _, _ in enabled(rules, state)):
        found.append(DEADLOCK)
    return found


class Search:
    """The reachable states of one size, with the shortest run to each."""

    def __init__(self, rules, sizes, extra_places=()):
        self.rules, self.sizes = rules, sizes
        start = initial_state(sizes)
        start.update({place: 0 for place in extra_places})
        self.names = tuple(sorted(start))
        self.parent = {self._key(start): None}
        self.first = {}          # kind -> state key, the first reached (the nearest)
        self.taken = collections.Counter()
        queue = collections.deque([start])
        while queue:
            state = queue.popleft()
            key = self._key(state)
            for kind in failures(state, rules):
                self.first.setdefault(kind, key)
            for rule, k, after in enabled(rules, state):
                self.taken[rule.name] += 1
                after_key = self._key(after)
                if after_key not in self.parent:
                    self.parent[after_key] = (key, rule.name, k)
                    queue.append(after)

    def _key(self, state):
        return tuple(state[name] for name in self.names)

    def state(self, key):
        return dict(zip(self.names, key))

    def run(self, kind):
        """The steps from the initial state to the first state of `kind`:
        (rule, choice, state after), the first entry the initial state."""
        steps, key = [], self.first[kind]
        while self.parent[key] is not None:
            before, rule, k = self.parent[key]
            steps.append((rule, k, self.state(key)))
            key = before
        steps.append((None, (), self.state(key)))
        return steps[::-1]


def search_all(rules, extra_places=()):
    """Searches every size; returns the searches and, per kind of bad state,
    the search that reaches it in the fewest steps (the smallest size first)."""
    searches = [Search(rules, sizes, extra_places) for sizes in SEARCH_SIZES]
    nearest = {}
    for search in searches:
        for kind in search.first:
            if kind not in nearest or len(search.run(kind)) < len(nearest[kind].run(kind)):
                nearest[kind] = search
    return searches, nearest


def changes(before, after):
    return " ".join(f"{name}={after[name]}" for name in after if name in before and after[name] != before[name]
                    and (name in STANDARD or name in EXTRA_PLACES))
