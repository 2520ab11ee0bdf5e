#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Model-checks the monitor with SPIN, exhaustively, and shows that each
broken variant of it fails.

1. Safety, for every configuration of 1 to 3 producers, 1 to 3 consumers,
   capacity 1 to 3 and 1 to ITEMS items (at least capacity + 2), with
   spurious wake-ups: no assertion fails (the count within 0..capacity and
   the driver's count equal to the monitor's at every step; no stranded
   waiter: every free place and every item owed a wake-up while a thread of
   its role is blocked; one signal for each put and get, after its change of
   the count; exactly `items` puts and gets and an empty buffer at the end)
   and no end state is one where a worker has not finished.
2. Termination, without spurious wake-ups: every run reaches the end under
   weak fairness (pan -a -f), for 1 to ITEMS items, and up to capacity + 2
   items where producers and consumers are at most 2 each.
3. The variants each fail; each counterexample is printed step by step in
   the words of the trace; for those whose failure a trace shows, its trace
   lines are handed to `pellmar-trace check`, which must reject them.

No bit-state hashing and no lossy compression: every state is stored.

With --all-sizes, instead: the counter abstraction of the monitor proved
with z3 for every number of producers, consumers, capacity and items
(model/all_sizes.py): safety, no deadlock, the end, termination and the
discipline of one signal per operation; with --variant NAME as well, that
variant judged: a fault, naming what it breaks and a run from the initial
state that breaks it, or a correct monitor that departs from the
discipline, with the first run that departs.

usage: model/prove.py PELLMAR_TRACE [--items N] [--jobs N] [--report FILE]
       model/prove.py --all-sizes [--variant NAME]
