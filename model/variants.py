# SPDX-License-Identifier: MIT
"""Broken variants of the monitor, each one change of pellmar.cpp, as
changes to the rules of the counter abstraction."""
from abstraction import Rule, holding, monitor_rules, move, role_rules, signal_rule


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


def get_signals_on_transition():
    """`if (count == buffer_size_save - 1) signal`: only a get that leaves
    the buffer one short of full signals."""
    signalling = signal_rule("consumer_signal", "c_signal", "c_unlock", "sig_nf", ("p_wait",), ("p_woken",))
    on_transition = Rule("consumer_signal", lambda s: signalling.guard(s) + [s["count"] == s["B"] - 1],
                         signalling.update, signalling.waiting, signalling.choice)
    silent = Rule("consumer_skips_signal", lambda s: [s["c_signal"] > 0, s["count"] != s["B"] - 1],
                  lambda s, k: move(s, "c_signal", "c_unlock"))
    return replace(monitor_rules(), on_transition, silent)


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


# name: (what changes in pellmar.cpp, the rules, the places it adds)
VARIANTS = {
    "put_waits_once": ("`if` instead of `while` around the put's wait", put_waits_once, ()),
    "get_waits_once": ("`if` instead of `while` around the get's wait", get_waits_once, ()),
    "put_signals_not_full": ("the put signals not_full instead of not_empty", put_signals_not_full, ()),
    "get_drops_signal": ("no signal after a get", get_drops_signal, ()),
    "get_signals_on_transition": ("a get signals not_full only when the count goes from full to not full",
                                  get_signals_on_transition, ()),
    "put_signals_twice": ("a put signals not_empty twice", put_signals_twice, ()),
    "put_signals_before_put": ("a put signals not_empty before ++count and the buffer action",
                               put_signals_before_put, ("p_signal_early", "p_signalled")),
    "get_waits_twice": ("a get waits at most twice, then takes an item untested", get_waits_twice,
                        ("c_test2", "c_wait2", "c_woken2")),
}
