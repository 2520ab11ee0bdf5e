// SPDX-License-Identifier: MIT
// Headless Chromium driven over its DevTools protocol on a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL, ours on its fd 3,
// its own on fd 4), with what the viewer check needs of a browser: pages
// that load a URL, run a function and take a key press, and the errors a
// page throws. Node.js's own modules only, so any Node.js from 18 on runs it.
//
//   const browser = await launchChromium(path, flags);
//   const page = await browser.newPage();   // goto, evaluate, press, errors, close
//   await browser.close();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const replyTimeoutMs = 30_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Key presses as a keyboard gives them: the key, its code and the text it
// types (so that the page sees keydown, keypress and keyup).
function keyEvents(key) {
  const code = /^[0-9]$/.test(key) ? `Digit${key}` : `Key${key.toUpperCase()}`;
  const common = { key, code, windowsVirtualKeyCode: key.toUpperCase().charCodeAt(0) };
  return [{ type: 'keyDown', text: key, unmodifiedText: key, ...common }, { type: 'keyUp', ...common }];
}

class Connection {
  constructor(toBrowser, fromBrowser) {
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.replies = new Map();
    this.listeners = new Set();
    this.closed = null;
    let pending = '';
    fromBrowser.setEncoding('utf8');
    fromBrowser.on('data', (chunk) => {
      const parts = (pending + chunk).split('\0');
      pending = parts.pop();
      for (const part of parts) this.dispatch(JSON.parse(part));
    });
    fromBrowser.on('close', () => this.fail('Chromium closed its DevTools pipe'));
    fromBrowser.on('error', (error) => this.fail(`Chromium's DevTools pipe: ${error.message}`));
    toBrowser.on('error', (error) => this.fail(`Chromium's DevTools pipe: ${error.message}`));
  }

  dispatch(message) {
    if (message.id === undefined) {
      for (const listener of this.listeners) listener(message);
      return;
    }
    const reply = this.replies.get(message.id);
    if (!reply) return;
    this.replies.delete(message.id);
    clearTimeout(reply.timer);
    if (message.error) reply.reject(new Error(`${reply.method}: ${message.error.message}`));
    else reply.resolve(message.result);
  }

  fail(why) {
    this.closed = why;
    for (const reply of this.replies.values()) {
      clearTimeout(reply.timer);
      reply.reject(new Error(`${reply.method}: ${why}`));
    }
    this.replies.clear();
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(new Error(`${method}: ${this.closed}`));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.replies.delete(id);
        reject(new Error(`${method}: no reply from Chromium within ${replyTimeoutMs / 1000} s`));
      }, replyTimeoutMs);
      this.replies.set(id, { method, resolve, reject, timer });
      this.toBrowser.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });
  }

  // The first event of this name in this session that `accept` takes.
  event(method, sessionId, accept = () => true) {
    return new Promise((resolve, reject) => {
      const listener = (message) => {
        if (message.method !== method || message.sessionId !== sessionId || !accept(message.params)) return;
        this.listeners.delete(listener);
        clearTimeout(timer);
        resolve(message.params);
      };
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject(new Error(`${method}: not seen within ${replyTimeoutMs / 1000} s`));
      }, replyTimeoutMs);
      this.listeners.add(listener);
    });
  }
}

class Page {
  constructor(connection, targetId, sessionId) {
    this.connection = connection;
    this.targetId = targetId;
    this.sessionId = sessionId;
    this.errors = [];
    connection.listeners.add((message) => {
      if (message.sessionId === sessionId && message.method === 'Runtime.exceptionThrown') {
        const details = message.params.exceptionDetails;
        this.errors.push(details.exception?.description || details.text);
      }
    });
  }

  send(method, params) {
    return this.connection.send(method, params, this.sessionId);
  }

  // Loads the URL and waits for its load event.
  async goto(url) {
    const loaded = this.connection.event('Page.loadEventFired', this.sessionId);
    const { errorText } = await this.send('Page.navigate', { url });
    if (errorText) throw new Error(`cannot load ${url}: ${errorText}`);
    await loaded;
  }

  // The value of a function of no arguments run in the page.
  async evaluate(fn) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate',
      { expression: `(${fn})()`, returnByValue: true, awaitPromise: true });
    if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
    return result.value;
  }

  async press(key) {
    for (const event of keyEvents(key)) await this.send('Input.dispatchKeyEvent', event);
  }

  async close() {
    await this.connection.send('Target.closeTarget', { targetId: this.targetId });
  }
}

// Starts Chromium headless with the given flags and a profile of its own,
// removed at close. As root Chromium starts only without its sandbox.
export async function launchChromium(executablePath, flags) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pellmar-chromium-'));
  const asRoot = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  const child = spawn(executablePath,
    ['--headless', '--remote-debugging-pipe', `--user-data-dir=${profile}`, ...asRoot, ...flags, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stop = () => child.kill('SIGKILL');
  process.on('exit', stop);
  const connection = new Connection(child.stdio[3], child.stdio[4]);
  const started = await Promise.race([
    connection.send('Browser.getVersion').then(() => null, (error) => error.message),
    exited.then((status) => `Chromium exited (status ${status}) before it answered`),
  ]);
  const cleanUp = () => {
    process.off('exit', stop);
    fs.rmSync(profile, { recursive: true, force: true });
  };
  if (started) {
    stop();
    cleanUp();
    throw new Error(`${started}; its last output: ${stderr.trim()}`);
  }
  return {
    async newPage() {
      const { targetId } = await connection.send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await connection.send('Target.attachToTarget', { targetId, flatten: true });
      const page = new Page(connection, targetId, sessionId);
      await page.send('Page.enable');
      await page.send('Runtime.enable');
      return page;
    },
    async close() {
      await connection.send('Browser.close').catch(() => {});
      const timer = setTimeout(stop, 10_000);
      await exited;
      clearTimeout(timer);
      cleanUp();
    },
  };
}
