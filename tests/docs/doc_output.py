# SPDX-License-Identifier: MIT
"""What a document's example must show of what its command prints: every
word and every number as printed, but for the fields that differ from one
run of the same command to the next, named here by kind of command, each
with why. What pellmar-explore counts (configurations, schedules, states,
steps and their numbers) and what pellmar-trace check says of its input
(lines, items, counts, line numbers) are compared as printed.
"""
import difflib
import re
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Varying:
    """A field that varies: in the output of the commands of KIND (a program,
    then words the command must hold, as "pellmar-trace check --partial"),
    each named group of PATTERN, matched against the line with its white
    space folded."""
    kind: str
    pattern: str
    why: str


# A run's trace line: "at time 67 producer 1 ...".
RUN_LINE = r"at time (?P<time>\d+) (?:producer|consumer) (?P<worker>\d+)"

VARYING = (
    Varying("test-pellmar", RUN_LINE,
            "a run's times follow its sleeps, and which worker makes which move follows the threads' "
            "interleaving (which worker takes which of rand()'s blocks); the counts stay compared, so a "
            "run's whole trace, whose counts follow the interleaving too, is shown without its command"),
    Varying("pellmar-trace", RUN_LINE,
            "the traces that pellmar-trace reads in the documents are test-pellmar's runs, quoted with "
            "their times and workers"),
    Varying("pellmar-explore", r"(?P<seconds>\b\d+\.\d+) s\b",
            "the seconds a configuration took are the machine's; the search itself is the same every time"),
    Varying("pellmar-explore", r"in the gallery: (?P<gallery>\S*)mistakes\.md#",
            "the gallery's place is where the tree or the package lies; its section is compared"),
    Varying("pellmar-explore", r"^\S+(?: \S+)+ \d+ (?P<seconds>\d+\.\d+)$",
            "a grading table's last column is the seconds each monitor took, the machine's"),
    Varying("pellmar-explore", r"^[^,]+(?:,[^,]*)+,\d+,(?P<seconds>\d+\.\d+)$",
            "and so is the CSV table's"),
    Varying("pellmar-explore", r"^sandbox: (?P<protections>.*)$",
            "the sandbox's protections are what this machine's kernel gives (Landlock's ABI, seccomp)"),
    Varying("pellmar-trace run --runs",
            r"^run (?P<run>\d+) of \d+: line (?P<line>\d+): ",
            "which of a monitor's runs fails first, and where its trace breaks, follow the threads' interleaving"),
    Varying("pellmar-trace run --runs",
            r"^failed: (?P<failed>\d+) of \d+ runs failed the check, (?P<passed>\d+) passed; each run took "
            r"(?P<fastest>\S+) to (?P<slowest>\S+) s$",
            "how many runs of a wrong monitor happen to pass is what the example shows varying; their times are "
            "the machine's"),
    Varying("pellmar-trace check --partial",
            r"after (?P<lines>\d+) lines: (?P<produced>\d+) items produced, (?P<consumed>\d+) consumed",
            "the documents cut a live run at a byte count: which lines fall before the cut follows the "
            "widths of the run's times and the order its threads wrote in"),
    Varying("pellmar-trace sweep",
            r"^\d+ (?P<duration>\S+ \S+) (?P<rate>\S+ \S+) (?P<room>\S+) (?P<item>\S+) (?P<full>\S+) "
            r"(?P<empty>\S+) \S+ (?P<ratio>\S+)$",
            "a row's durations, rates, waits and shares are measured; its value and the ideal's duration "
            "(a simulation, the same every time) are not"),
)


def printer(command):
    """The words of the part of a command line that prints: the last stage of
    a pipeline, before any redirection."""
    words = command.split("|")[-1].split()
    return [Path(words[0]).name, *words[1:]] if words else []


def varying_for(command):
    """The rules that apply to what COMMAND prints."""
    words = printer(command)
    return [rule for rule in VARYING
            if words[:1] == rule.kind.split()[:1] and all(word in words for word in rule.kind.split()[1:])]


def comparable(rules, line):
    """The line with its white space folded (the padding that the widths of
    numbers set) and each varying field replaced by its name."""
    text = " ".join(line.split())
    for rule in rules:
        spans = [(match.span(name), name) for match in re.finditer(rule.pattern, text)
                 for name, value in match.groupdict().items() if value is not None]
        for (start, end), name in sorted(spans, reverse=True):
            text = text[:start] + f"<{name}>" + text[end:]
    return text


def difference(command, shown, printed):
    """A diff of what a document shows against what COMMAND printed, the
    varying fields named, or "" where they agree."""
    rules = varying_for(command)
    kept, now = [comparable(rules, line) for line in shown], [comparable(rules, line) for line in printed]
    if kept == now:
        return ""
    return "\n".join(difflib.unified_diff(kept, now, "shown", "printed now", lineterm=""))
