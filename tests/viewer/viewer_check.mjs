// SPDX-License-Identifier: MIT
// Opens the exports of a real run in a real viewer: speedscope, served from
// 127.0.0.1, in headless Chromium. Reads the page as a user would see it,
// stepping through the threads with speedscope's "n" (next) key, and checks
// that the process and every worker are there: in the Trace Event export,
// and in speedscope's own format, where its sandwich view lists each state
// once (one frame, so one colour, per state). Then draws a hand-made trace
// with `plot --steps` and checks, as Chromium lays it out, one column per
// line and each overtake marked. Chromium is driven over its DevTools
// protocol (devtools.mjs), so any Node.js from 18 on, Debian 12's among
// them, runs the check.
//
//   node viewer_check.mjs TEST_PELLMAR PELLMAR_TRACE [OVERTAKE_TRACE]
//
// Exit status: 0 ok, 1 a check failed, 77 Chromium or speedscope's npm
// package is missing (a failure instead when PELLMAR_REQUIRE_VIEWER=1).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, sleep } from './devtools.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const skipStatus = process.env.PELLMAR_REQUIRE_VIEWER === '1' ? 1 : 77;
const deadlineMs = 180_000;

function skip(why) {
  console.log(`viewer check not run: ${why}`);
  process.exit(skipStatus);
}

