// SPDX-License-Identifier: GPL-3.0-or-later
// Start page style, judged by what a user sees: which palette applies, whether text can be
// read, whether the elements the scripts switch really appear and disappear, whether focus
// shows, and whether narrow or crowded layouts still fit.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startPageSuite, until } from './harness.mjs';

const A = 'https://alpha.example';
const B = 'https://beta.example';
const C = 'https://gamma.example';
const D = 'https://delta.example';

const suite = startPageSuite();

// Installed in the page before its scripts: measures colours as they end up on screen, with
// the backgrounds, translucent colours and opacities of every ancestor composited in order.
function installProbe() {
  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return [0, 0, 0, 0];
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
  const mix = (x, y, share) => [0, 1, 2].map((i) => x[i] * share + y[i] * (1 - share)).concat(1);
  const luminance = (c) => {
    const f = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (x, y) => {
    const [a, b] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (a + 0.05) / (b + 0.05);
  };
  // A pixel of `el`'s text (or of the background behind it) as composited on a white window.
  function pixel(el, text) {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.unshift(e);
    const paint = (i, below) => {
      const s = getComputedStyle(chain[i]);
      let inner = over(parse(s.backgroundColor), below);
      if (i < chain.length - 1) inner = paint(i + 1, inner);
      else if (text) inner = over(parse(s.color), inner);
      return mix(inner, below, Number(s.opacity));
    };
    return paint(0, [255, 255, 255, 1]);
  }
  // A short name for the element a text sits in: its id, else its last class, else its tag.
  const nameOf = (el) => (el.id ? '#' + el.id : el.classList.length ? '.' + el.classList[el.classList.length - 1] : el.localName);

  window.__style = {
    contrast: (el) => ratio(pixel(el, true), pixel(el, false)),
    dark: () => luminance(pixel(document.body, false)) < luminance(pixel(document.body, true)),
    // Every visible text of the page with its contrast. Disabled controls are left out: an
    // inactive control is exempt from the contrast rule, and must look inactive instead.
    texts() {
      const out = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const el = node.parentElement;
        if (!node.textContent.trim() || !el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
        if (el.closest(':disabled')) continue;
        out.push({ name: nameOf(el), text: node.textContent.trim().slice(0, 30), ratio: Math.round(ratio(pixel(el, true), pixel(el, false)) * 100) / 100 });
      }
      return out;
    },
  };
}

function open(opts = {}) {
  return suite.open({ ...opts, init: installProbe });
}

const palette = async (page) => ((await page.evaluate(() => window.__style.dark())) ? 'dark' : 'light');
const visibleThemeIcons = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#theme svg')].filter((s) => s.checkVisibility()).map((s) => s.dataset.icon));

// Waits for the card's entrance animation, which starts from transparent.
const settled = (page) => page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));

// The servers view with every kind of row, the error line and an open removal question.
async function crowdedServers(page) {
  await until(page, () => document.querySelectorAll('.who-placeholder').length === 0);
  await page.getByRole('button', { name: 'Open' }).first().click();
  await until(page, () => !document.getElementById('servers-error').hidden);
  await page.getByRole('button', { name: 'Remove Beta' }).click();
  await page.mouse.move(0, 0);
}

function serversAnswers(long = '') {
  const user = { displayName: `Ada Lovelace${long}`, username: `ada${long.replace(/\W/g, '')}`, avatar: null };
  return {
    list_servers: { ok: { servers: [{ origin: A, title: `Alpha${long}` }, { origin: B, title: 'Beta' }, { origin: C, title: '' }, { origin: D, title: 'Delta' }], current: A } },
    server_details: {
      byOrigin: {
        [A]: { ok: { reachable: true, image: null, user } },
        [B]: { ok: { reachable: false, image: null, user: null } },
        [C]: { ok: { reachable: true, image: null, user: null } },
        // A username whose avatar hue is a light green.
        [D]: { ok: { reachable: true, image: null, user: { displayName: 'Bo', username: 'a', avatar: null } } },
      },
    },
    open_server: { err: `${A} could not be opened.` },
  };
}

// The connect view with typed text, a resolved preview card and Connect enabled.
async function filledConnect(page, description = 'A friendly place.') {
  await setPreview(page, { origin: A, title: 'Alpha', description, image: null });
  await page.fill('#address', 'alpha.example');
  await until(page, () => !document.querySelector('#connect-form button[type="submit"]').disabled);
  await settled(page);
}

// The connect view after the preview of the typed text was refused: the line that says why.
async function refusedConnect(page) {
  await page.evaluate(() => {
    window.__test.answers.preview_server = { err: 'Cannot reach alpha.example. If the server has no secure address, type http:// before it.' };
  });
  await page.fill('#address', 'alpha.example');
  await until(page, () => document.getElementById('connect-why').textContent !== '');
}

