// SPDX-License-Identifier: MIT
// The fixed text of the replay page (trace/replay_page.h): its markup, its
// style and its script, between which replay_page puts the title and the
// steps. Only replay_page.cpp includes it.
//
// The script reads the steps from the element #replay-data, a JSON
// document:
//   title, noun, capacity, workers (names),
//   opening {count, workers: [state, items, ...], locks, conditions},
//   overview {finding, facts: [[words, [step number...]]], lesson, link}
//     (only where the producer gives one),
//   sources [[name, text]] (likewise),
//   steps: [[number, count, actor or -1, words, [worker, state, items, ...],
//            extra], ...],
//   states (the states' words, a worker's state being an index into them),
//   kinds (by state: its ReplayState, which colours it),
//   lockNames, conditionNames, places (the words the steps name by index),
//   placeAt (by place: the source's index or -1, and the line to mark)
// where extra, present only when the step has any, is
//   {locks: [lock, holder or -1, ...], conditions: [condition, [waiter...],
//    ...], woken: [worker...], finding: words, place: index, driver: 1,
//    cause: 1, symptom: 1}.
// Seeking anywhere is quick: the state is kept every 256 steps and the
// steps since are replayed. The driver's own steps are folded unless the
// reader asks for them: stepping, playing and the list pass over them,
// but a marked step is never folded.
#ifndef PELLMAR_TRACE_REPLAY_PAGE_TEXT_H
#define PELLMAR_TRACE_REPLAY_PAGE_TEXT_H

#include <string_view>

namespace pellmar::trace::replay_text {

// Stops inside the open title element, so the escaped title must follow directly. The policy
// forbids loading anything and allows just inline style and script; an image, font or script file
// added to the page would be blocked by the browser. The charset applies to the steps as well:
// append_quoted copies bytes above 0x7f unchanged, so the words must be UTF-8. The delimiter
// `page` lets these raw strings contain a quote after a parenthesis, as the script does in many
// places.
inline constexpr std::string_view head = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy"
 content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>)page";

