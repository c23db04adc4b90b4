// Test harness for the start page: serves ui/ from a loopback HTTP server, drives Debian's
// Chromium through playwright-core and injects a scripted client (`__HOST__` and
// `__TOVANU_DESKTOP__`) into every page before the page's own scripts run.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  throw new Error('playwright-core is missing: run `npm ci` in tests/ui first');
}

const UI_DIR = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../ui');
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

// Runs in the page before its scripts. Answers come from `cfg.answers`, keyed by command:
// `{ ok: value }` or `{ err: text }`, or `{ byOrigin: { origin: { ok } | { err } } }`. Commands
// named in `cfg.manual` stay pending until the test settles them with __test.settle().
// Tests may change `__test.answers` while the page runs.
function installFakeClient(cfg) {
  const calls = [];
  const pending = new Map();
  let nextId = 1;
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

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
      if ('err' in outcome) p.reject(outcome.err);
      else p.resolve(copy(outcome.ok));
    },
  };

  function record(cmd, args) {
    const call = { id: nextId++, cmd, args: copy(args) };
    calls.push(call);
    return call;
  }

  window.__HOST__ = {
    invoke(cmd, args) {
      const call = record(cmd, args);
      if (window.__test.manual.has(cmd)) {
        return new Promise((resolve, reject) => pending.set(call.id, { resolve, reject }));
      }
      const a = answerFor(cmd, args);
      if (!a) return Promise.reject(`Command ${cmd} not allowed by ACL`);
      return 'err' in a ? Promise.reject(a.err) : Promise.resolve(copy(a.ok));
    },
    minimize() { record('window:minimize'); return Promise.resolve(); },
    toggleMaximize() { record('window:toggleMaximize'); return Promise.resolve(); },
    close() { record('window:close'); return Promise.resolve(); },
  };

  if (cfg.platform) {
    const host = () => window.__HOST__;
    const controls = cfg.platform === 'macos' ? undefined : Object.freeze({
      minimize: () => host().minimize(),
      toggleMaximize: () => host().toggleMaximize(),
      close: () => host().close(),
    });
    window.__TOVANU_DESKTOP__ = Object.freeze({
      platform: cfg.platform,
      titleBarHeight: 44,
      titleBarInsetLeft: cfg.platform === 'macos' ? 80 : 0,
      windowControls: controls,
      serverCount: () => host().invoke('server_count'),
      showServerSwitcher: (x, y) => host().invoke('show_server_switcher', { x, y }),
    });
  }
}

export const EMPTY_LIST = { servers: [], current: null };

// Opens the start page in a fresh context (own storage). Options:
//   answers, manual, platform: passed to the fake client ('linux' by default; null for none)
//   hash: fragment to load with; colorScheme: 'light' | 'dark'; storage: initial localStorage
//   clock: fake timers, paused once the page has routed; waitRouted: wait for the first route (default)
export async function openPage(browser, base, opts = {}) {
  const context = await browser.newContext({ colorScheme: opts.colorScheme || 'light', viewport: opts.viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  page.on('dialog', (d) => { errors.push(new Error(`unexpected dialog: ${d.message()}`)); d.dismiss(); });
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
    platform: opts.platform === undefined ? 'linux' : opts.platform,
  };
  await page.addInitScript(installFakeClient, cfg);
  if (opts.clock) await page.clock.install();
  await page.goto(`${base}/index.html${opts.hash ? '#' + opts.hash : ''}`);
  if (opts.waitRouted !== false) await waitRouted(page);
  // An installed clock still follows real time; stop it so only runFor() moves it.
  if (opts.clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
  return { page, context, errors };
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

// Waits until `fn` (run in the page) returns a truthy value.
export async function until(page, fn, arg) {
  await page.waitForFunction(fn, arg, { timeout: 5000 });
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