const setPreview = (page, result) => page.evaluate((r) => { window.__test.answers.preview_server = { ok: r }; }, result);

describe('palette', () => {
  const cases = [
    { mode: 'auto', system: 'light', expected: 'light' },
    { mode: 'auto', system: 'dark', expected: 'dark' },
    { mode: 'light', system: 'dark', expected: 'light' },
    { mode: 'dark', system: 'light', expected: 'dark' },
  ];
  for (const c of cases) {
    it(`${c.mode} on a system that prefers ${c.system} is ${c.expected}, showing one theme icon`, async () => {
      const { page, context } = await open({ storage: { theme: c.mode }, colorScheme: c.system });
      assert.equal(await palette(page), c.expected);
      assert.deepEqual(await visibleThemeIcons(page), [c.mode]);
      await context.close();
    });
  }

  it('follows a change of the system preference in automatic mode only', async () => {
    const { page, context } = await open({ colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await palette(page), 'dark');
    await page.click('#theme'); // light
    assert.equal(await palette(page), 'light');
    assert.deepEqual(await visibleThemeIcons(page), ['light']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.click('#theme'); // dark, whatever the system says
    assert.equal(await palette(page), 'dark');
    await context.close();
  });
});

describe('contrast', () => {
  // Both views on a system that prefers dark, in each mode the theme button offers: automatic
  // (dark through the system), light, then dark by choice. Each way to a palette is measured,
  // as the style sheet states the dark palette twice. Measured once, for all the tests below.
  let measured;
  const measure = async (palette) => {
    measured ??= measureAll();
    return (await measured).filter((t) => t.palette === palette);
  };
  async function measureAll() {
    const seen = [];
    const views = [
      [{}, filledConnect],
      [{}, refusedConnect],
      [{ answers: serversAnswers() }, crowdedServers],
    ];
    for (const [opts, fill] of views) {
      const { page, context } = await open({ ...opts, colorScheme: 'dark' });
      await fill(page);
      for (const mode of ['auto', 'light', 'dark']) {
        if (mode !== 'auto') await page.click('#theme');
        assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), mode);
        const palette = await page.evaluate(() => (window.__style.dark() ? 'dark' : 'light'));
        for (const t of await page.evaluate(() => window.__style.texts())) seen.push({ palette, mode, ...t });
      }
      await context.close();
    }
    return seen;
  }

  for (const palette of ['light', 'dark']) {
    it(`draws every text at 4.5:1 or more in the ${palette} palette`, async () => {
      const texts = await measure(palette);
      // All kinds of text were measured, in both views and each way to the palette.
      const modes = palette === 'light' ? ['light'] : ['auto', 'dark'];
      for (const mode of modes) {
        for (const name of ['h1', '.lede', '#connect-hint', '#use-public', '.btn-primary', '#connect-why', '.preview-name', '.preview-desc', '.name-text', '.current', '.host',
          '.who-name', '.who-handle', '.who-none', '.who-error', '.avatar', '.confirm', '.btn-quiet', '.btn-danger', '#servers-error', '.footnote']) {
          assert.ok(texts.some((t) => t.mode === mode && t.name === name), `${name} was not measured in ${mode} mode`);
        }
      }
      const low = texts.filter((t) => t.ratio < 4.5);
      assert.deepEqual(low, []);
    });
  }

  it('draws every text at 7:1 or more in both palettes when the system asks for more contrast', async () => {
    const low = [];
    for (const [opts, fill] of [[{}, filledConnect], [{}, refusedConnect], [{ answers: serversAnswers() }, crowdedServers]]) {
      const { page, context } = await open({ ...opts, colorScheme: 'dark' });
      await page.emulateMedia({ contrast: 'more' });
      await fill(page);
      for (const mode of ['auto', 'light', 'dark']) {
        if (mode !== 'auto') await page.click('#theme');
        for (const t of await page.evaluate(() => window.__style.texts())) if (t.ratio < 7) low.push({ mode, ...t });
      }
      await context.close();
    }
    assert.deepEqual(low, []);
  });

  it('draws the initials readably on an avatar of every hue', async () => {
    const { page, context } = await open({});
    const low = await page.evaluate(async () => {
      const { inkOn } = await import('./dom.js');
      const out = [];
      for (let hue = 0; hue < 360; hue++) {
        const box = document.createElement('div');
        box.style.background = `hsl(${hue} 55% 46%)`;
        box.style.color = inkOn(box.style.backgroundColor);
        box.textContent = 'AB';
        document.body.append(box);
        const ratio = window.__style.contrast(box);
        if (ratio < 4.5) out.push({ hue, ratio });
        box.remove();
      }
      return out;
    });
    assert.deepEqual(low, []);
    await context.close();
  });

  it('draws a disabled Connect fainter than an enabled one, without the pointer cursor', async () => {
    const { page, context } = await open({});
    const look = () => page.evaluate(() => {
      const btn = document.querySelector('#connect-form button[type="submit"]');
      return { contrast: window.__style.contrast(btn), cursor: getComputedStyle(btn).cursor };
    });
    const disabled = await look();
    await filledConnect(page);
    const enabled = await look();
    assert.ok(disabled.contrast < enabled.contrast - 0.5, `${disabled.contrast} against ${enabled.contrast}`);
    assert.deepEqual([disabled.cursor, enabled.cursor], ['default', 'pointer']);
    await context.close();
  });
});

