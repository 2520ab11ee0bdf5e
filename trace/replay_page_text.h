// SPDX-License-Identifier: MIT
// The fixed text of the replay page (trace/replay_page.h): its markup, its
// style and its script, between which replay_page puts the title and the
// steps. Only replay_page.cpp includes it.
//
// The script reads the steps from the element #replay-data, a JSON
// document:
//   title, noun, capacity, states (the states' names, by ReplayState),
//   workers (names), opening {count, workers: [state, items, ...]},
//   steps: [[number, count, actor or -1, words, [worker, state, items, ...],
//            extra], ...]
// where extra, present only when the step has any, is
//   {locks: [[name, holder or -1]], conditions: [[name, [waiter...]]],
//    woken: [worker...], finding: words}.
// Seeking anywhere is quick: the state is kept every 256 steps and the
// steps since are replayed.
#ifndef PELLMAR_TRACE_REPLAY_PAGE_TEXT_H
#define PELLMAR_TRACE_REPLAY_PAGE_TEXT_H

#include <string_view>

namespace pellmar::trace::replay_text {

inline constexpr std::string_view head = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy"
 content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>)page";

inline constexpr std::string_view style = R"page(</title>
<style>
body { font-family: sans-serif; margin: 16px 20px; color: #222; background: #fff; }
h1 { font-size: 18px; margin: 0 0 10px; }
#controls { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; margin-bottom: 10px; }
#controls button { font-size: 14px; min-width: 34px; padding: 3px 8px; }
#seek { flex: 1 1 300px; }
#where { font-variant-numeric: tabular-nums; margin: 4px 0 8px; color: #444; }
#line { font-family: monospace; font-size: 15px; padding: 6px 8px; background: #f4f6fa;
  border-left: 4px solid #1f5fbf; margin-bottom: 8px; white-space: pre-wrap; }
#finding { font-size: 15px; padding: 6px 8px; background: #fde8e8; border-left: 4px solid #d62728;
  color: #8a1010; margin-bottom: 8px; }
#buffer { display: flex; align-items: center; gap: 10px; margin-bottom: 10px; }
#slots { display: flex; gap: 3px; }
.slot { width: 28px; height: 36px; border: 2px solid #555; border-radius: 3px; background: #fff; }
.slot.full { background: #1f5fbf; }
.slot.over { border-color: #d62728; border-style: dashed; }
.slot.over.full { background: #d62728; }
#meter { width: 320px; height: 24px; border: 2px solid #555; border-radius: 3px; }
#meter-fill { height: 100%; background: #1f5fbf; }
#count { font-size: 16px; font-variant-numeric: tabular-nums; }
#monitor { margin-bottom: 10px; font-size: 14px; }
#monitor div { margin: 2px 0; }
table { border-collapse: collapse; font-size: 14px; }
th, td { padding: 3px 10px; text-align: left; border-bottom: 1px solid #e4e4e4; }
td.items { text-align: right; font-variant-numeric: tabular-nums; }
tr.actor { background: #fff3b0; }
tr.woken td.note::before { content: "woken "; color: #2c7a2c; font-weight: bold; }
.state { border-radius: 3px; padding: 1px 6px; }
.s0, .s4 { background: #d6e2f5; }
.s1 { background: #fbd9bd; }
.s2 { background: #cdeccd; font-weight: bold; }
.s3 { background: #e6d6f0; }
.s5 { background: #e8e8e8; }
.s6 { background: #f4f4f4; color: #888; }
#keys { color: #666; font-size: 12px; margin-top: 12px; }
</style>
</head>
<body>
<h1 id="title"></h1>
<div id="controls">
<button id="first" title="the start (Home)">|&#x25C0;</button>
<button id="back" title="one step back (left arrow)">&#x25C0;</button>
<button id="play" title="play or pause (space)">&#x25B6; play</button>
<button id="forward" title="one step on (right arrow)">&#x25B6;</button>
<button id="last" title="the end (End)">&#x25B6;|</button>
<label>speed <select id="speed">
<option value="1">1 step/s</option><option value="2">2 steps/s</option><option value="4" selected>4 steps/s</option>
<option value="10">10 steps/s</option><option value="30">30 steps/s</option><option value="100">100 steps/s</option>
<option value="300">300 steps/s</option></select></label>
<input id="seek" type="range" min="0" value="0" aria-label="step">
</div>
<div id="controls2" style="display:flex; gap:6px; align-items:center; margin-bottom:8px">
<select id="worker" aria-label="worker"></select>
<button id="previous-event" title="this worker's previous step (p)">previous step of</button>
<button id="next-event" title="this worker's next step (n)">next step of</button>
<button id="next-finding" title="the next marked step (f)">marked step</button>
</div>
<div id="where"></div>
<div id="finding" hidden></div>
<div id="line"></div>
<div id="buffer"><div id="slots"></div><div id="meter" hidden><div id="meter-fill"></div></div>
<span id="count"></span></div>
<div id="monitor" hidden></div>
<table><thead><tr><th>worker</th><th>state</th><th>items so far</th><th></th></tr></thead>
<tbody id="rows"></tbody></table>
<div id="keys">Keys: &larr; &rarr; a step, space play or pause, Home and End, n and p the chosen
worker's next and previous step, f the next marked step. The address keeps the step: #step=N.</div>
<script id="replay-data" type="application/json">)page";

inline constexpr std::string_view script = R"page(</script>
<script>
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("replay-data").textContent);
  const steps = data.steps, total = steps.length, workers = data.workers.length, every = 256;
  const $ = (id) => document.getElementById(id);
  let capacity = data.capacity;
  if (!(capacity > 0)) {
    capacity = Math.max(1, data.opening.count);
    for (const step of steps) capacity = Math.max(capacity, step[1]);
  }

  // The workers' states and items after step n, kept every `every` steps.
  const apply = (states, items, step) => {
    const changes = step[4];
    for (let j = 0; j < changes.length; j += 3) {
      states[changes[j]] = changes[j + 1];
      items[changes[j]] = changes[j + 2];
    }
  };
  const opening = [new Uint8Array(workers), new Float64Array(workers)];
  for (let w = 0; w < workers; ++w) {
    opening[0][w] = data.opening.workers[2 * w];
    opening[1][w] = data.opening.workers[2 * w + 1];
  }
  const kept = [[opening[0].slice(), opening[1].slice()]];
  for (let n = 1; n <= total; ++n) {
    apply(opening[0], opening[1], steps[n - 1]);
    if (n % every === 0) kept.push([opening[0].slice(), opening[1].slice()]);
  }
  let shown = -1, states = null, items = null;
  const moveTo = (n) => {
    if (n === shown + 1 && states) { apply(states, items, steps[n - 1]); return; }
    const base = Math.floor(n / every);
    states = kept[base][0].slice(); items = kept[base][1].slice();
    for (let k = base * every + 1; k <= n; ++k) apply(states, items, steps[k - 1]);
  };

  // Each worker's steps, and the marked ones, in order.
  const byWorker = Array.from({ length: workers }, () => []);
  const marked = [];
  steps.forEach((step, index) => {
    if (step[2] >= 0) byWorker[step[2]].push(index + 1);
    if (step[5] && step[5].finding) marked.push(index + 1);
  });
  // The index of the first entry of the sorted `list` above n.
  const after = (list, n) => {
    let lo = 0, hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] > n) hi = mid; else lo = mid + 1;
    }
    return lo;
  };

  // The page's fixed parts.
  $("title").textContent = data.title;
  const seek = $("seek");
  seek.max = String(total);
  const slots = [];
  if (capacity <= 64) {
    for (let s = 0; s < capacity; ++s) {
      const slot = document.createElement("div");
      slot.className = "slot";
      $("slots").appendChild(slot);
      slots.push(slot);
    }
  } else {
    $("meter").hidden = false;
  }
  const rows = [];
  for (let w = 0; w < workers; ++w) {
    const row = document.createElement("tr");
    row.dataset.worker = String(w);
    row.innerHTML = "<th></th><td><span class=\"state\"></span></td><td class=\"items\"></td><td class=\"note\"></td>";
    row.firstChild.textContent = data.workers[w];
    $("rows").appendChild(row);
    rows.push({ row: row, state: row.querySelector(".state"), items: row.querySelector(".items"),
                note: row.querySelector(".note"), shown: [-1, -1, ""] });
    const option = document.createElement("option");
    option.value = String(w); option.textContent = data.workers[w];
    $("worker").appendChild(option);
  }
  $("next-finding").disabled = marked.length === 0;
  const anyMonitor = steps.some((step) => step[5] && (step[5].locks || step[5].conditions));

  let step = 0, shownCount = -1, actorRow = -1, wokenRows = [];
  const render = () => {
    const n = step;
    const current = n > 0 ? steps[n - 1] : null;
    const extra = (current && current[5]) || {};
    const count = current ? current[1] : data.opening.count;
    moveTo(n); shown = n;
    if (count !== shownCount) {
      // A count past the capacity (a broken monitor's) fills slots that
      // do not exist, drawn red.
      for (let s = slots.length; s < Math.min(count, 64) && slots.length > 0; ++s) {
        const slot = document.createElement("div");
        slot.className = "slot over";
        $("slots").appendChild(slot);
        slots.push(slot);
      }
      slots.forEach((slot, s) => { slot.classList.toggle("full", s < count); slot.hidden = s >= capacity && s >= count; });
      $("meter-fill").style.width = Math.min(100, 100 * count / capacity) + "%";
      $("count").textContent = "count " + count + " of " + capacity;
      shownCount = count;
    }
    $("where").textContent = (current ? data.noun + " " + current[0] : "before the first " + data.noun) +
      " (" + n + " of " + total + ")";
    $("line").textContent = current ? current[3] : "nothing has happened yet";
    $("finding").hidden = !extra.finding;
    $("finding").textContent = extra.finding ? "breaks the rule: " + extra.finding : "";
    const notes = new Array(workers).fill("");
    if (anyMonitor) {
      const lines = [];
      for (const [name, holder] of extra.locks || []) {
        lines.push(name + ": " + (holder >= 0 ? "held by " + data.workers[holder] : "free"));
        if (holder >= 0) notes[holder] += "holds " + name + " ";
      }
      for (const [name, waiters] of extra.conditions || []) {
        const names = waiters.map((w) => data.workers[w]).join(", ");
        lines.push(name + ": " + (waiters.length ? "waiting: " + names : "nobody waiting"));
        for (const w of waiters) notes[w] += "waits on " + name + " ";
      }
      if (extra.woken && extra.woken.length) lines.push("woken: " + extra.woken.map((w) => data.workers[w]).join(", "));
      const monitor = $("monitor");
      monitor.hidden = false;
      monitor.replaceChildren(...lines.map((text) => {
        const line = document.createElement("div");
        line.textContent = text;
        return line;
      }));
    }
    for (let w = 0; w < workers; ++w) {
      const r = rows[w];
      if (r.shown[0] !== states[w]) {
        r.state.textContent = r.row.dataset.state = data.states[states[w]];
        r.state.className = "state s" + states[w];
        r.shown[0] = states[w];
      }
      if (r.shown[1] !== items[w]) { r.items.textContent = String(items[w]); r.shown[1] = items[w]; }
      if (r.shown[2] !== notes[w]) { r.note.textContent = notes[w].trim(); r.shown[2] = notes[w]; }
    }
    const actor = current ? current[2] : -1;
    if (actorRow >= 0) rows[actorRow].row.classList.remove("actor");
    if (actor >= 0) rows[actor].row.classList.add("actor");
    actorRow = actor;
    for (const w of wokenRows) rows[w].row.classList.remove("woken");
    wokenRows = extra.woken || [];
    for (const w of wokenRows) rows[w].row.classList.add("woken");
    seek.value = String(n);
  };

  // The address keeps the step, except while playing (browsers limit how
  // often it may change).
  let timer = null;
  const keepInAddress = () => {
    const fragment = "#step=" + step;
    if (location.hash === fragment) return;
    try { history.replaceState(null, "", fragment); } catch (e) { location.replace(fragment); }
  };
  const go = (n) => {
    step = Math.max(0, Math.min(total, n));
    render();
    if (!timer) keepInAddress();
  };
  const pause = () => {
    if (timer) { clearInterval(timer); timer = null; }
    $("play").textContent = "\u25B6 play";
    keepInAddress();
  };
  const play = () => {
    if (timer) clearInterval(timer);
    if (step >= total) go(0);
    const next = () => { if (step >= total) pause(); else { step += 1; render(); } };
    timer = setInterval(next, 1000 / Number($("speed").value));
    $("play").textContent = "pause";
  };
  const toggle = () => { if (timer) pause(); else play(); };
  const chosen = () => Number($("worker").value);
  const nextOf = (list) => { const i = after(list, step); if (i < list.length) go(list[i]); };
  const previousOf = (list) => { const i = after(list, step - 1) - 1; if (i >= 0) go(list[i]); };
  const nextMarked = () => {
    if (!marked.length) return;
    const i = after(marked, step);
    go(marked[i < marked.length ? i : 0]);
  };

  $("first").onclick = () => go(0);
  $("back").onclick = () => go(step - 1);
  $("forward").onclick = () => go(step + 1);
  $("last").onclick = () => go(total);
  $("play").onclick = toggle;
  $("speed").onchange = () => { if (timer) play(); };
  seek.oninput = () => go(Number(seek.value));
  $("next-event").onclick = () => { if (workers) nextOf(byWorker[chosen()]); };
  $("previous-event").onclick = () => { if (workers) previousOf(byWorker[chosen()]); };
  $("next-finding").onclick = nextMarked;
  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const keys = {
      ArrowRight: () => go(step + 1), ArrowLeft: () => go(step - 1), " ": toggle,
      Home: () => go(0), End: () => go(total),
      n: () => $("next-event").onclick(), p: () => $("previous-event").onclick(), f: nextMarked,
    };
    const action = keys[event.key];
    if (!action || (event.target.tagName === "SELECT" && event.key.startsWith("Arrow"))) return;
    event.preventDefault();
    action();
  });
  const fromAddress = () => {
    const found = /^#step=(\d+)$/.exec(location.hash);
    if (found && Number(found[1]) !== step) go(Number(found[1]));
  };
  window.addEventListener("hashchange", fromAddress);
  render();
  fromAddress();
  document.body.dataset.ready = "1";
})();
</script>
</body>
</html>
)page";

}  // namespace pellmar::trace::replay_text

#endif
