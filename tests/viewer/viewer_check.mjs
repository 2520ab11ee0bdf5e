// SPDX-License-Identifier: MIT
// Opens the export of a real run in a real viewer: speedscope, served from
// 127.0.0.1, in headless Chromium. Reads the page as a user would see it,
// stepping through the threads with speedscope's "n" (next) key, and checks
// that the process and every worker are there.
//
//   node viewer_check.mjs TEST_PELLMAR PELLMAR_TRACE
//
// Exit status: 0 ok, 1 a check failed, 77 Chromium or the npm packages are
// missing (a failure instead when PELLMAR_REQUIRE_VIEWER=1).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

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

// Serves speedscope's files and the export, and nothing outside them.
function serve(root, exportPath) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname;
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

// The toolbar's title: "<process> (pid 1), <thread> (tid 3) (3/7)".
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
    await page.waitForTimeout(100);
  }
}

async function main() {
  const [testPellmar, pellmarTrace] = process.argv.slice(2);
  check(testPellmar && pellmarTrace, 'usage: node viewer_check.mjs TEST_PELLMAR PELLMAR_TRACE');
  const speedscope = path.join(here, 'node_modules', 'speedscope', 'dist', 'release');
  if (!fs.existsSync(path.join(speedscope, 'index.html'))) skip(`no speedscope: run npm ci --prefix ${here}`);
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    skip(`no playwright-core: run npm ci --prefix ${here}`);
  }
  const browserPath = findChromium();
  if (!browserPath) skip('no chromium on PATH (or in $CHROMIUM)');

  const numbers = ['4', '3', '4', '60', '5', '8'];
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'pellmar-viewer-'));
  const exportPath = path.join(directory, 'run.json');
  const trace = execFileSync(testPellmar, numbers, { timeout: 60_000 });
  fs.writeFileSync(path.join(directory, 'trace'), trace);
  execFileSync(pellmarTrace, ['export', '-o', exportPath, ...numbers, path.join(directory, 'trace')], {
    timeout: 60_000,
  });

  const server = await serve(speedscope, exportPath);
  const port = server.address().port;
  const browser = await chromium.launch({
    executablePath: browserPath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    const profileUrl = encodeURIComponent(`http://127.0.0.1:${port}/run.json`);
    await page.goto(`http://127.0.0.1:${port}/index.html#profileURL=${profileUrl}`);

    const process_name = `test-pellmar ${numbers.join(' ')}`;
    const expected = [];
    for (let i = 0; i < Number(numbers[1]); i++) expected.push(`producer ${i}`);
    for (let i = 0; i < Number(numbers[2]); i++) expected.push(`consumer ${i}`);

    const seen = [];
    let title = await waitForTitle(page, null);
    for (;;) {
      const match = title.match(/^(.*) \(pid \d+\), (.*) \(tid \d+\) \((\d+)\/(\d+)\)$/);
      check(match, `unexpected title ${JSON.stringify(title)}`);
      const [, processShown, thread, index, total] = match;
      check(processShown === process_name, `process shown as ${JSON.stringify(processShown)}`);
      check(Number(total) === expected.length, `${total} threads shown, expected ${expected.length}`);
      seen.push(thread);
      if (Number(index) === Number(total)) break;
      await page.keyboard.press('n');
      title = await waitForTitle(page, title);
    }
    check(JSON.stringify(seen) === JSON.stringify(expected), `threads ${JSON.stringify(seen)}`);
    check(errors.length === 0, `page errors: ${errors.join('; ')}`);
    console.log(`viewer check: speedscope shows "${process_name}" with ${seen.join(', ')}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

setTimeout(() => check(false, `no result within ${deadlineMs / 1000} s`), deadlineMs).unref();
main().catch((error) => check(false, error.stack || String(error)));