describe('states', () => {
  // An element the scripts hide or show takes up space exactly when it is not hidden, whatever
  // display its class gives it.
  const SWITCHED = ['window-controls', 'back', 'scheme', 'busy', 'connect-hint', 'preview', 'servers-error', 'connect-view', 'servers-view'];
  // Elements inside a hidden view are left out: they are hidden with it.
  const shown = (page) => page.evaluate((ids) => Object.fromEntries(ids.flatMap((id) => {
    const el = document.getElementById(id);
    if (el.parentElement.closest('[hidden]')) return [];
    const box = el.getBoundingClientRect();
    return [[id, { hidden: el.hidden, drawn: el.checkVisibility() && box.width > 0 && box.height > 0 }]];
  })), SWITCHED);

  it('draws exactly the switched elements that are not hidden', async () => {
    const seen = { hidden: new Set(), drawn: new Set() };
    const check = async (page) => {
      for (const [id, s] of Object.entries(await shown(page))) {
        assert.equal(s.drawn, !s.hidden, `${id} hidden=${s.hidden} but drawn=${s.drawn}`);
        seen[s.hidden ? 'hidden' : 'drawn'].add(id);
      }
    };
    const mac = await open({ platform: 'macos', answers: serversAnswers() });
    await check(mac.page);
    await crowdedServers(mac.page);
    await check(mac.page);
    await mac.page.evaluate(() => { location.hash = 'add'; }); // with servers: the way back, no hint
    await until(mac.page, () => !document.getElementById('connect-view').hidden);
    await check(mac.page);
    await mac.context.close();

    const linux = await open({});
    await check(linux.page);
    await filledConnect(linux.page);
    await check(linux.page);
    await linux.page.fill('#address', 'https://alpha.example');
    await check(linux.page);
    await linux.page.evaluate(() => window.__test.manual.add('preview_server'));
    await until(linux.page, () => !document.getElementById('busy').hidden);
    await check(linux.page);
    await linux.context.close();
    // Each element was seen both ways, so neither direction passed by default.
    assert.deepEqual([[...seen.hidden].sort(), [...seen.drawn].sort()], [[...SWITCHED].sort(), [...SWITCHED].sort()]);
  });

  it('shows keyboard focus on every control it reaches', async () => {
    for (const view of ['connect', 'servers']) {
      const { page, context } = await open({ answers: view === 'servers' ? serversAnswers() : {} });
      if (view === 'servers') await until(page, () => document.querySelectorAll('.who-placeholder').length === 0);
      else await filledConnect(page);
      await page.mouse.move(0, 0);
      // Tab round the page once; each stop keeps the box around the focused control, with room
      // for a ring outside it (a field shows focus as a whole).
      const stops = [];
      for (let presses = 0; presses < 40; presses++) {
        await page.keyboard.press('Tab');
        const stop = await page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return null;
          const r = (el.closest('.field') || el).getBoundingClientRect();
          return {
            key: [...document.querySelectorAll('*')].indexOf(el),
            label: el.id || el.getAttribute('aria-label') || el.textContent.trim().slice(0, 20),
            clip: { x: r.x - 6, y: r.y - 6, width: r.width + 12, height: r.height + 12 },
          };
        });
        if (!stop) continue;
        if (stops.some((s) => s.key === stop.key)) break;
        stop.focused = await page.screenshot({ clip: stop.clip, animations: 'disabled' });
        stops.push(stop);
      }
      await page.evaluate(() => document.activeElement.blur());
      const unmarked = [];
      for (const stop of stops) {
        if ((await page.screenshot({ clip: stop.clip, animations: 'disabled' })).equals(stop.focused)) unmarked.push(stop.label);
      }
      const expected = view === 'servers' ? ['add-server', 'Open Alpha', 'Remove Alpha'] : ['address', 'Connect', 'use-public', 'preview'];
      for (const label of ['theme', 'Minimize', 'Close', ...expected]) {
        assert.ok(stops.some((s) => s.label === label), `${view}: focus never reached ${label}`);
      }
      assert.deepEqual(unmarked, [], `${view}: focus does not show on these`);
      await context.close();
    }
  });
});

