// SPDX-License-Identifier: GPL-3.0-or-later
// Start page shell: choosing the view, the theme switch and the window buttons.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startPageSuite, calls, until, flush, EMPTY_LIST } from './harness.mjs';

const ONE_SERVER = { servers: [{ origin: 'https://a.example', title: 'Alpha' }], current: 'https://a.example' };

const suite = startPageSuite();

async function shownView(page) {
  return page.evaluate(() => ['connect-view', 'servers-view'].filter((id) => !document.getElementById(id).hidden));
}

const offers = (page) => page.evaluate(() => ({
  back: !document.getElementById('back').hidden,
  hint: !document.getElementById('connect-hint').hidden,
}));

describe('routing', () => {
  const cases = [
    { list: EMPTY_LIST, hash: undefined, view: 'connect-view' },
    { list: EMPTY_LIST, hash: 'add', view: 'connect-view' },
    { list: ONE_SERVER, hash: undefined, view: 'servers-view' },
    { list: ONE_SERVER, hash: 'add', view: 'connect-view' },
  ];
  for (const c of cases) {
    it(`${c.list.servers.length} servers, fragment ${c.hash ?? 'none'}: ${c.view}`, async () => {
      const { page, context, errors } = await suite.open({ answers: { list_servers: { ok: c.list } }, hash: c.hash });
      assert.deepEqual(await shownView(page), [c.view]);
      if (c.view === 'connect-view') {
        assert.equal(await page.evaluate(() => document.activeElement.id), 'address');
        // The way back is offered only with servers to go back to; the public server is
        // suggested only to someone who has none.
        const listed = c.list.servers.length > 0;
        assert.deepEqual(await offers(page), { back: listed, hint: !listed });
      }
      assert.deepEqual((await calls(page, 'list_servers')).map((x) => x.args), [{}]);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it('switches views on a fragment change without reloading', async () => {
    const { page, context, errors } = await suite.open({ answers: { list_servers: { ok: ONE_SERVER } } });
    await page.evaluate(() => { window.__sameDocument = true; });

    await page.click('#add-server');
    await until(page, () => !document.getElementById('connect-view').hidden);
    assert.equal(await page.evaluate(() => location.hash), '#add');
    assert.deepEqual(await shownView(page), ['connect-view']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'address');

    await page.evaluate(() => { location.hash = ''; });
    await until(page, () => !document.getElementById('servers-view').hidden);
    assert.deepEqual(await shownView(page), ['servers-view']);

    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    assert.equal((await calls(page, 'list_servers')).length, 3);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('goes back to the servers view by the back button or Escape, keeping the typed text', async () => {
    const { page, context, errors } = await suite.open({ answers: { list_servers: { ok: ONE_SERVER } } });
    for (const way of ['button', 'Escape']) {
      await page.click('#add-server');
      await until(page, () => !document.getElementById('connect-view').hidden);
      await page.fill('#address', 'half-typ');
      if (way === 'button') await page.click('#back');
      else await page.keyboard.press('Escape');
      await until(page, () => !document.getElementById('servers-view').hidden);
      assert.deepEqual(await shownView(page), ['servers-view'], way);
      assert.equal(await page.evaluate(() => location.hash), '', way);
    }
    await page.click('#add-server');
    await until(page, () => !document.getElementById('connect-view').hidden);
    assert.equal(await page.inputValue('#address'), 'half-typ');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('stays in the connect view on Escape when there is no server to go back to', async () => {
    const { page, context } = await suite.open({ hash: 'add' });
    await page.keyboard.press('Escape');
    await flush(page);
    assert.deepEqual(await shownView(page), ['connect-view']);
    assert.equal(await page.evaluate(() => location.hash), '#add');
    assert.equal((await calls(page, 'list_servers')).length, 1);
    await context.close();
  });

  it('renders only the newest route when list answers come back out of order', async () => {
    const { page, context } = await suite.open({ manual: ['list_servers'], waitRouted: false });
    await until(page, () => window.__test.calls.length === 1);
    await page.evaluate(() => { location.hash = 'elsewhere'; });
    await until(page, () => window.__test.calls.length === 2);
    const [first, second] = await calls(page, 'list_servers');
    // As after a removal: the newer answer has the emptied list, the older one still the server.
    await page.evaluate(([a, b, older, newer]) => {
      window.__test.settle(b, { ok: newer });
      window.__test.settle(a, { ok: older });
    }, [first.id, second.id, ONE_SERVER, EMPTY_LIST]);
    await flush(page);
    assert.deepEqual(await shownView(page), ['connect-view']);
    await context.close();
  });
});

describe('theme', () => {
  const describeText = (mode, next) => `Theme: ${mode}. Switch to ${next}.`;

  async function themeState(page) {
    return page.evaluate(() => {
      const btn = document.getElementById('theme');
      return {
        mode: document.documentElement.dataset.mode,
        title: btn.title,
        label: btn.getAttribute('aria-label'),
        stored: localStorage.getItem('theme'),
      };
    });
  }

  it('cycles auto, light, dark and back, storing each choice', async () => {
    const { page, context } = await suite.open({ storage: { theme: 'sepia' } });
    const expected = [
      ['auto', describeText('Automatic', 'Light')],
      ['light', describeText('Light', 'Dark')],
      ['dark', describeText('Dark', 'Automatic')],
      ['auto', describeText('Automatic', 'Light')],
    ];
    for (const [i, [mode, text]] of expected.entries()) {
      if (i > 0) await page.click('#theme');
      const state = await themeState(page);
      assert.deepEqual(state, { mode, title: text, label: text, stored: i === 0 ? 'sepia' : mode });
    }
    await context.close();
  });

  it('applies the stored mode at load', async () => {
    const { page, context } = await suite.open({ storage: { theme: 'dark' } });
    assert.equal((await themeState(page)).mode, 'dark');
    await page.click('#theme');
    await page.reload();
    assert.equal((await themeState(page)).mode, 'auto');
    await context.close();
  });

  it('works in memory when storage is refused', async () => {
    const { page, context, errors } = await suite.open({
      init: () => Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } }),
    });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), 'auto');
    await page.click('#theme');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), 'light');
    assert.equal(await page.getAttribute('#theme', 'title'), describeText('Light', 'Dark'));
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('window buttons', () => {
  it('are drawn, named and call the client where it offers them', async () => {
    const { page, context } = await suite.open({ platform: 'linux' });
    // Icon-only buttons carry a tooltip that matches their accessible name.
    const names = await page.evaluate(() => [...document.querySelectorAll('.titlebar button')].map((b) => [b.title, b.getAttribute('aria-label')]));
    assert.deepEqual(names.slice(1), [['Minimize', 'Minimize'], ['Maximize', 'Maximize'], ['Close', 'Close']]);
    assert.equal(names[0][0], names[0][1]);
    assert.equal(await page.evaluate(() => document.querySelector('.titlebar').classList.contains('has-controls')), true);
    assert.equal(await page.isVisible('#window-controls'), true);
    for (const action of ['minimize', 'toggleMaximize', 'close']) {
      await page.click(`.window-btn[data-action="${action}"]`);
    }
    assert.deepEqual((await calls(page)).map((c) => c.cmd).filter((c) => c.startsWith('window:')),
      ['window:minimize', 'window:toggle_maximize', 'window:close']);
    await context.close();
  });

  it('move the window from a press on the bare title bar, and a double press maximizes', async () => {
    const { page, context } = await suite.open({ platform: 'linux' });
    const windowOps = async () => (await calls(page)).map((c) => c.cmd).filter((c) => c.startsWith('window:'));
    await page.mouse.click(100, 20);
    assert.deepEqual(await windowOps(), ['window:start_drag']);
    await page.mouse.dblclick(100, 20);
    assert.deepEqual(await windowOps(), ['window:start_drag', 'window:start_drag', 'window:drag_toggle_maximize']);
    // The theme button sits in the bar and stays a button.
    await page.click('#theme');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), 'light');
    assert.equal((await windowOps()).length, 3);
    await context.close();
  });

  for (const platform of ['macos', null]) {
    it(`stay hidden ${platform ? 'on ' + platform : 'without the bridge object'}`, async () => {
      const { page, context, errors } = await suite.open({ platform });
      assert.equal(await page.isVisible('#window-controls'), false);
      assert.equal(await page.evaluate(() => document.querySelector('.titlebar').classList.contains('has-controls')), false);
      assert.equal(await page.isVisible('#theme'), true);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
