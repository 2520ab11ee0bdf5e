# SPDX-License-Identifier: MIT
"""The names that the proof, the model check and the schedule explorer
share, written once: the rules of the counter abstraction, the conjuncts of
its invariant, and the variants of the monitor with the checks that try
each.

Each check keeps its own spelling of them, and tests/model/names_check.py
holds every one to this list: the explorer's engine (as `explore_schedules
names` prints it, and the broken copies the build writes), the z3 model
(abstraction.py, variants.py, abstraction.md), the SPIN model (pellmar.pml
and prove.py) and the invariants at the head of pellmar.cpp. A name added,
dropped or renamed in any one of them fails that test.
"""
import collections

# The rules of the correct monitor, in the order the explorer counts them.
RULES = (
    "producer_claim_won", "producer_claim_lost", "producer_lock", "producer_test_full", "producer_test_room",
    "producer_put", "producer_signal", "producer_unlock", "producer_relock", "producer_spurious",
    "consumer_claim_won", "consumer_claim_lost", "consumer_lock", "consumer_test_empty", "consumer_test_item",
    "consumer_get", "consumer_signal", "consumer_unlock", "consumer_relock", "consumer_spurious",
)

# Rules that only variants have, in z3's model of them: a get that signals
# only sometimes, and a get's second test, wait and wake-up.
VARIANT_RULES = ("consumer_skips_signal", "consumer_test2_empty", "consumer_test2_item", "consumer_relock2",
                 "consumer_spurious2")

# The conjuncts of the invariant: (name, title).
CONJUNCTS = (
    ("I1", "threads"),
    ("I2", "mutex"),
    ("I3", "bounds"),
    ("I4", "requests"),
    ("I5", "items"),
    ("I6", "signals"),
    ("I7", "no lost wake-up, producers"),
    ("I8", "no lost wake-up, consumers"),
    ("I9", "the test holds until the change"),
)
# What the explorer checks beside them: the end of a run.
END = ("End", "end")
# Those the SPIN model asserts in every state: it has no counter
# abstraction, so the conjuncts about its places are left to the proof.
SPIN_CONJUNCTS = ("I3", "I6", "I7", "I8")

# A variant of pellmar.cpp, one change each, and the checks that try it:
# z3 (model/variants.py), SPIN (its number in model/pellmar.pml), the
# schedule explorer (a broken copy of pellmar.cpp that the build writes).
Variant = collections.namedtuple("Variant", "z3 spin explorer")
VARIANTS = {
    "put_waits_once": Variant(True, None, True),
    "get_waits_once": Variant(True, None, True),
    "waits_once": Variant(False, 1, False),               # `if` for `while` around both waits
    "one_condition_variable": Variant(False, 2, False),   # producers and consumers wait on one
    "put_drops_signal": Variant(False, 3, False),
    "claim_unlocked": Variant(False, 4, True),
    "put_signals_twice": Variant(True, 5, True),
    "get_signals_on_transition": Variant(True, 6, True),
    "put_signals_before_put": Variant(True, 7, False),    # before ++count
    "get_drops_signal": Variant(True, 8, True),
    "put_signals_not_full": Variant(True, 9, True),
    "get_waits_twice": Variant(True, 10, True),
    "put_busy_waits": Variant(True, None, False),
    "put_broadcasts": Variant(True, None, True),
    "put_signals_after_unlock": Variant(True, None, True),
    "put_signals_before_buffer_action": Variant(False, None, True),   # after ++count, before simulate_put
    "get_signals_when_waiting": Variant(True, None, False),
}


def variants_of(check):
    """The variants that `check` ("z3", "spin" or "explorer") tries."""
    return {name for name, variant in VARIANTS.items() if getattr(variant, check) not in (False, None)}
