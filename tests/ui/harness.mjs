// SPDX-License-Identifier: GPL-3.0-or-later
// Test harness for the start page: serves ui/ from a loopback HTTP server, drives Debian's
// Chromium through playwright-core and injects the client's own page-side scripts
// (src/bridge/host.js and desktop.js) into every page before the page's own scripts run. They
// talk to a fake channel in place of WebKit's, which answers as each test scripts it.

import { before, after } from 'node:test';
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  throw new Error('playwright-core is missing: run `npm ci` in tests/ui first');
}

const ROOT = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const UI_DIR = join(ROOT, 'ui');
const HOST_JS = readFileSync(join(ROOT, 'src/bridge/host.js'), 'utf8');
const DESKTOP_JS = readFileSync(join(ROOT, 'src/bridge/desktop.js'), 'utf8');
const CHROMIUM = process.env.TOVANU_CHROMIUM || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

// A 2x2 opaque PNG for the images that are meant to load.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNkYPjPwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

// Serves ui/ read-only. `/fixtures/ok.png` loads; any other missing file is a 404, which is
// also what the font is unless TOVANU_UI_FONT names a WOFF2 file to serve in its place.
export async function startServer() {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    // The client serves the catalogue of the user's language; here it is English unless a test
    // hands the page another (openPage's `locale`).
    if (path === '/locale.json') {
      res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      res.end('{"language": "en", "messages": {}}');
      return;
    }
    if (path === '/fixtures/ok.png') {
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end(PNG);
      return;
    }
    let file = normalize(join(UI_DIR, path === '/' ? 'index.html' : path));
    if (path === '/fonts/InterVariable.woff2' && process.env.TOVANU_UI_FONT) file = process.env.TOVANU_UI_FONT;
    else if (!file.startsWith(UI_DIR + sep)) file = null;
    try {
      if (!file) throw new Error('outside');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((ok) => server.close(ok)) };
}