describe('motion', () => {
  // What may move on the page: shown elements (and their ::before/::after) with an animation or a
  // transition.
  const moving = (page) => page.evaluate(() => [...document.querySelectorAll('*')].filter((el) => el.checkVisibility()).flatMap((el) =>
    [null, '::before', '::after'].flatMap((pseudo) => {
      const style = getComputedStyle(el, pseudo);
      const animated = style.animationName !== 'none';
      const eased = style.transitionDuration.split(',').some((d) => parseFloat(d) > 0);
      return animated || eased ? [`${el.id || el.className || el.tagName}${pseudo || ''}`] : [];
    })));

  it('moves nothing but the busy ring when the system asks for reduced motion', async () => {
    const { page, context } = await open({ answers: serversAnswers() });
    await until(page, () => document.querySelectorAll('.who-placeholder').length === 0);
    assert.ok((await moving(page)).length > 0, 'nothing moves even without the preference');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await moving(page), [], 'servers view');
    await context.close();

    const connect = await open({});
    await filledConnect(connect.page);
    await connect.page.emulateMedia({ reducedMotion: 'reduce' });
    await connect.page.evaluate(() => { document.getElementById('busy').hidden = false; });
    assert.deepEqual(await moving(connect.page), ['busy'], 'connect view');
    await connect.context.close();
  });
});

describe('layout', () => {
  it('keeps long texts on one line with an ellipsis and cuts a description after two lines', async () => {
    const long = 'A very long name that goes on and on '.repeat(6);
    const { page, context } = await open({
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
      const { page, context } = await open({
        viewport: { width: 420, height: 700 },
        answers: { list_servers: { ok: list }, server_details: { ok: { reachable: false, image: null, user: null } } },
      });
      const box = await page.locator(`.${view}`).boundingBox();
      const width = await page.evaluate(() => document.querySelector('.content').clientWidth);
      assert.deepEqual([Math.round(box.x), Math.round(width - box.x - box.width)], [24, 24]);
      await context.close();
    });
  }

  // Every control and text of a crowded view lies whole inside the window and inside the box
  // that clips it, and the window never scrolls sideways.
  async function overflow(page) {
    return page.evaluate(() => {
      const out = [];
      const width = document.documentElement.clientWidth;
      if (document.documentElement.scrollWidth > width) out.push('the page scrolls sideways');
      const content = document.querySelector('.content');
      if (content.scrollWidth > content.clientWidth) out.push('the content scrolls sideways');
      for (const el of document.querySelectorAll('button, input, h1, p, .confirm, .name, .host, .who, .current, .thumb')) {
        if (!el.checkVisibility()) continue;
        const r = el.getBoundingClientRect();
        let clip = { left: 0, right: width };
        for (let a = el.parentElement; a; a = a.parentElement) {
          if (getComputedStyle(a).overflowX !== 'visible') {
            const b = a.getBoundingClientRect();
            clip = { left: Math.max(clip.left, b.left), right: Math.min(clip.right, b.right) };
          }
        }
        if (r.left < clip.left - 0.5 || r.right > clip.right + 0.5) out.push(`${el.id || el.className || el.localName}: ${el.textContent.trim().slice(0, 20)}`);
      }
      return out;
    });
  }

  for (const width of [640, 1280]) {
    it(`fits crowded views in a window ${width} px wide`, async () => {
      const viewport = { width, height: 600 };
      const servers = await open({ viewport, answers: serversAnswers(' with a long tail'.repeat(8)) });
      await crowdedServers(servers.page);
      assert.deepEqual(await overflow(servers.page), []);
      await servers.context.close();

      const connect = await open({ viewport });
      await filledConnect(connect.page, 'Words. '.repeat(200));
      await connect.page.fill('#address', 'a-very-long-address-that-keeps-going.'.repeat(8) + 'example');
      assert.deepEqual(await overflow(connect.page), []);
      await connect.context.close();
    });
  }

  it('keeps the title bar clear: its controls overlap nothing and the window buttons reach the edge', async () => {
    for (const width of [640, 1280]) {
      const { page, context } = await open({ viewport: { width, height: 600 }, answers: serversAnswers() });
      const geometry = await page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const bar = box(document.querySelector('.titlebar'));
        const controls = [document.getElementById('theme'), ...document.querySelectorAll('.window-btn')].map(box);
        const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        return {
          pairs: controls.flatMap((a, i) => controls.slice(i + 1).filter((b) => overlaps(a, b))).length,
          inBar: controls.every((c) => c.top >= bar.top && c.bottom <= bar.bottom && c.width > 0),
          edge: Math.round(box(document.querySelector('.window-btn.close')).right) === document.documentElement.clientWidth,
          below: box(document.querySelector('.content')).top >= bar.bottom,
        };
      });
      assert.deepEqual(geometry, { pairs: 0, inBar: true, edge: true, below: true }, `${width} px`);
      await context.close();
    }
  });
});
