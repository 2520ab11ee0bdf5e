# SPDX-License-Identifier: MIT
"""Variants of the monitor, each one change of pellmar.cpp, as changes to
the rules of the counter abstraction: broken ones, and correct monitors
that depart from pellmar's discipline."""
from abstraction import Rule, holding, implies, monitor_rules, move, negate, role_rules, signal_rule


def replace(rules, *replacements):
    by_name = {rule.name: rule for rule in replacements}
    return [by_name.pop(rule.name, rule) for rule in rules] + list(by_name.values())


def relock_without_test(role):
    """`if` for `while`: the woken waiter goes on to the change untested."""
    name = "producer" if role == "p" else "consumer"
    return Rule(f"{name}_relock", lambda s: [s[f"{role}_woken"] > 0, holding(s) == 0],
                lambda s, k: move(s, f"{role}_woken", f"{role}_change"))


def put_waits_once():
    return replace(monitor_rules(), relock_without_test("p"))


def get_waits_once():
    return replace(monitor_rules(), relock_without_test("c"))


def put_signals_not_full():
    return replace(monitor_rules(), signal_rule("producer_signal", "p_signal", "p_unlock", "sig_nf", ("p_wait",),
                                                ("p_woken",)))


def get_drops_signal():
    return replace(monitor_rules(), Rule("consumer_signal", lambda s: [s["c_signal"] > 0],
                                         lambda s, k: move(s, "c_signal", "c_unlock")))


def get_signals_only_when(condition):
    """`if (condition) signal` after the get: consumer_signal where it
    holds, consumer_skips_signal where it does not."""
    signalling = signal_rule("consumer_signal", "c_signal", "c_unlock", "sig_nf", ("p_wait",), ("p_woken",))
    when = Rule("consumer_signal", lambda s: signalling.guard(s) + [condition(s)], signalling.update,
                signalling.waiting, signalling.choice)
    silent = Rule("consumer_skips_signal", lambda s: [s["c_signal"] > 0, negate(condition(s))],
                  lambda s, k: move(s, "c_signal", "c_unlock"))
    return replace(monitor_rules(), when, silent)


def get_signals_on_transition():
    """`if (count == buffer_size_save - 1) signal`: only a get that leaves
    the buffer one short of full signals."""
    return get_signals_only_when(lambda s: s["count"] == s["B"] - 1)


def get_signals_when_waiting():
    """`if (producers_waiting > 0) signal`, where the producers count
    themselves around their wait: those blocked, and those woken and not yet
    holding the monitor again."""
    return get_signals_only_when(lambda s: s["p_wait"] + s["p_woken"] > 0)


def put_broadcasts():
    """pthread_cond_broadcast for the put's signal: every waiting consumer
    unblocked, counted as a broadcast."""
    def update(s, k):
        changed = move(s, "p_signal", "p_unlock", bc=1)
        changed.update(c_wait=s["c_wait"] - s["c_wait"], c_woken=s["c_woken"] + s["c_wait"])
        return changed

    return replace(monitor_rules(), Rule("producer_signal", lambda s: [s["p_signal"] > 0], update))


def put_busy_waits():
    """`while (count >= buffer_size_save) { unlock; lock; }`: a producer that
    finds the buffer full lets the monitor go and takes it again, with no
    wait."""
    return replace(monitor_rules(), Rule("producer_test_full", lambda s: [s["p_test"] > 0, s["count"] >= s["B"]],
                                         lambda s, k: move(s, "p_test", "p_lock")))


def put_signals_twice():
    return replace(monitor_rules(), signal_rule("producer_signal", "p_signal", "p_unlock", "sig_ne", ("c_wait",),
                                                ("c_woken",), given=2))


def put_signals_before_put():
    """The signal given after the test and before ++count and the buffer
    action, from the places p_signal_early (before it) and p_signalled
    (after it, before the put)."""
    return replace(monitor_rules(),
                   Rule("producer_test_room", lambda s: [s["p_test"] > 0, s["count"] != s["B"]],
                        lambda s, k: move(s, "p_test", "p_signal_early")),
                   signal_rule("producer_signal", "p_signal_early", "p_signalled", "sig_ne", ("c_wait",),
                               ("c_woken",)),
                   Rule("producer_put", lambda s: [s["p_signalled"] > 0],
                        lambda s, k: move(s, "p_signalled", "p_unlock", count=1)))