export async function launch() {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}: apt-get install -y chromium`);
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// The fake channel, installed before host.js so that host.js finds it where WebKit puts its own.
// Like the client, it answers every message by rejecting postMessage's promise with an Error
// whose message is the answer text, {"ok": value} or {"err": text}, and refuses any message
// without the page's secret with the ACL text.
//
// Answers come from `cfg.answers`, keyed by command: `{ ok: value }` or `{ err: text }`, or
// `{ byOrigin: { origin: { ok } | { err } } }`; a command with no answer is refused as the
// client refuses an unknown one. Commands named in `cfg.manual` stay pending until the test
// settles them with __test.settle(). Window operations are recorded as `window:<name>` and
// answer null unless `answers['window:<name>']` says otherwise. Tests may change
// `__test.answers` while the page runs. Calls are recorded as { id, cmd, args }; a message
// refused for its secret is not recorded.
function installFakeChannel(cfg) {
  const calls = [];
  const pending = new Map();
  let nextId = 1;
  const answerText = (outcome) => JSON.stringify('err' in outcome ? { err: String(outcome.err) } : { ok: outcome.ok ?? null });
  const answer = (outcome) => Promise.reject(new Error(answerText(outcome)));

  function answerFor(cmd, args) {
    let a = window.__test.answers[cmd];
    if (a && a.byOrigin) a = a.byOrigin[args && args.origin];
    return a;
  }

  window.__test = {
    calls,
    answers: cfg.answers || {},
    manual: new Set(cfg.manual || []),
    settle(id, outcome) {
      const p = pending.get(id);
      if (!p) throw new Error(`no pending call ${id}`);
      pending.delete(id);
      p(new Error(answerText(outcome)));
    },
  };

  function postMessage(text) {
    let message = null;
    try {
      message = JSON.parse(text);
    } catch {
      // refused below, as the client refuses what it cannot read
    }
    const name = message && typeof message.n === 'string' ? message.n : '';
    if (typeof text !== 'string' || !message || message.t !== cfg.secret) {
      return answer({ err: `Command ${name} not allowed by ACL` });
    }
    const cmd = message.k === 'window' ? `window:${name}` : name;
    const call = { id: nextId++, cmd, args: message.a };
    calls.push(call);
    if (window.__test.manual.has(cmd)) return new Promise((_, reject) => pending.set(call.id, reject));
    const a = answerFor(cmd, message.a) || (message.k === 'window' ? { ok: null } : null);
    return answer(a || { err: `Command ${name} not allowed by ACL` });
  }

  const tovanu = Object.freeze({ postMessage });
  window.webkit = Object.freeze({ messageHandlers: Object.freeze({ tovanu }) });
}

// The page-side scripts as the client fills them in. Like the client's, they run in the top
// frame only.
function pageScripts(secret, platform) {
  const topOnly = (source) => `if (window.top === window) {\n${source}\n}`;
  const scripts = [topOnly(HOST_JS.split('__SECRET__').join(secret))];
  if (platform) scripts.push(topOnly(DESKTOP_JS.split('__PLATFORM__').join(platform)));
  return scripts;
}

export const EMPTY_LIST = { servers: [], current: null };

// Opens the start page in a fresh context (own storage). Options:
//   answers, manual: the fake channel's scripting (above)
//   platform: filled into desktop.js ('linux' by default; null leaves desktop.js out)
//   init: a function run in the page before anything else
//   hash: fragment to load with; colorScheme: 'light' | 'dark'; storage: initial localStorage
//   clock: fake timers, paused once the page has routed; waitRouted: wait for the first route (default)
//   locale: the catalogue served as locale.json (by default an empty one: the page stays English)
export async function openPage(browser, base, opts = {}) {
  const context = await browser.newContext({ colorScheme: opts.colorScheme || 'light', viewport: opts.viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  page.on('dialog', (d) => { errors.push(new Error(`unexpected dialog: ${d.message()}`)); d.dismiss(); });
  if (opts.init) await page.addInitScript(opts.init);
  if (opts.locale) await page.route('**/locale.json', (route) => route.fulfill({ json: opts.locale }));
  if (opts.storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  const cfg = {
    answers: { list_servers: { ok: EMPTY_LIST }, ...(opts.answers || {}) },
    manual: opts.manual || [],
    secret: randomBytes(16).toString('hex'),
  };
  await page.addInitScript(installFakeChannel, cfg);
  for (const content of pageScripts(cfg.secret, opts.platform === undefined ? 'linux' : opts.platform)) {
    await page.addInitScript({ content });
  }
  if (opts.clock) await page.clock.install();
  await page.goto(`${base}/index.html${opts.hash ? '#' + opts.hash : ''}`);
  if (opts.waitRouted !== false) await waitRouted(page);
  // An installed clock still follows real time; stop it so only runFor() moves it.
  if (opts.clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
  return { page, context, errors };
}

// A test file's server and browser: started before its tests, closed after them. `open` opens the
// start page in a fresh context (openPage's options); `base` is the server's address.
export function startPageSuite() {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    open: (opts) => openPage(browser, server.base, opts),
    get base() { return server.base; },
  };
}

// True once exactly one of the two views is shown.
export async function waitRouted(page) {
  await page.waitForFunction(() =>
    document.getElementById('connect-view').hidden !== document.getElementById('servers-view').hidden);
}

export async function calls(page, cmd) {
  return page.evaluate((c) => window.__test.calls.filter((x) => !c || x.cmd === c), cmd);
}

export async function settle(page, id, outcome) {
  await page.evaluate(([i, o]) => window.__test.settle(i, o), [id, outcome]);
}

export async function setAnswer(page, cmd, answer) {
  await page.evaluate(([c, a]) => { window.__test.answers[c] = a; }, [cmd, answer]);
}

// Waits until `fn` (run in the page) returns a truthy value. The deadline only matters when
// a test fails, so it leaves room for a loaded machine.
export async function until(page, fn, arg) {
  await page.waitForFunction(fn, arg, { timeout: 15000 });
}

// Lets pending promise callbacks and queued tasks run, for checks that something did not
// happen. A message channel is used because it is not among the timers a fake clock replaces.
export async function flush(page) {
  await page.evaluate(() => new Promise((ok) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => ok();
    ch.port2.postMessage(0);
  }));
}
