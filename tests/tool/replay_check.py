#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pellmar-trace replay and pellmar-explore --replay as a user runs them.
The page is opened from disk in headless Chromium, driven over the DevTools
protocol on a pipe (tests/support/devtools_pipe.py), and stepped by keys,
buttons, the slider and the address; at every step N it must show the count,
every worker's state and items and the line that the trace says at line N,
worked out here from the trace alone. A failing schedule's page must show
each step as the explorer printed it with its place in the user's file, who
holds the locks (every lock and condition variable from the start), who
waits, whom a wake-up woke, each thread's state as its calls leave it, and
the breaking step marked with the finding; at step 0 the overview of what
failed and why as the explorer said it, the gallery's mistake linked; a list
of every step with the cause and the symptom marked; the user's file beside,
the current step's line lit and each worker's line named; the driver's own
steps folded until asked for. Without a
browser: an invalid trace and a window of too many lines are refused, and the
page already there is left as it was.

usage: replay_check.py TEST_PELLMAR PELLMAR_TRACE PELLMAR_EXPLORE VARIANT_DIR SOURCE_DIR
(PELLMAR_EXPLORE "none": a build without it; VARIANT_DIR: where the build
writes the broken copies of pellmar.cpp)

Without chromium the browser cases are skipped with the reason, unless
PELLMAR_REQUIRE_VIEWER=1.
"""
import json
import os
import re
import subprocess
import sys
import unittest
from pathlib import Path

from devtools_pipe import Chromium, find_chromium
from printed_schedule import steps_of
from scratch_directory import InTemporaryDirectory

TEST_PELLMAR = PELLMAR_TRACE = EXPLORE = VARIANTS = SOURCE = None
TIMEOUT = 300  # a bound for a hang, far above any run here
READY = "document.body && document.body.dataset.ready === '1'"
LINE = re.compile(r"at time (-?\d+) (producer|consumer) (\d+) "
                  r"(produced item|adding item, count now (\d+)|removing item, count now (\d+)|consumed item)")


def run(*command, **options):
    return subprocess.run([str(word) for word in command], capture_output=True, text=True, timeout=TIMEOUT,
                          **options)


def expected_steps(lines, numbers):
    """What each step of the replay must show, from the trace alone: the
    count and every worker's (state, items) after line N, N from 0. A
    worker is in the stretch its last line began, but holds the monitor at
    its own "adding item" and "removing item" lines; before its first
    line a producer is making an item and a consumer in its start delay,
    until a line at the consumers' delay bound or later."""
    buffer, producers, consumers, delay = numbers[0], numbers[1], numbers[2], numbers[5]
    names = [f"producer {i}" for i in range(producers)] + [f"consumer {i}" for i in range(consumers)]
    state = {name: ("making item" if name.startswith("producer") else "start delay") for name in names}
    items = dict.fromkeys(names, 0)
    seen, count, holding, holding_kind, delay_over = set(), 0, None, None, False
    steps = [(count, {name: (state[name], items[name]) for name in names})]
    after = {"produced item": "waiting for room", "adding": "making item", "removing": "using item",
             "consumed item": "waiting for an item"}
    for line in lines:
        found = LINE.fullmatch(line)
        assert found, line
        time, who, what = int(found.group(1)), f"{found.group(2)} {found.group(3)}", found.group(4)
        if holding:
            state[holding], holding = after[holding_kind], None
        if not delay_over and time >= delay:
            delay_over = True
            for name in names:
                if name.startswith("consumer") and name not in seen:
                    state[name] = "waiting for an item"
        seen.add(who)
        kind = what.split(",")[0].split(" ")[0] if "count now" in what else what
        if kind in ("adding", "removing"):
            count = int(found.group(5) or found.group(6))
            state[who], holding, holding_kind = "holding the monitor", who, kind
            items[who] += kind == "adding"
        else:
            state[who] = after[kind]
            items[who] += kind == "consumed item"
        steps.append((count, {name: (state[name], items[name]) for name in names}))
    assert all(0 <= c <= buffer for c, _ in steps)
    return steps