def put_signals_after_unlock():
    """The unlock before the signal: after its put a producer stands at
    p_unlock_first, holding the monitor, then at p_signal_late, without it."""
    return replace(monitor_rules(),
                   Rule("producer_put", lambda s: [s["p_change"] > 0],
                        lambda s, k: move(s, "p_change", "p_unlock_first", count=1)),
                   Rule("producer_unlock", lambda s: [s["p_unlock_first"] > 0],
                        lambda s, k: move(s, "p_unlock_first", "p_signal_late")),
                   signal_rule("producer_signal", "p_signal_late", "p_claim", "sig_ne", ("c_wait",), ("c_woken",)))


def get_waits_twice():
    """`if (count == 0) wait; if (count == 0) wait;`: after its second wait
    a consumer goes on to the get untested. Its second test, wait and wake
    are the places c_test2, c_wait2, c_woken2."""
    return replace(
        role_rules("p"),
        signal_rule("producer_signal", "p_signal", "p_unlock", "sig_ne", ("c_wait", "c_wait2"),
                    ("c_woken", "c_woken2"))) + replace(
        role_rules("c"),
        Rule("consumer_relock", lambda s: [s["c_woken"] > 0, holding(s) == 0],
             lambda s, k: move(s, "c_woken", "c_test2")),
        Rule("consumer_test2_empty", lambda s: [s["c_test2"] > 0, s["count"] == 0],
             lambda s, k: move(s, "c_test2", "c_wait2")),
        Rule("consumer_test2_item", lambda s: [s["c_test2"] > 0, s["count"] != 0],
             lambda s, k: move(s, "c_test2", "c_change")),
        Rule("consumer_relock2", lambda s: [s["c_woken2"] > 0, holding(s) == 0],
             lambda s, k: move(s, "c_woken2", "c_change")),
        Rule("consumer_spurious2", lambda s: [s["c_wait2"] > 0],
             lambda s, k: move(s, "c_wait2", "c_woken2"), spurious=True))


# The invariant's I8 counts a producer's signal still to come as owed to a
# waiting consumer. A producer that has signalled before its put has given
# that signal already: the item it is about to put is owed to a consumer it
# woke, so until the put, one more item than the count is owed.
SIGNALLED_BEFORE_PUT = (
    "I8 before the put", "while a consumer waits, every item, and the one a producer that has signalled is about "
    "to put, is owed to a woken consumer or to a consumer holding the monitor before its get",
    lambda s: [implies(s["c_wait"] > 0, s["count"] + s["p_signalled"] <= s["c_woken"] + s["c_test"] + s["c_change"])])


def unused(*places):
    """A variant's own conjunct: none of its threads stands at `places`,
    places of the shipped monitor that its rules never reach."""
    return ("its own places", f"no thread stands at {' or '.join(places)}, which its rules never reach",
            lambda s: [s[place] == 0 for place in places])


# name: (what changes in pellmar.cpp, the rules, the places it adds, safety
# conjuncts about those places). Which are wrong and which only depart from
# the discipline is the proof's to say.
VARIANTS = {
    "put_waits_once": ("`if` instead of `while` around the put's wait", put_waits_once, (), ()),
    "get_waits_once": ("`if` instead of `while` around the get's wait", get_waits_once, (), ()),
    "put_signals_not_full": ("the put signals not_full instead of not_empty", put_signals_not_full, (), ()),
    "get_drops_signal": ("no signal after a get", get_drops_signal, (), ()),
    "get_signals_on_transition": ("a get signals not_full only when the count goes from full to not full",
                                  get_signals_on_transition, (), ()),
    "put_signals_twice": ("a put signals not_empty twice", put_signals_twice, (), ()),
    "put_signals_before_put": ("a put signals not_empty before ++count and the buffer action",
                               put_signals_before_put, ("p_signal_early", "p_signalled"),
                               (SIGNALLED_BEFORE_PUT, unused("p_change", "p_signal"))),
    "put_signals_after_unlock": ("a put signals not_empty after its unlock", put_signals_after_unlock,
                                 ("p_unlock_first", "p_signal_late"), (unused("p_signal", "p_unlock"),)),
    "get_waits_twice": ("a get waits at most twice, then takes an item untested", get_waits_twice,
                        ("c_test2", "c_wait2", "c_woken2"), ()),
    "put_busy_waits": ("a put that finds the buffer full unlocks and locks again, with no wait", put_busy_waits, (), ()),
    "put_broadcasts": ("a put broadcasts on not_empty", put_broadcasts, (), ()),
    "get_signals_when_waiting": ("a get signals not_full only when a producer is counted as waiting",
                                 get_signals_when_waiting, (), ()),
}