// Closes the title and stops inside the open data element, whose JSON type keeps the browser from
// running it. The script finds elements by the ids here, so both change together. The classes s0
// to s15 are numbered by ReplayState's values, which the page gets through `kinds`: a state
// inserted in the middle would shift the colours. The rows of #steps-rows are 18px high because
// the script computes with rowHeight = 18; at another height the drawn rows would drift from the
// scroll position.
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
.s6, .s14 { background: #f4f4f4; color: #888; }
.s7, .s15 { background: #eeeeee; color: #666; }
.s8 { background: #e8e8e8; }
.s9 { background: #fbd9bd; }
.s10 { background: #e6d6f0; }
.s11 { background: #f7e3a1; }
.s12 { background: #cdeccd; font-weight: bold; }
.s13 { background: #d6e2f5; }
#overview { font-size: 15px; padding: 8px 10px; background: #f7f3e8; border-left: 4px solid #b8860b;
  margin-bottom: 10px; }
#overview ul { margin: 6px 0; padding-left: 20px; }
#place { font-family: monospace; font-size: 13px; color: #555; margin: -4px 0 8px 12px; }
#panels { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
#panels > div { min-width: 0; }
#source-panel { flex: 2 1 480px; }
#steps-panel { flex: 1 1 320px; }
#source, #steps { position: relative; max-height: 460px; overflow: auto; border: 1px solid #ddd;
  font-family: monospace; font-size: 12px; margin: 4px 0 0; }
#source .src { white-space: pre; padding: 0 6px; }
#source .src.current { background: #fff3b0; }
#source .no { display: inline-block; width: 4em; color: #999; text-align: right; margin-right: 8px; }
#source .marks:not(:empty) { background: #1f5fbf; color: #fff; border-radius: 3px; padding: 0 4px;
  margin-right: 6px; font-family: sans-serif; }
#steps { height: 460px; }
#steps-space { width: 1px; }
#steps-rows { position: absolute; left: 0; top: 0; margin: 0; padding: 0; list-style: none; }
#steps-rows li { height: 18px; line-height: 18px; padding: 0 6px; white-space: nowrap; }
#steps-rows li.current { background: #fff3b0; }
#steps-rows li.driver a { color: #777; }
#steps-rows a { color: inherit; text-decoration: none; }
.mark { border-radius: 3px; padding: 0 4px; margin-right: 4px; font-family: sans-serif; font-size: 11px;
  color: #fff; }
.mark.cause { background: #b8860b; }
.mark.symptom { background: #d62728; }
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
<label id="driver-toggle" hidden><input id="show-driver" type="checkbox"> show the driver's
<span id="driver-count"></span> steps (d)</label>
</div>
<div id="overview" hidden></div>
<div id="where"></div>
<div id="finding" hidden></div>
<div id="line"></div>
<div id="place" hidden></div>
<div id="panels">
<div id="state-panel">
<div id="buffer"><div id="slots"></div><div id="meter" hidden><div id="meter-fill"></div></div>
<span id="count"></span></div>
<div id="monitor" hidden></div>
<table><thead><tr><th>worker</th><th>state</th><th>items so far</th><th></th></tr></thead>
<tbody id="rows"></tbody></table>
</div>
<div id="source-panel" hidden><select id="source-file" aria-label="file"></select><div id="source"></div></div>
<div id="steps-panel" hidden><div>every step</div>
<div id="steps"><div id="steps-space"></div><ol id="steps-rows"></ol></div></div>
</div>
<div id="keys">Keys: &larr; &rarr; a step, space play or pause, Home and End, n and p the chosen
worker's next and previous step, f the next marked step<span id="driver-key" hidden>, d the driver's
steps shown or folded</span>. The address keeps the step: #step=N.</div>
<script id="replay-data" type="application/json">)page";

// Closes the data element, then runs the page. Step 0 is the opening and step n is steps[n - 1];
// step[0] is the number shown, which may differ from n. kept[k] holds states and items after step
// 256 * k: seeking to 600 copies kept[2], the state after 512, and applies steps 513 to 600. One
// step forward applies just that step. Movements set `step` and call render, which runs moveTo
// before it sets `shown`, since moveTo compares with the step shown before. Texts go in through
// textContent, so words from the trace are not read as markup.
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
  const start = [new Uint16Array(workers), new Float64Array(workers)];
  for (let w = 0; w < workers; ++w) {
    start[0][w] = data.opening.workers[2 * w];
    start[1][w] = data.opening.workers[2 * w + 1];
  }
  const kept = [[start[0].slice(), start[1].slice()]];
  for (let n = 1; n <= total; ++n) {
    apply(start[0], start[1], steps[n - 1]);
    if (n % every === 0) kept.push([start[0].slice(), start[1].slice()]);
  }
  let shown = -1, states = null, items = null;
  const moveTo = (n) => {
    if (n === shown + 1 && states) { apply(states, items, steps[n - 1]); return; }
    const base = Math.floor(n / every);
    states = kept[base][0].slice(); items = kept[base][1].slice();
    for (let k = base * every + 1; k <= n; ++k) apply(states, items, steps[k - 1]);
  };

  // Each worker's steps, those with a line of its source, and the marked
  // ones, in order; the driver's steps that fold.
  const byWorker = Array.from({ length: workers }, () => []);
  const placed = Array.from({ length: workers }, () => []);
  const marked = [];
  const folds = new Uint8Array(total + 1);
  const isMarked = (extra) => extra.finding || extra.cause || extra.symptom;
  // The source and line that step's extra marks, if any.
  const atOf = (extra) => {
    if (extra.place === undefined || !data.placeAt || data.placeAt[2 * extra.place] < 0) return null;
    return [data.placeAt[2 * extra.place], data.placeAt[2 * extra.place + 1]];
  };
  steps.forEach((step, index) => {
    const extra = step[5] || {};
    if (step[2] >= 0) byWorker[step[2]].push(index + 1);
    if (step[2] >= 0 && atOf(extra)) placed[step[2]].push(index + 1);
    if (isMarked(extra)) marked.push(index + 1);
    else if (extra.driver) folds[index + 1] = 1;
  });
  const foldable = folds.reduce((sum, f) => sum + f, 0);
  let showDriver = false;
  const visible = (n) => showDriver || !folds[n];
  // The nearest step from n on in direction `by` that is shown; n itself
  // when there is none.
  const shownFrom = (n, by) => {
    for (let k = n + by; k >= 0 && k <= total; k += by) if (k === 0 || visible(k)) return k;
    return n;
  };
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
  const opening = data.opening;
  const anyMonitor = (opening.locks && opening.locks.length) || (opening.conditions && opening.conditions.length) ||
    steps.some((step) => step[5] && (step[5].locks || step[5].conditions));
  if (foldable) {
    $("driver-toggle").hidden = $("driver-key").hidden = false;
    $("driver-count").textContent = String(foldable);
  }

  // Where a step number is on the page (a page may begin after step 1).
  const positionOf = new Map(data.overview ? steps.map((s, i) => [s[0], i + 1]) : []);
  const stepLink = (number, text) => {
    const link = document.createElement(positionOf.has(number) ? "a" : "span");
    if (positionOf.has(number)) link.href = "#step=" + positionOf.get(number);
    link.textContent = text;
    return link;
  };
  const markOf = (kind, text) => {
    const mark = document.createElement("span");
    mark.className = "mark " + kind;
    mark.textContent = text;
    return mark;
  };

  // The overview: what failed, the facts of why with links to their
  // steps, and the lesson.
  if (data.overview) {
    const o = data.overview, box = $("overview");
    const finding = document.createElement("div");
    finding.id = "overview-finding";
    finding.textContent = o.finding;
    box.appendChild(finding);
    if (o.facts.length) {
      const facts = document.createElement("ul");
      facts.id = "facts";
      for (const [words, numbers] of o.facts) {
        const fact = document.createElement("li");
        fact.appendChild(document.createTextNode(words));
        for (const number of numbers) {
          fact.appendChild(document.createTextNode(" "));
          fact.appendChild(stepLink(number, "step " + number));
        }
        facts.appendChild(fact);
      }
      box.appendChild(facts);
    }
    if (o.lesson) {
      const lesson = document.createElement("div");
      lesson.appendChild(document.createTextNode("The classic mistake: "));
      const link = document.createElement(o.link ? "a" : "span");
      link.id = "lesson";
      if (o.link) link.href = o.link;
      link.textContent = o.lesson;
      lesson.appendChild(link);
      box.appendChild(lesson);
    }
  }

  // Every step, a link each, the cause and the symptom marked. Only the
  // rows in sight are drawn, so that a list of 20,000 steps costs what one
  // of 40 does.
  const rowHeight = 18, list = $("steps");
  let listOrder = [], listDrawn = "";
  const orderList = () => {
    listOrder = [];
    for (let n = 1; n <= total; ++n) if (visible(n)) listOrder.push(n);
    $("steps-space").style.height = listOrder.length * rowHeight + "px";
    listDrawn = "";
  };
  const listItem = (n) => {
    const s = steps[n - 1], extra = s[5] || {};
    const item = document.createElement("li");
    item.className = (folds[n] ? "driver" : "") + (n === step ? " current" : "");
    if (extra.cause) item.appendChild(markOf("cause", "cause"));
    if (extra.symptom) item.appendChild(markOf("symptom", "symptom"));
    const link = document.createElement("a");
    link.href = "#step=" + n;
    link.textContent = s[0] + ". " + s[3];
    item.appendChild(link);
    return item;
  };
  const drawList = () => {
    if (!data.overview) return;
    const first = Math.max(0, Math.floor(list.scrollTop / rowHeight) - 10);
    const last = Math.min(listOrder.length, first + Math.ceil(list.clientHeight / rowHeight) + 20);
    const key = first + "," + last + "," + step;
    if (key === listDrawn) return;
    $("steps-rows").style.top = first * rowHeight + "px";
    $("steps-rows").replaceChildren(...listOrder.slice(first, last).map(listItem));
    listDrawn = key;
  };
  // The current step's row in sight, in the middle if it was not.
  const listInSight = () => {
    const i = after(listOrder, step) - 1;
    if (i < 0 || listOrder[i] !== step) return;
    const top = i * rowHeight;
    if (top < list.scrollTop || top + rowHeight > list.scrollTop + list.clientHeight)
      list.scrollTop = top - (list.clientHeight - rowHeight) / 2;
  };
  if (data.overview) {
    $("steps-panel").hidden = false;
    orderList();
    list.addEventListener("scroll", drawList);
  }

  // The user's files, each drawn when first shown, a row a line.
  const sources = (data.sources || []).map(([name, text]) => {
    const lines = text.split("\n");
    if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
    return { name: name, lines: lines, box: null, rows: null };
  });
  sources.forEach((source, f) => {
    const option = document.createElement("option");
    option.value = String(f); option.textContent = source.name;
    $("source-file").appendChild(option);
  });
  $("source-panel").hidden = sources.length === 0;
  const drawSource = (source) => {
    source.box = document.createElement("div");
    source.rows = source.lines.map((text, i) => {
      const row = document.createElement("div");
      row.className = "src";
      row.dataset.line = String(i + 1);
      row.innerHTML = "<span class=\"no\"></span><span class=\"marks\"></span><span class=\"text\"></span>";
      row.firstChild.textContent = String(i + 1);
      row.lastChild.textContent = text;
      source.box.appendChild(row);
      return row;
    });
  };
  // Scrolls `box` so that `row` is in sight, in its middle if it was not.
  const keepInSight = (box, row) => {
    if (row.offsetTop < box.scrollTop || row.offsetTop + row.offsetHeight > box.scrollTop + box.clientHeight)
      box.scrollTop = row.offsetTop - (box.clientHeight - row.offsetHeight) / 2;
  };
  let fileShown = -1, marks = [], currentRow = null;
  const showFile = (f) => {
    if (f === fileShown || !sources[f]) return;
    if (!sources[f].box) drawSource(sources[f]);
    $("source").replaceChildren(sources[f].box);
    $("source-file").value = String(f);
    fileShown = f;
  };
  // The file of step n's line, each worker's line (that of its latest
  // step with one) marked with its name, and step n's line lit.
  const renderSource = (n, extra) => {
    if (!sources.length) return;
    const at = atOf(extra);
    if (at) showFile(at[0]);
    else if (fileShown < 0) showFile(0);
    for (const row of marks) row.children[1].textContent = "";
    marks = [];
    const names = new Map();
    for (let w = 0; w < workers; ++w) {
      const i = after(placed[w], n) - 1;
      if (i < 0) continue;
      const [f, line] = atOf(steps[placed[w][i] - 1][5]);
      const row = f === fileShown && sources[f].rows[line - 1];
      if (!row) continue;
      names.set(row, (names.has(row) ? names.get(row) + ", " : "") + data.workers[w]);
    }
    for (const [row, text] of names) { row.children[1].textContent = text; marks.push(row); }
    if (currentRow) currentRow.classList.remove("current");
    currentRow = at && at[0] === fileShown ? sources[fileShown].rows[at[1] - 1] || null : null;
    if (currentRow) { currentRow.classList.add("current"); keepInSight($("source"), currentRow); }
  };

  let step = 0, shownCount = -1, actorRow = -1, wokenRows = [];
  const render = () => {
    const n = step;
    const current = n > 0 ? steps[n - 1] : null;
    const extra = (current && current[5]) || (current ? {} : { locks: opening.locks, conditions: opening.conditions });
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
    $("overview").hidden = !(data.overview && n === 0);
    $("place").hidden = extra.place === undefined;
    $("place").textContent = extra.place === undefined ? "" : data.places[extra.place];
    renderSource(n, extra);
    if (data.overview) { listInSight(); drawList(); }
    const notes = new Array(workers).fill("");
    if (anyMonitor) {
      const lines = [];
      const locks = extra.locks || [], conditions = extra.conditions || [];
      for (let i = 0; i < locks.length; i += 2) {
        const name = data.lockNames[locks[i]], holder = locks[i + 1];
        lines.push(name + ": " + (holder >= 0 ? "held by " + data.workers[holder] : "free"));
        if (holder >= 0) notes[holder] += "holds " + name + " ";
      }
      for (let i = 0; i < conditions.length; i += 2) {
        const name = data.conditionNames[conditions[i]], waiters = conditions[i + 1];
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
        r.state.className = "state s" + data.kinds[states[w]];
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
    const next = () => {
      const to = shownFrom(step, 1);
      if (to === step) pause(); else { step = to; render(); }
    };
    timer = setInterval(next, 1000 / Number($("speed").value));
    $("play").textContent = "pause";
  };
  const toggle = () => { if (timer) pause(); else play(); };
  const chosen = () => Number($("worker").value);
  const nextOf = (list) => {
    for (let i = after(list, step); i < list.length; ++i) if (visible(list[i])) return go(list[i]);
  };
  const previousOf = (list) => {
    for (let i = after(list, step - 1) - 1; i >= 0; --i) if (visible(list[i])) return go(list[i]);
  };
  const toggleDriver = () => {
    showDriver = $("show-driver").checked;
    if (data.overview) { orderList(); listInSight(); drawList(); }
  };
  const nextMarked = () => {
    if (!marked.length) return;
    const i = after(marked, step);
    go(marked[i < marked.length ? i : 0]);
  };

  $("first").onclick = () => go(0);
  $("back").onclick = () => go(shownFrom(step, -1));
  $("forward").onclick = () => go(shownFrom(step, 1));
  $("last").onclick = () => go(total);
  $("play").onclick = toggle;
  $("speed").onchange = () => { if (timer) play(); };
  // The slider lands on a shown step: the one at or before it, else after.
  seek.oninput = () => {
    const n = Number(seek.value);
    go(visible(n) ? n : (shownFrom(n, -1) !== n ? shownFrom(n, -1) : shownFrom(n, 1)));
  };
  $("show-driver").onchange = toggleDriver;
  $("source-file").onchange = () => { showFile(Number($("source-file").value)); renderSource(step, (step > 0 && steps[step - 1][5]) || {}); };
  $("next-event").onclick = () => { if (workers) nextOf(byWorker[chosen()]); };
  $("previous-event").onclick = () => { if (workers) previousOf(byWorker[chosen()]); };
  $("next-finding").onclick = nextMarked;
  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const keys = {
      ArrowRight: () => $("forward").onclick(), ArrowLeft: () => $("back").onclick(), " ": toggle,
      Home: () => go(0), End: () => go(total),
      n: () => $("next-event").onclick(), p: () => $("previous-event").onclick(), f: nextMarked,
      d: () => { if (foldable) { $("show-driver").checked = !$("show-driver").checked; toggleDriver(); } },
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
