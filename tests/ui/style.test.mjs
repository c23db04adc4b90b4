// Start page style: palettes, the visual states the scripts switch, and narrow or crowded layouts.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launch, openPage, until } from './harness.mjs';

const LIGHT_CANVAS = 'rgb(247, 247, 247)';
const DARK_CANVAS = 'rgb(10, 10, 10)';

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

const canvas = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const visibleThemeIcons = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#theme svg')].filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.dataset.icon));

describe('palette', () => {
  const cases = [
    { mode: 'auto', system: 'light', expected: LIGHT_CANVAS },
    { mode: 'auto', system: 'dark', expected: DARK_CANVAS },
    { mode: 'light', system: 'dark', expected: LIGHT_CANVAS },
    { mode: 'dark', system: 'light', expected: DARK_CANVAS },
  ];
  for (const c of cases) {
    it(`${c.mode} on a system that prefers ${c.system} is ${c.expected === DARK_CANVAS ? 'dark' : 'light'}, showing one theme icon`, async () => {
      const { page, context } = await openPage(browser, server.base, { storage: { theme: c.mode }, colorScheme: c.system });
      assert.equal(await canvas(page), c.expected);
      assert.deepEqual(await visibleThemeIcons(page), [c.mode]);
      await context.close();
    });
  }

  it('follows a change of the system preference in automatic mode only', async () => {
    const { page, context } = await openPage(browser, server.base, { colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await canvas(page), DARK_CANVAS);
    await page.click('#theme'); // light
    assert.equal(await canvas(page), LIGHT_CANVAS);
    assert.deepEqual(await visibleThemeIcons(page), ['light']);
    await context.close();
  });
});

describe('states', () => {
  it('keeps hidden elements hidden whatever display their class gives', async () => {
    const { page, context } = await openPage(browser, server.base, {
      platform: 'macos',
      answers: { list_servers: { ok: { servers: [{ origin: 'https://a.example', title: 'A' }], current: null } }, server_details: { ok: { reachable: false, image: null, user: null } } },
    });
    const displays = await page.evaluate(() =>
      ['window-controls', 'preview', 'servers-error', 'connect-view'].map((id) => getComputedStyle(document.getElementById(id)).display));
    assert.deepEqual(displays, ['none', 'none', 'none', 'none']);
    await context.close();
  });

  it('draws a disabled Connect at 40 % with the default cursor', async () => {
    const { page, context } = await openPage(browser, server.base, {});
    const look = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('#connect-form .btn-primary'));
      return [s.opacity, s.cursor];
    });
    assert.deepEqual(look, ['0.4', 'default']);
    await context.close();
  });
});

describe('layout', () => {
  it('keeps long texts on one line with an ellipsis and cuts a description after two lines', async () => {
    const long = 'A very long name that goes on and on '.repeat(6);
    const { page, context } = await openPage(browser, server.base, {
      answers: {
        list_servers: { ok: { servers: [{ origin: `https://${'sub.'.repeat(30)}example`, title: long }, { origin: 'https://b.example', title: 'B' }], current: `https://${'sub.'.repeat(30)}example` } },
        server_details: { ok: { reachable: true, image: null, user: { displayName: long, username: 'user'.repeat(30), avatar: null } } },
      },
    });
    await until(page, () => document.querySelectorAll('.who-name').length === 2);
    const result = await page.evaluate(() => {
      const [long, short] = document.querySelectorAll('li.row');
      const cut = (el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis' && getComputedStyle(el).whiteSpace === 'nowrap';
      return {
        cut: ['.name-text', '.host', '.who-name', '.who-handle'].map((sel) => cut(long.querySelector(sel))),
        sameHeight: long.clientHeight === short.clientHeight,
        currentShown: long.querySelector('.current').getBoundingClientRect().right <= long.querySelector('.name').getBoundingClientRect().right,
        listFits: document.querySelector('.list').scrollWidth <= document.querySelector('.list').clientWidth,
      };
    });
    assert.deepEqual(result, { cut: [true, true, true, true], sameHeight: true, currentShown: true, listFits: true });

    // The preview card's description, in the connect view.
    await page.evaluate((d) => {
      window.__test.answers.preview_server = { ok: { origin: 'https://a.example', title: 'A', description: d, image: null } };
      location.hash = 'add';
    }, 'Many words in a description. '.repeat(40));
    await until(page, () => !document.getElementById('connect-view').hidden);
    await page.fill('#address', 'a.example');
    await until(page, () => document.querySelector('.preview-desc'));
    const lines = await page.evaluate(() => {
      const d = document.querySelector('.preview-desc');
      return Math.round(d.getBoundingClientRect().height / parseFloat(getComputedStyle(d).lineHeight));
    });
    assert.equal(lines, 2);
    await context.close();
  });

  for (const view of ['connect', 'servers']) {
    it(`keeps 24 px on each side of the ${view} view in a narrow window`, async () => {
      const list = view === 'servers' ? { servers: [{ origin: 'https://a.example', title: 'A' }], current: null } : { servers: [], current: null };
      const { page, context } = await openPage(browser, server.base, {
        viewport: { width: 420, height: 700 },
        answers: { list_servers: { ok: list }, server_details: { ok: { reachable: false, image: null, user: null } } },
      });
      const box = await page.locator(`.${view}`).boundingBox();
      const width = await page.evaluate(() => document.querySelector('.content').clientWidth);
      assert.deepEqual([Math.round(box.x), Math.round(width - box.x - box.width)], [24, 24]);
      await context.close();
    });
  }
});