function findChromium() {
  const candidates = [process.env.CHROMIUM, 'chromium', 'chromium-browser'].filter(Boolean);
  for (const name of candidates) {
    if (name.includes('/')) {
      if (fs.existsSync(name)) return name;
      continue;
    }
    for (const dir of (process.env.PATH || '').split(':')) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

// Serves speedscope's files and the export (as /run.json), and nothing
// outside them; the export can be changed while it serves.
function serve(root, exports) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname;
    const exportPath = exports.path;
    const file = name === '/run.json' ? exportPath : path.join(root, path.normalize(name));
    if (file !== exportPath && !file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      response.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function check(condition, message) {
  if (!condition) {
    console.error(`viewer check failed: ${message}`);
    process.exit(1);
  }
}

// The toolbar's title: "<process> (pid 1), <thread> (tid 3) (3/7)", or for
// speedscope's own format "<profile> (3/7)".
async function profileTitle(page) {
  const text = await page.evaluate(() => document.body.innerText);
  return text.split('\n').find((line) => / \(\d+\/\d+\)$/.test(line)) || null;
}

async function waitForTitle(page, differentFrom) {
  const until = Date.now() + 30_000;
  for (;;) {
    const title = await profileTitle(page);
    if (title && title !== differentFrom) return title;
    check(Date.now() < until, `speedscope showed no new profile title (last: ${JSON.stringify(title)})`);
    await sleep(100);
  }
}

// Steps through every profile from the first: the titles, in order.
async function profileTitles(page) {
  const titles = [];
  let title = await waitForTitle(page, null);
  for (;;) {
    titles.push(title);
    const [, index, total] = title.match(/\((\d+)\/(\d+)\)$/);
    if (Number(index) === Number(total)) return titles;
    await page.press('n');
    title = await waitForTitle(page, title);
  }
}

async function openInSpeedscope(browser, port) {
  const page = await browser.newPage();
  const profileUrl = encodeURIComponent(`http://127.0.0.1:${port}/run.json`);
  await page.goto(`http://127.0.0.1:${port}/index.html#profileURL=${profileUrl}`);
  return { page, errors: page.errors };
}

async function checkTraceEvent(browser, port, numbers, expected) {
  const { page, errors } = await openInSpeedscope(browser, port);
  const processName = `test-pellmar ${numbers.join(' ')}`;
  const seen = [];
  for (const title of await profileTitles(page)) {
    const match = title.match(/^(.*) \(pid \d+\), (.*) \(tid \d+\) \((\d+)\/(\d+)\)$/);
    check(match, `unexpected title ${JSON.stringify(title)}`);
    const [, processShown, thread, , total] = match;
    check(processShown === processName, `process shown as ${JSON.stringify(processShown)}`);
    check(Number(total) === expected.length, `${total} threads shown, expected ${expected.length}`);
    seen.push(thread);
  }
  check(JSON.stringify(seen) === JSON.stringify(expected), `threads ${JSON.stringify(seen)}`);
  check(errors.length === 0, `page errors: ${errors.join('; ')}`);
  await page.close();
  console.log(`viewer check: speedscope shows "${processName}" with ${seen.join(', ')}`);
}

// speedscope's own format: a profile per worker, and in the sandwich view
// ("3"), which lists a profile's frames, each state once and whole.
async function checkSpeedscopeFormat(browser, port, expected) {
  const states = ['making item', 'waiting for room', 'start delay', 'waiting for an item', 'using item'];
  const { page, errors } = await openInSpeedscope(browser, port);
  const titles = await profileTitles(page);
  const names = titles.map((title) => title.replace(/ \(\d+\/\d+\)$/, ''));
  check(JSON.stringify(names) === JSON.stringify(expected), `profiles ${JSON.stringify(names)}`);
  await page.press('3');
  const until = Date.now() + 30_000;
  let listed = [];
  for (;;) {
    const text = await page.evaluate(() => document.body.innerText);
    listed = text.split('\n').map((line) => line.trim()).filter((line) => states.includes(line));
    if (listed.length > 0 || Date.now() > until) break;
    await sleep(100);
  }
  check(listed.length > 0, 'the sandwich view lists no state');
  check(new Set(listed).size === listed.length, `a state listed twice: ${JSON.stringify(listed)}`);
  check(errors.length === 0, `page errors: ${errors.join('; ')}`);
  await page.close();
  console.log(`viewer check: speedscope's format shows ${names.length} profiles; the last lists ${listed.join(', ')}`);
}

// The picture as Chromium lays it out: a tick per line, each in a column of
// its own in the order of the lines, and the overtakes at the lines that
// served the ones passed.
async function checkStepPicture(browser, pellmarTrace, overtakeTrace, directory) {
  const svgPath = path.join(directory, 'steps.svg');
  execFileSync(pellmarTrace, ['plot', '--steps', '-o', svgPath, '1', '2', '2', '4', '10', '5', overtakeTrace],
    { timeout: 60_000 });
  const lines = fs.readFileSync(overtakeTrace, 'utf8').trim().split('\n');
  const page = await browser.newPage();
  await page.goto(`file://${svgPath}`);
  const shown = await page.evaluate(() => {
    const box = (element) => element.getBoundingClientRect();
    const title = (element) => element.querySelector('title')?.textContent || '';
    return {
      ticks: [...document.querySelectorAll('rect.line')].map((e) => ({ x: box(e).x, title: title(e) })),
      overtaken: [...document.querySelectorAll('circle.overtaken')].map(title),
      passers: [...document.querySelectorAll('circle.passer')].map(title),
    };
  });
  await page.close();
  check(shown.ticks.length === lines.length, `${shown.ticks.length} ticks for ${lines.length} lines`);
  shown.ticks.forEach((tick, i) => {
    check(tick.title === `line ${i + 1}: ${lines[i]}`, `tick ${i}: ${JSON.stringify(tick.title)}`);
    check(i === 0 || tick.x > shown.ticks[i - 1].x, `line ${i + 1} is not right of line ${i}`);
  });
  const overtaken = shown.overtaken.map((title) => title.split(':')[0]);
  check(JSON.stringify(overtaken) === JSON.stringify(['line 10', 'line 14']), `overtaken at ${overtaken}`);
  check(shown.overtaken[0].startsWith('line 10: producer 1, who asked first, is served after 1 overtake: producer 0 (line 6)'),
    shown.overtaken[0]);
  check(shown.overtaken[1].startsWith('line 14: consumer 0, who asked first, is served after 1 overtake: consumer 1 (line 11)'),
    shown.overtaken[1]);
  check(JSON.stringify(shown.passers) === JSON.stringify(['line 6: producer 0 overtakes producer 1',
    'line 11: consumer 1 overtakes consumer 0']), `passers ${JSON.stringify(shown.passers)}`);
  console.log(`viewer check: plot --steps draws ${lines.length} lines in ${lines.length} columns, 2 overtakes marked`);
}

async function main() {
  const [testPellmar, pellmarTrace, overtakeTrace] = process.argv.slice(2);
  check(testPellmar && pellmarTrace, 'usage: node viewer_check.mjs TEST_PELLMAR PELLMAR_TRACE [OVERTAKE_TRACE]');
  const speedscope = path.join(here, 'node_modules', 'speedscope', 'dist', 'release');
  if (!fs.existsSync(path.join(speedscope, 'index.html'))) skip(`no speedscope: run npm ci --prefix ${here}`);
  const browserPath = findChromium();
  if (!browserPath) skip('no chromium on PATH (or in $CHROMIUM)');

  const numbers = ['4', '3', '4', '60', '5', '8'];
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'pellmar-viewer-'));
  const tracePath = path.join(directory, 'trace');
  fs.writeFileSync(tracePath, execFileSync(testPellmar, numbers, { timeout: 60_000 }));
  const exportAs = (format) => {
    const exportPath = path.join(directory, `${format}.json`);
    execFileSync(pellmarTrace, ['export', '--format', format, '-o', exportPath, ...numbers, tracePath],
      { timeout: 60_000 });
    return exportPath;
  };
  const expected = [];
  for (let i = 0; i < Number(numbers[1]); i++) expected.push(`producer ${i}`);
  for (let i = 0; i < Number(numbers[2]); i++) expected.push(`consumer ${i}`);

  const exports = { path: exportAs('traceevent') };
  const server = await serve(speedscope, exports);
  const port = server.address().port;
  const browser = await launchChromium(browserPath, ['--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync']);
  try {
    await checkTraceEvent(browser, port, numbers, expected);
    exports.path = exportAs('speedscope');
    await checkSpeedscopeFormat(browser, port, expected);
    if (overtakeTrace) await checkStepPicture(browser, pellmarTrace, overtakeTrace, directory);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

setTimeout(() => check(false, `no result within ${deadlineMs / 1000} s`), deadlineMs).unref();
main().catch((error) => check(false, error.stack || String(error)));
