# SPDX-License-Identifier: MIT
"""Every run of the counter abstraction from its initial state, for small
concrete sizes, breadth first: the shortest run to each kind of bad state
(a broken conjunct of the invariant, a deadlock, a wrong end), and a run
that never ends without wake-ups without a signal (a loop of other steps)."""
import collections
import itertools

from abstraction import EXTRA_PLACES, INVARIANT, STANDARD, all_done, conjunct, end_condition, initial_state

# Small enough to search completely, large enough for capacity + 2 items.
SEARCH_SIZES = sorted(({"P": p, "C": c, "B": b, "N": n} for p in (1, 2) for c in (1, 2) for b in (1, 2)
                       for n in range(1, b + 3)), key=lambda z: (sum(z.values()), z["P"], z["C"], z["B"], z["N"]))
DEADLOCK, END, LOOP = "deadlock", "end", "loop"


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
        self.steps = {}          # state key -> [(rule, choice, next key)], wake-ups without a signal left out
        queue = collections.deque([start])
        while queue:
            state = queue.popleft()
            key = self._key(state)
            for kind in failures(state, rules):
                self.first.setdefault(kind, key)
            self.steps[key] = []
            for rule, k, after in enabled(rules, state):
                self.taken[rule.name] += 1
                after_key = self._key(after)
                if not rule.spurious:
                    self.steps[key].append((rule.name, k, after_key))
                if after_key not in self.parent:
                    self.parent[after_key] = (key, rule.name, k)
                    queue.append(after)
        self.loop = self._find_loop()

    def _find_loop(self):
        """The steps of a loop, from the nearest state on one back to it, of
        steps other than wake-ups without a signal; None when there is none."""
        cyclic = strongly_connected_on_loops(self.steps)
        looping = [key for key in self.parent if key in cyclic]   # breadth-first order: the nearest first
        if not looping:
            return None
        key = looping[0]
        self.first[LOOP] = key
        back = {key: None}
        queue = collections.deque([key])
        while queue:
            at = queue.popleft()
            for rule, k, after in self.steps[at]:
                if after == key:
                    steps = [(rule, k, self.state(after))]
                    while back[at] is not None:
                        before, step_rule, step_k = back[at]
                        steps.append((step_rule, step_k, self.state(at)))
                        at = before
                    return steps[::-1]
                if after not in back:
                    back[after] = (at, rule, k)
                    queue.append(after)
        raise AssertionError("a state on a loop with no way back to it")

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


def strongly_connected_on_loops(steps):
    """The states that lie on a loop of `steps` (Tarjan's algorithm, without
    recursion: a search of thousands of states would pass Python's limit)."""
    index, low, on_stack, stack, cyclic = {}, {}, set(), [], set()
    for root in steps:
        if root in index:
            continue
        work = [(root, iter(steps[root]))]
        index[root] = low[root] = len(index)
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for _, _, after in successors:
                if after not in index:
                    index[after] = low[after] = len(index)
                    stack.append(after)
                    on_stack.add(after)
                    work.append((after, iter(steps[after])))
                    advanced = True
                    break
                if after in on_stack:
                    low[node] = min(low[node], index[after])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or any(after == node for _, _, after in steps[node]):
                    cyclic.update(component)
    return cyclic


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