SHOWN = """(() => {
  const $ = (id) => document.getElementById(id);
  return {
    where: $("where").textContent, line: $("line").textContent, count: $("count").textContent,
    rows: [...document.querySelectorAll("#rows tr")].map((row) =>
      [row.firstChild.textContent, row.dataset.state, Number(row.querySelector(".items").textContent),
       row.querySelector(".note").textContent, row.classList.contains("actor")]),
    hash: location.hash, finding: $("finding").hidden ? null : $("finding").textContent,
    place: $("place").hidden ? null : $("place").textContent,
    monitor: $("monitor").hidden ? [] : [...$("monitor").children].map((line) => line.textContent),
    play: $("play").textContent,
  };
})()"""


def required(variable):
    return os.environ.get(variable) == "1"


class InChromium(InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        browser = find_chromium()
        if not browser:
            if required("PELLMAR_REQUIRE_VIEWER"):
                self.fail("no chromium on PATH")
            self.skipTest("no chromium on PATH (set PELLMAR_REQUIRE_VIEWER=1 to fail instead)")
        self.browser = Chromium(browser, self.dir / "profile")
        self.addCleanup(self.browser.close)

    def open(self, page, step=None):
        url = page.resolve().as_uri() + (f"#step={step}" if step is not None else "")
        self.browser.open(url, READY)
        return self.shown()

    def shown(self):
        return self.browser.evaluate(SHOWN)

    def replay(self, trace, numbers, *options):
        page = self.dir / "page.html"
        result = run(PELLMAR_TRACE, "replay", "-o", page, *options, *numbers, trace)
        self.assertEqual(result.returncode, 0, result.stderr)
        return page


class ARun(InChromium):
    NUMBERS = [2, 2, 3, 10, 3, 4]

    def setUp(self):
        super().setUp()
        self.trace = self.dir / "run.txt"
        result = run(TEST_PELLMAR, *self.NUMBERS)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.trace.write_text(result.stdout)
        self.lines = result.stdout.splitlines()
        self.expected = expected_steps(self.lines, self.NUMBERS)

    def assert_at(self, step, shown=None, first_line=1, total=None):
        """The page shows step `step` as the trace says (its steps the
        `total` lines from first_line)."""
        shown = shown or self.shown()
        count, workers = self.expected[first_line - 1 + step]
        total = total or len(self.lines)
        where = (f"line {first_line - 1 + step} ({step} of {total})" if step else f"before the first line (0 of {total})")
        self.assertEqual(shown["where"], where)
        self.assertEqual(shown["count"], f"count {count} of {self.NUMBERS[0]}", where)
        self.assertEqual(shown["line"], self.lines[first_line - 2 + step] if step else "nothing has happened yet")
        self.assertEqual({row[0]: (row[1], row[2]) for row in shown["rows"]}, workers, where)
        actors = [row[0] for row in shown["rows"] if row[4]]
        self.assertEqual(actors, [" ".join(self.lines[first_line - 2 + step].split()[3:5])] if step else [], where)

    def test_every_step_by_the_arrow_keys_shows_what_its_line_says(self):
        page = self.replay(self.trace, self.NUMBERS)
        self.assert_at(0, self.open(page))
        for step in range(1, len(self.lines) + 1):
            self.browser.press("ArrowRight")
            self.assert_at(step)
        self.assertEqual(self.shown()["hash"], f"#step={len(self.lines)}")
        self.browser.press("ArrowRight")  # at the end it stays
        self.assert_at(len(self.lines))
        for step in range(len(self.lines) - 1, len(self.lines) - 6, -1):
            self.browser.press("ArrowLeft")
            self.assert_at(step)
        self.browser.press("Home")
        self.assert_at(0)
        self.browser.press("End")
        self.assert_at(len(self.lines))

    def test_buttons_the_slider_and_a_workers_next_line_move_it(self):
        page = self.replay(self.trace, self.NUMBERS)
        self.open(page)
        for _ in range(3):
            self.browser.click("#forward")
        self.assert_at(3)
        self.browser.click("#back")
        self.assert_at(2)
        self.browser.evaluate("(() => { const s = document.getElementById('seek'); s.value = '17';"
                              " s.dispatchEvent(new Event('input')); })()")
        self.assert_at(17)
        self.assertEqual(self.shown()["hash"], "#step=17")
        # consumer 2's lines, by number.
        its = [n for n, line in enumerate(self.lines, 1) if " consumer 2 " in line]
        self.browser.evaluate("document.getElementById('worker').value = '4'")  # producers 0, 1, then consumers
        self.browser.press("n")
        self.assert_at(next(n for n in its if n > 17))
        self.browser.click("#next-event")
        self.assert_at([n for n in its if n > 17][1])
        self.browser.press("p")
        self.assert_at(next(n for n in its if n > 17))
        self.browser.click("#last")
        self.assert_at(len(self.lines))
        self.browser.click("#first")
        self.assert_at(0)

    def test_a_link_opens_at_its_step_and_the_address_moves_it(self):
        page = self.replay(self.trace, self.NUMBERS)
        for step in (1, 9, len(self.lines)):
            self.assert_at(step, self.open(page, step))
        self.assert_at(len(self.lines), self.open(page, 10 ** 6))  # beyond the end: the end
        self.browser.evaluate("location.hash = '#step=12'")
        self.browser.wait_for("document.getElementById('where').textContent.startsWith('line 12 ')", "step 12")
        self.assert_at(12)

    def test_play_goes_on_at_its_speed_and_stops_at_the_end(self):
        page = self.replay(self.trace, self.NUMBERS)
        self.open(page, 30)
        self.browser.evaluate("document.getElementById('speed').value = '300'")
        self.browser.press(" ", "Space", " ")
        self.assertEqual(self.shown()["play"], "pause")
        total = len(self.lines)
        self.browser.wait_for(f"document.getElementById('where').textContent.startsWith('line {total} ')"
                              " && document.getElementById('play').textContent.endsWith('play')", "the end")
        self.assert_at(total)
        self.assertEqual(self.shown()["hash"], f"#step={total}")
        self.browser.press(" ", "Space", " ")  # from the end, play starts again at the start
        self.browser.press(" ", "Space", " ")
        self.assertLess(int(self.shown()["hash"].split("=")[1]), total)

    def test_a_window_opens_with_the_state_its_first_line_found(self):
        times = [int(LINE.fullmatch(line).group(1)) for line in self.lines]
        middle = times[len(times) // 2]
        page = self.replay(self.trace, self.NUMBERS, "--from", middle, "--to", middle + 15)
        inside = [n for n, time in enumerate(times, 1) if middle <= time <= middle + 15]
        # A run's lines may come out of time order, so the window's are the
        # lines whose time falls in it, not a range; this run's are a range
        # when no late line falls at its edges.
        if inside != list(range(inside[0], inside[-1] + 1)):
            self.skipTest("this run's window is not one range of lines")
        self.assert_at(0, self.open(page), inside[0], len(inside))
        for step in range(1, len(inside) + 1):
            self.browser.press("ArrowRight")
            self.assert_at(step, None, inside[0], len(inside))


class ASchedule(InChromium):
    def setUp(self):
        if EXPLORE.name == "none":
            self.skipTest("no pellmar-explore in this build")
        super().setUp()

    def explore(self, monitor, *options):
        page = self.dir / "schedule.html"
        result = run(EXPLORE, *options, "--replay", page, "--trace", self.dir / "schedule.txt", monitor,
                     cwd=self.dir)
        self.assertIn(f"replay: {page}", result.stdout, result.stderr)
        return page, result.stdout

    @staticmethod
    def is_driver(words):
        """The driver's own steps, by what the explorer says of them."""
        return bool(re.search(r"counter_mutex|claims a|produced item|consumed item|finds no", words))

    def show_driver(self):
        self.browser.click("#show-driver")
        self.assertTrue(self.browser.evaluate("document.getElementById('show-driver').checked"))

    def test_a_failing_schedule_shows_its_steps_locks_waits_and_the_finding(self):
        page, said = self.explore(VARIANTS / "put_waits_once.cpp")
        printed = steps_of(said)
        failure = re.search(r"^failed: (.*)$", said, flags=re.M).group(1)
        self.assertTrue(printed and failure)
        shown = self.open(page)
        self.assertEqual(shown["where"], f"before the first step (0 of {len(printed)})")
        self.assertIsNone(shown["finding"])
        # Every lock and condition variable from the start.
        self.assertEqual(shown["monitor"], ["counter_mutex: free", "monitor_mutex: free",
                                            "not_empty: nobody waiting", "not_full: nobody waiting"])
        self.assertEqual({row[1] for row in shown["rows"]}, {"not started"})
        self.show_driver()
        trace_lines = {int(LINE.fullmatch(line).group(1)): line
                       for line in (self.dir / "schedule.txt").read_text().splitlines()}
        for number, words, place, _ in printed:
            self.browser.press("ArrowRight")
            shown = self.shown()
            self.assertEqual(shown["where"], f"step {number} ({number} of {len(printed)})")
            self.assertEqual(shown["line"], words)
            self.assertEqual(shown["place"], place, number)
            last = int(number) == len(printed)
            self.assertEqual(shown["finding"], f"breaks the rule: {failure}" if last else None, number)
            line = trace_lines.get(int(number))
            if line:
                # The trace's line at the step's number: its words, its
                # count, and the state it leaves its worker in.
                found = LINE.fullmatch(line)
                self.assertEqual(f"at time {number} {words}", line)
                if found.group(5) or found.group(6):
                    self.assertEqual(shown["count"], f"count {found.group(5) or found.group(6)} of 1")
                actor = [row for row in shown["rows"] if row[4]]
                # Its next step takes the lock after "produced item"; it
                # holds it at its buffer action.
                state = {"produced item": "waiting for monitor_mutex"}.get(found.group(4), "holding monitor_mutex")
                if found.group(4) != "consumed item":
                    self.assertEqual(actor[0][:2], [f"{found.group(2)} {found.group(3)}", state], number)
        self.assertIn("count 2 of 1", shown["count"])  # the count the rule forbids
        self.browser.press("Home")
        self.browser.press("f")
        first_mark = next(step.number for step in printed if step.mark)
        self.assertEqual(self.shown()["where"], f"step {first_mark} ({first_mark} of {len(printed)})")
        self.browser.press("End")
        slots = "[...document.querySelectorAll('.slot')].filter((s) => !s.hidden).map((s) => s.className)"
        self.assertEqual(self.browser.evaluate(slots), ["slot full", "slot over full"], "one slot too many, red")
        self.browser.press("Home")
        self.assertEqual(self.browser.evaluate(slots), ["slot"])
        # Who holds and who waits, at the steps that change them.
        steps = {step.number: step.words for step in printed}
        takes = next(n for n, w in steps.items() if w == "producer 0 takes monitor_mutex")
        waits = next(n for n, w in steps.items() if w.startswith("producer 0 waits on not_full"))
        shown = self.open(page, takes)
        self.assertIn("monitor_mutex: held by producer 0", shown["monitor"])
        self.assertEqual(shown["rows"][0][1], "holding monitor_mutex")
        self.assertEqual(shown["rows"][0][3], "holds monitor_mutex")
        self.assertEqual(shown["rows"][1][1], "not started")
        claims = next(n for n, w in steps.items() if w == "producer 0 takes counter_mutex")
        self.assertEqual(self.open(page, claims)["rows"][0][1], "claiming a request")
        shown = self.open(page, waits)
        self.assertIn("monitor_mutex: free", shown["monitor"])
        self.assertIn("not_full: waiting: producer 0", shown["monitor"])
        self.assertEqual(shown["rows"][0][1:4], ["waiting on not_full", 1, "waits on not_full"])
        shown = self.open(page, waits + 1)
        self.assertIn("woken: producer 0", shown["monitor"])
        self.assertIn("not_full: nobody waiting", shown["monitor"])
        self.assertEqual(shown["rows"][0][1], "woken, waiting for monitor_mutex again")

    def test_the_overview_the_list_of_steps_and_the_users_file(self):
        page, said = self.explore(VARIANTS / "put_waits_once.cpp")
        printed = steps_of(said)
        self.open(page)
        overview = self.browser.evaluate("""(() => {
          const box = document.getElementById("overview"), lesson = document.getElementById("lesson");
          return { hidden: box.hidden, finding: document.getElementById("overview-finding").textContent,
                   facts: [...box.querySelectorAll("#facts li")].map((li) =>
                     [li.firstChild.textContent, [...li.querySelectorAll("a")].map((a) => a.getAttribute("href"))]),
                   lesson: lesson && lesson.textContent, link: lesson && lesson.href };
        })()""")
        self.assertFalse(overview["hidden"])
        self.assertEqual(overview["finding"], re.search(r"^(failed: .*)$", said, flags=re.M).group(1))
        why = re.search(r"^why:\n((?:    .*\n)+)", said, flags=re.M).group(1).splitlines()
        self.assertEqual([words for words, _ in overview["facts"]], [line.strip() for line in why])
        for words, links in overview["facts"]:
            self.assertTrue(links, words)
            for link in links:
                self.assertRegex(link, r"^#step=\d+$")
                self.assertIn(int(link.split("=")[1]), range(1, len(printed) + 1))
        title, anchor = re.search(r"^the mistake: (.*), in the gallery: .*#(.*)$", said, flags=re.M).groups()
        self.assertEqual(overview["lesson"], title)
        self.assertEqual(overview["link"], (SOURCE / "docs" / "mistakes.md").as_uri() + "#" + anchor)
        # The list: every step a link, the cause and the symptom marked as
        # the explorer marked them.
        self.browser.press("d")
        listed = self.browser.evaluate("""[...document.querySelectorAll("#steps li")].map((li) =>
          [li.querySelector("a").getAttribute("href"), li.querySelector("a").textContent,
           [...li.querySelectorAll(".mark")].map((m) => m.className)])""")
        self.assertEqual([href for href, _, _ in listed], [f"#step={step.number}" for step in printed])
        self.assertEqual([text for _, text, _ in listed], [f"{step.number}. {step.words}" for step in printed])
        causes = [step.number for step in printed if step.mark == "cause"]
        self.assertTrue(causes)
        marked = lambda kind: [step.number for step, (_, _, marks) in zip(printed, listed) if f"mark {kind}" in marks]
        self.assertEqual(marked("cause"), causes)
        self.assertEqual(marked("symptom"), [step.number for step in printed if step.mark == "breaks the rule"])
        self.browser.evaluate(f"document.querySelector('#steps a[href=\"#step={causes[0]}\"]').click()")
        self.browser.wait_for(f"location.hash === '#step={causes[0]}'", "the link's step")
        self.browser.wait_for(f"document.getElementById('where').textContent.startsWith('step {causes[0]} ')",
                              "the link's step shown")
        self.assertTrue(self.browser.evaluate("document.getElementById('overview').hidden"), "only at step 0")
        # The user's file beside: the step's line lit, each worker at the
        # line of its latest step.
        source = self.browser.evaluate("""(() => {
          const select = document.getElementById("source-file"), rows = [...document.querySelectorAll("#source .src")];
          return { file: select.options[select.selectedIndex].textContent,
                   lit: rows.filter((r) => r.classList.contains("current")).map((r) => Number(r.dataset.line)),
                   marks: rows.filter((r) => r.children[1].textContent)
                     .map((r) => [Number(r.dataset.line), r.children[1].textContent]),
                   text: rows.map((r) => r.lastChild.textContent) };
        })()""")
        file, line = re.fullmatch(r"(.*):(\d+) \(.*\)", printed[causes[0] - 1].place).groups()
        self.assertEqual(source["file"], file)
        self.assertEqual(source["text"], Path(file).read_text().splitlines())
        self.assertEqual(source["lit"], [int(line)])
        self.assertEqual(source["marks"], [[int(line), "producer 0"]], "consumer 0 has made no step")

    def test_the_drivers_steps_are_folded_until_asked_for(self):
        page, said = self.explore(VARIANTS / "put_waits_once.cpp")
        printed = steps_of(said)
        folded = [step.number for step in printed if self.is_driver(step.words) and not step.mark]
        self.assertTrue(folded)
        self.open(page)
        listed = "[...document.querySelectorAll('#steps li a')].map((a) => a.getAttribute('href'))"
        shown_steps = [step.number for step in printed if step.number not in folded]
        self.assertEqual(self.browser.evaluate(listed), [f"#step={n}" for n in shown_steps])
        self.assertEqual(self.browser.evaluate("document.getElementById('driver-count').textContent"),
                         str(len(folded)))
        for number in shown_steps:
            self.browser.press("ArrowRight")
            self.assertTrue(self.shown()["where"].startswith(f"step {number} "), number)
        for number in reversed(shown_steps[:-1]):
            self.browser.press("ArrowLeft")
            self.assertTrue(self.shown()["where"].startswith(f"step {number} "), number)
        self.browser.press("d")
        self.assertEqual(self.browser.evaluate(listed), [f"#step={step.number}" for step in printed])
        self.browser.press("Home")
        self.browser.press("ArrowRight")
        self.assertTrue(self.shown()["where"].startswith("step 1 "))
        # A folded step's link opens it all the same.
        self.browser.press("d")
        self.assertTrue(self.open(page, folded[0])["where"].startswith(f"step {folded[0]} "))

    def test_with_no_failure_a_whole_schedule_with_what_its_signal_woke(self):
        page, said = self.explore(SOURCE / "pellmar.cpp", "--producers", "1", "--consumers", "1",
                                  "--capacity", "1", "--items", "2")
        self.assertIn("proved for every schedule", said)
        shown = self.open(page)
        self.assertTrue(self.browser.evaluate("document.getElementById('next-finding').disabled"))
        self.assertIn("no failure", self.browser.evaluate("document.getElementById('title').textContent"))
        words = self.browser.evaluate("JSON.parse(document.getElementById('replay-data').textContent)"
                                      ".steps.map((s) => s[3])")
        signal = next(n for n, w in enumerate(words, 1)
                      if " signals " in w and n < len(words) and "woken by the signal" in words[n])
        woken = words[signal].split(" woken")[0]
        self.assertIn(f"woken: {woken}", self.open(page, signal)["monitor"])
        shown = self.open(page, len(words))
        self.assertEqual({row[0]: row[1:3] for row in shown["rows"]},
                         {"producer 0": ["done", 2], "consumer 0": ["done", 2]})
        self.assertEqual(self.browser.evaluate("document.getElementById('overview-finding').textContent"),
                         "no failure in this schedule")
        self.assertEqual(shown["count"], "count 0 of 1")


class Refusals(InTemporaryDirectory):
    NUMBERS = ["2", "1", "1", "3", "1", "1"]

    def kept_page(self):
        page = self.dir / "page.html"
        page.write_text("the page before\n")
        return page

    def assert_left_as_it_was(self, page):
        self.assertEqual(page.read_text(), "the page before\n")
        self.assertEqual(sorted(p.name for p in self.dir.iterdir() if p.name.startswith("page.html")),
                         ["page.html"], "no temporary left behind")

    def test_an_invalid_trace_is_refused_with_the_checkers_verdict(self):
        trace = self.dir / "edited.txt"
        trace.write_text("at time 1 producer 0 produced item\nat time 1 producer 0 adding item, count now 9\n")
        page = self.kept_page()
        result = run(PELLMAR_TRACE, "replay", "-o", page, *self.NUMBERS, trace)
        self.assertEqual(result.returncode, 1)
        self.assertIn('line 2: count now 9 after 0, expected 1: "at time 1 producer 0 adding item, count now 9"',
                      result.stderr)
        self.assert_left_as_it_was(page)

    def test_too_many_lines_are_refused_with_the_window_that_fits(self):
        # 5100 items through a buffer of one, an item a ms: 20400 lines.
        lines = []
        for item in range(5100):
            lines += [f"at time {1 + item} producer 0 produced item",
                      f"at time {1 + item} producer 0 adding item, count now 1",
                      f"at time {1 + item} consumer 0 removing item, count now 0",
                      f"at time {2 + item} consumer 0 consumed item"]
        trace = self.dir / "long.txt"
        trace.write_text("\n".join(lines) + "\n")
        page = self.kept_page()
        result = run(PELLMAR_TRACE, "replay", "-o", page, trace)
        self.assertEqual(result.returncode, 2)
        # Up to T ms there are 4T - 1 lines: 19999 at 5000.
        self.assertEqual(result.stderr, "pellmar-trace: the trace holds 20400 lines; replay shows at most 20000: "
                                        "narrow it: --from 0 --to 5000\n")
        self.assert_left_as_it_was(page)
        fits = run(PELLMAR_TRACE, "replay", "-o", page, "--from", "0", "--to", "5000", trace)
        self.assertEqual(fits.returncode, 0, fits.stderr)
        text = page.read_text()
        data = json.loads(text[text.index('type="application/json">') + 24:text.index("</script>")])
        self.assertEqual(len(data["steps"]), 19999)

    def test_the_page_cannot_replace_its_trace(self):
        trace = self.dir / "run.txt"
        trace.write_text(run(TEST_PELLMAR, *self.NUMBERS).stdout)
        result = run(PELLMAR_TRACE, "replay", "-o", trace, trace)
        self.assertEqual(result.returncode, 2)
        self.assertIn("is the input", result.stderr)
        self.assertTrue(trace.read_text().startswith("at time"))


if __name__ == "__main__":
    TEST_PELLMAR, PELLMAR_TRACE, EXPLORE, VARIANTS, SOURCE = (Path(word).resolve() for word in sys.argv[1:6])
    unittest.main(argv=sys.argv[:1], verbosity=2)