Exit status: 0 all proved and every variant caught (with --variant: the
variant a correct monitor, its departures from the discipline named); 1
otherwise (with --variant: a fault, or not proved); 2 bad usage; 77 spin, a C compiler or z3 is missing (a failure when
PELLMAR_REQUIRE_MODEL=1).
"""
import argparse
import concurrent.futures
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MODEL = Path(__file__).resolve().parent / "pellmar.pml"
MAX_DEPTH = 100000
TIMEOUT_S = 1800

# Each variant, its name (model/names.py), the configuration that shows it,
# and how it is checked: spurious wake-ups on or off; which of the monitor's
# rules are asserted (SIGNAL_COUNT, OWED_WAKEUP), off where another property
# is to show it; and whether the counterexample's trace shows the fault to
# pellmar-trace.
VARIANTS = [
    (1, "waits_once", "`if` instead of `while` around each wait", (2, 1, 1, 3), dict(spurious=0, rules=()), True),
    (2, "one_condition_variable", "one condition variable for producers and consumers, with a signal", (2, 1, 1, 3),
     dict(spurious=0, rules=()), True),
    (3, "put_drops_signal", "no signal after a put", (1, 1, 1, 1), dict(spurious=0, rules=()), True),
    (4, "claim_unlocked", "the claim without the counter's lock", (2, 1, 1, 1), dict(spurious=0, rules=()), True),
    (5, "put_signals_twice", "a put signals not_empty twice", (1, 1, 1, 1),
     dict(spurious=1, rules=("SIGNAL_COUNT",)), False),
    (6, "get_signals_on_transition", "a get signals not_full only when the count goes from full to not full",
     (2, 1, 2, 4), dict(spurious=1, rules=("OWED_WAKEUP",)), False),
    (7, "put_signals_before_put", "a put signals not_empty before ++count and the buffer action", (1, 1, 1, 1),
     dict(spurious=1, rules=("SIGNAL_COUNT",)), False),
    (8, "get_drops_signal", "no signal after a get", (1, 1, 1, 2), dict(spurious=1, rules=("OWED_WAKEUP",)), False),
    (9, "put_signals_not_full", "a put signals not_full instead of not_empty", (1, 1, 1, 1),
     dict(spurious=1, rules=("OWED_WAKEUP",)), False),
    (10, "get_waits_twice", "a get waits at most twice, then takes an item untested", (1, 1, 1, 1),
     dict(spurious=1, rules=()), True),
]
RULES = ("SIGNAL_COUNT", "OWED_WAKEUP")
CONDITION_NAMES = {0: "not_full", 1: "not_empty"}


def log(message):
    print(message, file=sys.stderr, flush=True)


def build(directory, defines, cflags):
    """spin -a and a C compiler: the verifier, in a directory of its own."""
    directory.mkdir(parents=True)
    shutil.copy(MODEL, directory / MODEL.name)
    subprocess.run(["spin", "-a", *defines, MODEL.name], cwd=directory, check=True, capture_output=True,
                   timeout=TIMEOUT_S)
    subprocess.run(["cc", "-O2", "-w", *cflags, "-o", "pan", "pan.c"], cwd=directory, check=True,
                   capture_output=True, timeout=TIMEOUT_S)
    return directory / "pan"


def parse_pan(output):
    def number(pattern):
        found = re.search(pattern, output)
        return float(found.group(1)) if found else None

    return {
        "states": int(number(r"([0-9]+) states, stored") or 0),
        "depth": int(number(r"depth reached ([0-9]+)") or 0),
        "errors": int(number(r"errors: ([0-9]+)") or 0),
        "seconds": number(r"elapsed time ([0-9.e+-]+)") or 0.0,
        "truncated": "max search depth too small" in output,
        "first_error": next((line for line in output.splitlines() if line.startswith("pan:1:")), ""),
    }


def run_pan(pan, arguments, config, cwd=None):
    producers, consumers, capacity, items = config
    environment = dict(os.environ, PELLMAR_PRODUCERS=str(producers), PELLMAR_CONSUMERS=str(consumers),
                       PELLMAR_CAPACITY=str(capacity), PELLMAR_ITEMS=str(items))
    started = time.monotonic()
    result = subprocess.run([str(pan), f"-m{MAX_DEPTH}", *arguments], capture_output=True, text=True,
                            env=environment, cwd=cwd or pan.parent, timeout=TIMEOUT_S)
    parsed = parse_pan(result.stdout + result.stderr)
    parsed["wall"] = time.monotonic() - started
    return parsed


def configurations(most_items, termination=False):
    """1 to 3 of each role and capacity, with 1 to `most_items` items and
    up to capacity + 2 (for termination, beyond `most_items` only with at
    most 2 producers and 2 consumers: 3 and 3 alone would take minutes)."""
    return [(producers, consumers, capacity, items)
            for producers, consumers, capacity in itertools.product(range(1, 4), repeat=3)
            for items in range(1, max_items(producers, consumers, capacity, most_items, termination) + 1)]


def max_items(producers, consumers, capacity, most_items, termination):
    if termination and (producers > 2 or consumers > 2):
        return most_items
    return max(most_items, capacity + 2)


def prove(pan, arguments, label, configs, jobs):
    """Runs every configuration; returns the rows and whether all passed."""
    rows = []
    # The largest first, so that they do not end up last and alone.
    configs = sorted(configs, key=lambda config: (config[0] * config[1], config[3]), reverse=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(run_pan, pan, arguments, config): config for config in configs}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            rows.append((futures[future], future.result()))
            if done % 20 == 0:
                log(f"  {label}: {done}/{len(futures)} configurations")
    rows.sort()
    failed = [(c, r) for c, r in rows if r["errors"] or r["truncated"] or r["states"] == 0]
    return rows, not failed


def explain_step(line):
    """One printed step of the model, in the words of the trace."""
    line = line.strip()
    if line.startswith("TRACE "):
        return line[len("TRACE "):]
    words = line.split()
    slot, what, rest = int(words[1]), words[2], [int(w) for w in words[3:]]
    who = f"producer {slot}" if slot < 3 else f"consumer {slot - 3}"
    request = "a put request" if slot < 3 else "a get request"
    texts = {
        "claims": lambda: f"{who} claims {request}" if rest[0] else f"{who} finds no request left",
        "reads": lambda: f"{who} reads the claim counter: {rest[0]} taken",
        "waits": lambda: f"{who} waits on {CONDITION_NAMES[rest[0]]}, count {rest[1]}",
        "woken": lambda: f"{who} is woken by a signal",
        "spurious": lambda: f"{who} wakes without a signal",
        "relocks": lambda: f"{who} holds the monitor again, count {rest[0]}",
        "signals": lambda: f"{who} signals {CONDITION_NAMES[rest[0]]}",
    }
    return texts[what]()


def what_failed(first_error):
    """SPIN's first error, with the monitor's rules named in words."""
    error = first_error.replace("pan:1: ", "")
    if "blocked[" in error:
        return "a stranded waiter: a free place or an item owed no wake-up while a thread waits for it " + \
            "(OWED_WAKEUP) " + error[error.rfind("(at depth"):]
    if "signals_not_" in error:
        return "not one signal for each put and get, after its change of the count (SIGNAL_COUNT) " + \
            error[error.rfind("(at depth"):]
    return error


def catch_variant(work, pellmar_trace, variant, description, config, checks, trace_shows):
    producers, consumers, capacity, items = config
    defines = [f"-DVARIANT={variant}", f"-DPRODUCERS={producers}", f"-DCONSUMERS={consumers}",
               f"-DCAPACITY={capacity}", f"-DITEMS={items}", f"-DSPURIOUS={checks['spurious']}"]
    defines += [f"-D{rule}={int(rule in checks['rules'])}" for rule in RULES]
    # -i with REACH: the shortest counterexample, the easiest to read.
    pan = build(work / f"variant-{variant}", defines, ["-DSAFETY", "-DNOCLAIM", "-DREACH"])
    result = run_pan(pan, ["-i"], config)
    asserted = " and ".join(checks["rules"]) or "neither of the monitor's rules"
    lines = [f"Variant {variant}: {description}, with {producers} producers, {consumers} consumers, "
             f"capacity {capacity}, {items} items; spurious wake-ups {'on' if checks['spurious'] else 'off'}; "
             f"{asserted} asserted"]
    if not result["errors"]:
        lines.append("  NOT CAUGHT: SPIN found no error")
        return False, lines, result
    replay = subprocess.run(["spin", "-t", *defines, MODEL.name], cwd=pan.parent, capture_output=True, text=True,
                            timeout=TIMEOUT_S).stdout
    steps = [explain_step(line) for line in replay.splitlines() if line.strip().startswith(("STEP ", "TRACE "))]
    lines.append(f"  SPIN: {what_failed(result['first_error'])}; {result['states']} states")
    lines += [f"  {number:3}. {step}" for number, step in enumerate(steps, 1)]
    if not trace_shows:
        lines.append("  (no trace check: a trace shows no signals and no waiter's wake-up owed)")
        return True, lines, result
    trace_lines = [line.strip()[len("TRACE "):] for line in replay.splitlines() if line.strip().startswith("TRACE ")]
    trace = "".join(f"at time {time_ms} {line}\n" for time_ms, line in enumerate(trace_lines, 1))
    trace_path = pan.parent / "trace"
    trace_path.write_text(trace)
    numbers = [str(capacity), str(producers), str(consumers), str(items), "1", "1"]
    checked = subprocess.run([pellmar_trace, "check", *numbers, str(trace_path)], capture_output=True, text=True,
                             timeout=TIMEOUT_S)
    lines.append(f"  as a trace ({len(trace_lines)} lines, times 1 ms apart): pellmar-trace check "
                 f"{' '.join(numbers)}: {checked.stdout.strip()}")
    rejected = checked.returncode == 1
    if not rejected:
        lines.append(f"  NOT REJECTED by pellmar-trace check (status {checked.returncode})")
    return rejected, lines, result


def table(title, rows):
    out = [f"### {title}", "", "| producers | consumers | capacity | items | states | depth | time s | result |",
           "|---|---|---|---|---|---|---|---|"]
    for (producers, consumers, capacity, items), r in rows:
        verdict = "proved" if not (r["errors"] or r["truncated"]) else ("depth too small" if r["truncated"]
                                                                        else r["first_error"] or "error")
        out.append(f"| {producers} | {consumers} | {capacity} | {items} | {r['states']} | {r['depth']} | "
                   f"{r['seconds']:.2f} | {verdict} |")
    total = sum(r["states"] for _, r in rows)
    largest = max(rows, key=lambda row: row[1]["states"])
    out += ["", f"{len(rows)} configurations, {total} states in all; the largest, "
            f"{' '.join(map(str, largest[0]))}: {largest[1]['states']} states, depth {largest[1]['depth']}.", ""]
    return out


def compact_table(safety_rows, liveness_rows):
    """One row per producers, consumers and capacity: the states of each
    number of items, and the depth and time of the largest."""
    safety = {config: r for config, r in safety_rows}
    liveness = {config: r for config, r in liveness_rows}
    most = max(config[3] for config in safety)
    head = " | ".join(f"states, {n} item{'s' if n > 1 else ''}" for n in range(1, most + 1))
    out = [f"| producers | consumers | capacity | {head} | depth, most items | time s, safety + termination, most items "
           f"| termination: most items, states | result |",
           "|---|---|---|" + "---|" * most + "---|---|---|---|"]
    for producers, consumers, capacity in itertools.product(range(1, 4), repeat=3):
        runs = [safety.get((producers, consumers, capacity, n)) for n in range(1, most + 1)]
        live = [r for n in range(1, most + 1) if (r := liveness.get((producers, consumers, capacity, n)))]
        done = [r for r in runs if r]
        good = all(not (r["errors"] or r["truncated"]) for r in done + live)
        largest, largest_live = done[-1], live[-1]
        live_items = max(n for n in range(1, most + 1) if (producers, consumers, capacity, n) in liveness)
        out.append(f"| {producers} | {consumers} | {capacity} | " +
                   " | ".join(str(r["states"]) if r else "" for r in runs) +
                   f" | {largest['depth']} | {largest['seconds'] + largest_live['seconds']:.1f} | "
                   f"{live_items}, {largest_live['states']} | {'proved' if good else 'FAILED'} |")
    return out + [""]


SYSTEM_PYTHON = "/usr/bin/python3"   # where Debian's python3-z3 is importable


def prove_all_sizes(variant, required):
    """The z3 proof; under the system's Python when this one lacks z3."""
    try:
        import z3  # noqa: F401  (only whether it is there)
    except ImportError:
        if (os.environ.get("PELLMAR_MODEL_REEXEC") != "1" and os.path.exists(SYSTEM_PYTHON)
                and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON)):
            os.environ["PELLMAR_MODEL_REEXEC"] = "1"
            os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])
        print("proof for every size not run: z3 is missing (Debian: python3-z3)")
        sys.exit(1 if required else 77)
    # The model's modules are imported from the source tree, which holds
    # no byte code.
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(MODEL.parent))
    import all_sizes
    if variant and variant not in all_sizes.VARIANTS:
        print(f"prove.py: unknown variant {variant!r}; the variants: {', '.join(all_sizes.VARIANTS)}",
              file=sys.stderr)
        sys.exit(2)
    sys.exit(all_sizes.main(variant))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pellmar_trace", nargs="?")
    parser.add_argument("--items", type=int, default=3, help="largest number of items (default 3)")
    # The processors this process may use (taskset), not all the machine has.
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)) or 2)
    parser.add_argument("--report", help="also write the report here")
    parser.add_argument("--all-sizes", action="store_true", help="prove the counter abstraction with z3")
    parser.add_argument("--variant", help="with --all-sizes: judge this variant, a fault or a departure")
    options = parser.parse_args()
    required = os.environ.get("PELLMAR_REQUIRE_MODEL") == "1"
    if options.variant and not options.all_sizes:
        parser.error("--variant goes with --all-sizes")
    if options.all_sizes:
        prove_all_sizes(options.variant, required)
    if not options.pellmar_trace:
        parser.error("the SPIN check needs PELLMAR_TRACE, the path of pellmar-trace")
    for tool in ("spin", "cc"):
        if not shutil.which(tool):
            print(f"model check not run: no {tool} on PATH")
            sys.exit(1 if required else 77)

    report = []
    ok = True
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="pellmar-model-") as directory:
        work = Path(directory)
        log("safety: building the verifier")
        safety = build(work / "safety", ["-DCONFIG_FROM_ENVIRONMENT", "-DSPURIOUS=1"], ["-DSAFETY", "-DNOCLAIM"])
        safety_rows, proved = prove(safety, ["-n"], "safety", configurations(options.items), options.jobs)
        ok &= proved

        log("termination: building the verifier")
        # Weak fairness is kept per process: 3 + 3 workers, init and the invariant watcher.
        liveness = build(work / "liveness", ["-DCONFIG_FROM_ENVIRONMENT", "-DSPURIOUS=0"], ["-DNFAIR=4"])
        liveness_rows, proved = prove(liveness, ["-a", "-f", "-n"], "termination",
                                      configurations(options.items, termination=True), options.jobs)
        ok &= proved
        report += ["### Every configuration, in short (safety states for each number of items; time is safety "
                   "plus termination)", ""] + compact_table(safety_rows, liveness_rows)
        report += table("Safety, with spurious wake-ups: assertions and end states", safety_rows)
        report += table("Termination under weak fairness, without spurious wake-ups (pan -a -f)", liveness_rows)

        spurious = build(work / "liveness-spurious", ["-DCONFIG_FROM_ENVIRONMENT", "-DSPURIOUS=1"], ["-DNFAIR=4"])
        cycle = run_pan(spurious, ["-a", "-f", "-n"], (1, 1, 1, 1))
        report += ["With spurious wake-ups allowed, termination is not provable under weak fairness: for 1 1 1 1 "
                   f"SPIN finds {cycle['first_error'].replace('pan:1: ', '') or 'no cycle'} — a waiter that keeps "
                   "waking without a signal, finding its condition false and waiting again, for ever. So "
                   "termination assumes that spurious wake-ups, which POSIX allows, do not recur for ever.", ""]
        if not cycle["errors"]:
            report.append("(unexpected: no cycle found with spurious wake-ups)")

        report += ["### The broken variants", ""]
        for variant, name, description, config, checks, trace_shows in VARIANTS:
            log(f"variant {variant}: {description} ({name})")
            caught, lines, _ = catch_variant(work, options.pellmar_trace, variant, f"{description} ({name})", config,
                                             checks, trace_shows)
            ok &= caught
            report += lines + [""]

    report.append(f"model check: {'all proved, every variant caught' if ok else 'FAILED'} "
                  f"in {time.monotonic() - started:.0f} s")
    text = "\n".join(report) + "\n"
    print(text)
    if options.report:
        Path(options.report).write_text(text)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
