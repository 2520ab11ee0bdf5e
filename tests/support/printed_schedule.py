# SPDX-License-Identifier: MIT
"""The steps of a schedule as pellmar-explore prints them: the number, the
step's words, where in the user's code it was made (the file, line and
function, or the function alone), and its mark (the step that breaks the
rule, a cause of it, or a departure).

    12. producer 0 signals not_full, nobody waiting   my_monitor.c:41 (simulate_put_with_synch)   <- cause"""
import re
from typing import NamedTuple, Optional

STEP = re.compile(r"^ *(\d+)\. (.*?)(?: {3,}((?:\S+:\d+ )?\([^()]*\)))?(?:   <- (breaks the rule|cause|departs here))?$",
                  re.M)


class Step(NamedTuple):
    number: int
    words: str
    place: Optional[str]
    mark: Optional[str]


def steps_of(printed):
    """Every step printed, in order."""
    return [Step(int(number), words, place or None, mark or None)
            for number, words, place, mark in STEP.findall(printed)]
