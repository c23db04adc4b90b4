// SPDX-License-Identifier: GPL-3.0-or-later
// Servers view: rows, details in any order, the in-row removal and the error line.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startPageSuite, calls, settle, setAnswer, until, flush } from './harness.mjs';

const A = 'https://alpha.example';
const B = 'http://localhost:8080';
const C = 'https://gamma.example:8443';
const LIST = {
  servers: [
    { origin: A, title: 'Alpha', last_url: `${A}/home` },
    { origin: B, title: '' },
    { origin: C, title: 'Gamma' },
  ],
  current: B,
};

const suite = startPageSuite();

async function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#server-list > li.row')].map((li) => ({
    name: li.querySelector('.name-text').textContent,
    current: li.querySelector('.name .current')?.textContent ?? null,
    host: li.querySelector('.host')?.textContent ?? null,
    who: li.querySelector('.who').textContent,
    thumbImage: !!li.querySelector('.thumb img'),
    actions: li.children[3].className,
  })));
}

function row(page, index) {
  return page.locator('#server-list > li.row').nth(index);
}

async function commandsBesidesRendering(page) {
  return (await calls(page)).filter((c) => c.cmd !== 'list_servers' && c.cmd !== 'server_details');
}

describe('rows', () => {
  it('shows name, host, current mark and fills details in whatever order they arrive', async () => {
    const { page, context, errors } = await suite.open({
      answers: { list_servers: { ok: LIST } },
      manual: ['server_details'],
    });
    const details = await calls(page, 'server_details');
    assert.deepEqual(details.map((c) => c.args), [{ origin: A }, { origin: B }, { origin: C }]);
    const before = await rows(page);
    assert.deepEqual(before.map((r) => [r.name, r.current, r.host]), [
      ['Alpha', null, 'alpha.example'],
      ['localhost:8080', 'Current', null],
      ['Gamma', null, 'gamma.example:8443'],
    ]);
    assert.equal(await page.locator('.who-placeholder').count(), 3);

    await settle(page, details[2].id, { err: 'https://gamma.example:8443 is not in the server list.' });
    await settle(page, details[1].id, { ok: { reachable: true, image: `${suite.base}/fixtures/ok.png`, user: null } });
    await settle(page, details[0].id, {
      ok: { reachable: false, image: `${suite.base}/fixtures/missing.png`, user: null },
    });
    await until(page, () => document.querySelectorAll('.who-placeholder').length === 0);
    await page.waitForFunction(() => !document.querySelector('#server-list li:first-child .thumb img'));
    assert.deepEqual((await rows(page)).map((r) => [r.who, r.thumbImage]), [
      ['Cannot reach the server', false], // its image failed and removed itself
      ['Not signed in', true],
      ['Cannot reach the server', false], // a failed call reads as unreachable
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('marks no row when there is no current server', async () => {
    const { page, context } = await suite.open({
      answers: { list_servers: { ok: { ...LIST, current: null } }, server_details: { ok: { reachable: false, image: null, user: null } } },
    });
    assert.equal(await page.locator('.current').count(), 0);
    assert.equal(await page.locator('li.row').count(), 3);
    await context.close();
  });

  it('shows the signed-in user with initials on a colour that depends on the username only', async () => {
    const user = (displayName, username, avatar = null) => ({ ok: { reachable: true, image: null, user: { displayName, username, avatar } } });
    const { page, context } = await suite.open({
      answers: {
        list_servers: { ok: LIST },
        server_details: {
          byOrigin: {
            [A]: user('  ada   lovelace  byron ', 'ada', `${suite.base}/fixtures/missing.png`),
            [B]: user('', 'ada', `${suite.base}/fixtures/ok.png`),
            [C]: user('Émile', 'émile'),
          },
        },
      },
    });
    await until(page, () => document.querySelectorAll('.who-name').length === 3);
    await page.waitForFunction(() => document.querySelectorAll('.avatar img').length === 1);
    const who = await page.evaluate(() => [...document.querySelectorAll('.who')].map((w) => ({
      initials: w.querySelector('.avatar').firstChild.textContent,
      image: !!w.querySelector('.avatar img'),
      name: w.querySelector('.who-name').textContent,
      handle: w.querySelector('.who-handle').textContent,
      colour: getComputedStyle(w.querySelector('.avatar')).backgroundColor,
    })));
    assert.deepEqual(who.map(({ colour, ...rest }) => rest), [
      { initials: 'AL', image: false, name: '  ada   lovelace  byron ', handle: '@ada' },
      { initials: 'A', image: true, name: 'ada', handle: '@ada' },
      { initials: 'É', image: false, name: 'Émile', handle: '@émile' },
    ]);
    assert.equal(who[0].colour, who[1].colour);
    assert.notEqual(who[0].colour, who[2].colour);
    await context.close();
  });

  it('computes initials and colours by the stated rules', async () => {
    const { page, context } = await suite.open({});
    const result = await page.evaluate(async () => {
      const { initials, colorOf } = await import('./servers.js');
      return {
        initials: [
          initials({ displayName: ' ada  lovelace\tbyron ', username: 'x' }),
          initials({ displayName: '', username: 'bob' }),
          initials({ displayName: '   ', username: 'carol' }),
          initials({ displayName: 'zoë', username: 'z' }),
          initials({ displayName: '😀 smile', username: 's' }),
        ],
        colours: ['', 'a', 'ab', '😀', 'ada'].map(colorOf),
      };
    });
    assert.deepEqual(result.initials, ['AL', 'B', 'C', 'Z', '😀S']);
    // hue = (hue * 31 + code point) mod 360, per code point: 'ab' -> (97 * 31 + 98) mod 360 = 225,
    // '😀' (U+1F600) -> 128512 mod 360 = 352, whereas its two UTF-16 units would give 63.
    assert.deepEqual(result.colours, [
      'hsl(0 55% 46%)', 'hsl(97 55% 46%)', 'hsl(225 55% 46%)', 'hsl(352 55% 46%)',
      `hsl(${((97 * 31 + 100) * 31 + 97) % 360} 55% 46%)`,
    ]);
    await context.close();
  });

  it('sets every server-provided text as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    const { page, context, errors } = await suite.open({
      answers: {
        list_servers: { ok: { servers: [{ origin: A, title: markup }], current: A } },
        server_details: { ok: { reachable: true, image: null, user: { displayName: markup, username: markup, avatar: null } } },
        open_server: { err: markup },
      },
    });
    await until(page, () => document.querySelector('.who-name'));
    await page.click('li.row >> text=Open');
    await until(page, () => !document.getElementById('servers-error').hidden);
    const texts = await page.evaluate(() => ({
      name: document.querySelector('.name-text').textContent,
      who: document.querySelector('.who-name').textContent,
      handle: document.querySelector('.who-handle').textContent,
      error: document.getElementById('servers-error').textContent,
      remove: document.querySelector('.icon-btn').getAttribute('aria-label'),
      images: document.querySelectorAll('#servers-view img').length,
    }));
    assert.deepEqual(texts, { name: markup, who: markup, handle: '@' + markup, error: markup, remove: 'Remove ' + markup, images: 0 });
    await flush(page);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('tooltips', () => {
  it('name the remove button, and show cut texts in full on hover only when cut', async () => {
    const long = 'A name far too long for its column, '.repeat(8);
    const user = { displayName: long, username: 'u'.repeat(200), avatar: null };
    const { page, context } = await suite.open({
      viewport: { width: 900, height: 600 },
      answers: {
        list_servers: { ok: { servers: [{ origin: `https://${'sub.'.repeat(40)}example`, title: long }, { origin: A, title: 'Alpha' }], current: null } },
        server_details: { byOrigin: { [`https://${'sub.'.repeat(40)}example`]: { ok: { reachable: true, image: null, user } }, [A]: { ok: { reachable: true, image: null, user: { displayName: 'Ada', username: 'ada', avatar: null } } } } },
      },
    });
    await until(page, () => document.querySelectorAll('.who-name').length === 2);
    const titles = [];
    for (const index of [0, 1]) {
      const texts = {};
      for (const sel of ['.name-text', '.host', '.who-name', '.who-handle']) {
        await row(page, index).locator(sel).hover();
        texts[sel] = await row(page, index).locator(sel).evaluate((e) => e.getAttribute('title'));
      }
      texts.remove = await row(page, index).locator('.icon-btn').getAttribute('title');
      titles.push(texts);
    }
    assert.deepEqual(titles, [
      { '.name-text': long, '.host': `${'sub.'.repeat(40)}example`, '.who-name': long, '.who-handle': '@' + 'u'.repeat(200), remove: 'Remove ' + long },
      { '.name-text': null, '.host': null, '.who-name': null, '.who-handle': null, remove: 'Remove Alpha' },
    ]);
    await context.close();
  });
});

describe('name column', () => {
  it('takes the width that who is signed in leaves free before it is cut', async () => {
    const long = 'A community server with a name that goes on and on '.repeat(3);
    const { page, context } = await suite.open({
      viewport: { width: 1100, height: 600 },
      answers: { list_servers: { ok: { servers: [{ origin: A, title: long }], current: null } }, server_details: { ok: { reachable: true, image: null, user: null } } },
    });
    await until(page, () => document.querySelector('.who-none'));
    const widths = await page.evaluate(() => {
      const li = document.querySelector('li.row');
      const box = (sel) => li.querySelector(sel).getBoundingClientRect();
      const name = li.querySelector('.name-text');
      return { cut: name.scrollWidth > name.clientWidth, who: box('.who').width, said: box('.who-none').width, gap: box('.who').left - box('.name').right };
    });
    assert.equal(widths.cut, true);
    assert.ok(Math.abs(widths.who - widths.said) < 1, `who is signed in takes only its text: ${JSON.stringify(widths)}`);
    assert.ok(widths.gap <= 21, `the name reaches the next column: ${JSON.stringify(widths)}`);
    await context.close();
  });
});

describe('opening and removing', () => {
  const quiet = { reachable: true, image: null, user: null };

  it('opens on a row click, and a button click does only its own action', async () => {
    const { page, context } = await suite.open({ answers: { list_servers: { ok: LIST }, server_details: { ok: quiet }, open_server: { ok: null } } });
    const second = row(page, 1);
    await second.locator('.who').click();
    await second.locator('.thumb').click();
    assert.deepEqual((await commandsBesidesRendering(page)).map((c) => [c.cmd, c.args.origin]), [['open_server', B], ['open_server', B]]);

    await second.getByRole('button', { name: 'Open' }).click();
    await second.getByRole('button', { name: 'Remove localhost:8080' }).click();
    await second.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual((await commandsBesidesRendering(page)).map((c) => [c.cmd, c.args.origin]), [['open_server', B], ['open_server', B], ['open_server', B]]);
    await context.close();
  });

  it('asks inside the row, and Cancel restores the buttons without calling anything', async () => {
    const { page, context } = await suite.open({ answers: { list_servers: { ok: LIST }, server_details: { ok: quiet } } });
    const first = row(page, 0);
    await first.getByRole('button', { name: 'Remove Alpha' }).click();
    assert.deepEqual(await first.locator('.confirm').evaluate((c) => [c.firstChild.textContent, ...[...c.querySelectorAll('button')].map((b) => `${b.className}:${b.textContent}`)]),
      ['Remove from the list?', 'btn btn-danger:Remove', 'btn btn-quiet:Cancel']);
    assert.equal(await first.locator('.actions').count(), 0);
    await first.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual((await rows(page))[0].actions, 'actions');
    assert.deepEqual(await first.locator('.actions button').evaluateAll((bs) => bs.map((b) => b.textContent || b.getAttribute('aria-label'))), ['Open', 'Remove Alpha']);
    assert.deepEqual(await commandsBesidesRendering(page), []);
    await context.close();
  });

  it('withdraws open questions on Escape, but not one already being answered', async () => {
    const { page, context } = await suite.open({ answers: { list_servers: { ok: LIST }, server_details: { ok: quiet } }, manual: ['remove_server'] });
    const confirms = () => page.evaluate(() => [...document.querySelectorAll('#server-list > li.row')].map((li) => !!li.querySelector('.confirm')));
    await row(page, 0).getByRole('button', { name: 'Remove Alpha' }).click();
    await row(page, 2).getByRole('button', { name: 'Remove Gamma' }).click();
    assert.deepEqual(await confirms(), [true, false, true]);
    await page.keyboard.press('Escape');
    assert.deepEqual(await confirms(), [false, false, false]);
    // The focus goes back to the remove button of the question it was in.
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove Gamma');

    await row(page, 0).getByRole('button', { name: 'Remove Alpha' }).click();
    await row(page, 0).getByRole('button', { name: 'Remove', exact: true }).click();
    await page.keyboard.press('Escape');
    assert.deepEqual(await confirms(), [true, false, false]);
    assert.deepEqual(await commandsBesidesRendering(page).then((cs) => cs.map((c) => c.cmd)), ['remove_server']);
    await context.close();
  });

  it('routes to the connect view after removing the last server', async () => {
    const { page, context } = await suite.open({
      answers: { list_servers: { ok: { servers: [{ origin: A, title: 'Alpha' }], current: A } }, server_details: { ok: quiet } },
      manual: ['remove_server'],
    });
    await page.getByRole('button', { name: 'Remove Alpha' }).click();
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.getByRole('button', { name: 'Remove', exact: true }).click({ force: true }); // a second click must not send again
    const removes = await calls(page, 'remove_server');
    assert.deepEqual(removes.map((c) => c.args), [{ origin: A }]);

    await setAnswer(page, 'list_servers', { ok: { servers: [], current: null } });
    await settle(page, removes[0].id, { ok: { servers: [], current: null } });
    await until(page, () => !document.getElementById('connect-view').hidden && document.getElementById('servers-view').hidden);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'address');
    await context.close();
  });

  it('shows the client\'s error text when opening or removing fails, until the next render', async () => {
    const gone = `${A} is not in the server list.`;
    const { page, context } = await suite.open({
      answers: { list_servers: { ok: LIST }, server_details: { ok: quiet }, open_server: { err: gone }, remove_server: { err: `${C} is not in the server list.` } },
    });
    assert.equal(await page.isVisible('#servers-error'), false);
    await row(page, 0).getByRole('button', { name: 'Open' }).click();
    await until(page, () => !document.getElementById('servers-error').hidden);
    assert.equal(await page.textContent('#servers-error'), gone);
    assert.equal(await page.locator('li.row').count(), 3);

    await row(page, 2).getByRole('button', { name: 'Remove Gamma' }).click();
    await row(page, 2).getByRole('button', { name: 'Remove', exact: true }).click();
    await until(page, (t) => document.getElementById('servers-error').textContent === t, `${C} is not in the server list.`);
    // The row keeps its question, ready for another try.
    assert.equal(await row(page, 2).getByRole('button', { name: 'Remove', exact: true }).isEnabled(), true);

    await page.evaluate(() => { location.hash = 'add'; });
    await until(page, () => !document.getElementById('connect-view').hidden);
    await page.evaluate(() => { location.hash = ''; });
    await until(page, () => !document.getElementById('servers-view').hidden);
    assert.equal(await page.evaluate(() => document.getElementById('servers-error').hidden), true);
    await context.close();
  });
});

describe('notifications switch', () => {
  const quiet = { reachable: true, image: null, user: null };

  it('shows each server\'s setting, sends a change without opening the row, and takes back a refused one', async () => {
    const list = { ...LIST, servers: [LIST.servers[0], { ...LIST.servers[1], notifications: false }, LIST.servers[2]] };
    const { page, context } = await suite.open({ answers: { list_servers: { ok: list }, server_details: { ok: quiet }, set_server_notifications: { ok: null } } });
    const switches = () => page.getByRole('switch', { name: 'Notifications' });
    await until(page, () => document.querySelectorAll('[role=switch]').length === 3);
    assert.deepEqual(await switches().evaluateAll((s) => s.map((x) => x.checked)), [true, false, true]);

    await switches().nth(0).click();
    await switches().nth(1).click();
    assert.deepEqual((await commandsBesidesRendering(page)).map((c) => [c.cmd, c.args.origin, c.args.state]),
      [['set_server_notifications', A, 'off'], ['set_server_notifications', B, 'on']]);

    await setAnswer(page, 'set_server_notifications', { err: 'The list could not be saved.' });
    await switches().nth(2).click();
    await until(page, () => document.querySelectorAll('[role=switch]')[2].checked === true);
    assert.equal((await commandsBesidesRendering(page)).filter((c) => c.cmd === 'open_server').length, 0);
    await context.close();
  });
});

describe('arranging', () => {
  const quiet = { reachable: true, image: null, user: null };
  const order = (page) => page.evaluate(() => [...document.querySelectorAll('#server-list > li.row .name-text')].map((n) => n.textContent));
  const focused = (page) => page.evaluate(() => {
    const el = document.activeElement;
    return { row: el.closest('li.row')?.querySelector('.name-text').textContent ?? null, self: el.matches('li.row') ? 'row' : el.textContent || el.getAttribute('aria-label') };
  });
  const status = (page) => page.textContent('#servers-status');

  it('moves the focused row with Alt+Up and Alt+Down, keeping the focus and announcing the place the client took', async () => {
    const { page, context, errors } = await suite.open({ answers: { list_servers: { ok: LIST }, server_details: { ok: quiet } }, manual: ['move_server'] });
    await row(page, 0).focus();
    await page.keyboard.press('Alt+ArrowUp'); // already first: nothing to do
    await page.keyboard.press('Alt+ArrowDown');
    assert.deepEqual(await order(page), ['localhost:8080', 'Alpha', 'Gamma']);
    assert.deepEqual(await focused(page), { row: 'Alpha', self: 'row' });
    let moves = await calls(page, 'move_server');
    assert.deepEqual(moves.map((c) => c.args), [{ origin: A, index: 1 }]);
    assert.equal(await status(page), '', 'nothing is said before the client has the move');
    await settle(page, moves[0].id, { ok: null });
    await until(page, () => document.getElementById('servers-status').textContent !== '');
    assert.equal(await status(page), 'Alpha moved to position 2 of 3');

    // From a button inside the row, the row moves and the button keeps the focus.
    await row(page, 2).getByRole('button', { name: 'Open' }).focus();
    await page.keyboard.press('Alt+ArrowUp');
    assert.deepEqual(await order(page), ['localhost:8080', 'Gamma', 'Alpha']);
    assert.deepEqual(await focused(page), { row: 'Gamma', self: 'Open' });
    moves = await calls(page, 'move_server');
    assert.deepEqual(moves[1].args, { origin: C, index: 1 });

    // A refusal shows the client's text and the client's order, with the focus on the same server.
    await setAnswer(page, 'list_servers', { ok: { ...LIST, servers: [LIST.servers[1], LIST.servers[0], LIST.servers[2]] } });
    await settle(page, moves[1].id, { err: 'The index must be a whole number from 0 to 2.' });
    await until(page, () => !document.getElementById('servers-error').hidden);
    await until(page, () => document.querySelectorAll('#server-list .name-text')[2]?.textContent === 'Gamma');
    assert.equal(await page.textContent('#servers-error'), 'The index must be a whole number from 0 to 2.');
    assert.deepEqual(await focused(page), { row: 'Gamma', self: 'row' });
    assert.equal(await status(page), '');
    assert.equal((await calls(page, 'open_server')).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('moves a dragged row where it is dropped, opens nothing, and puts it back on Escape', async () => {
    const { page, context, errors } = await suite.open({ answers: { list_servers: { ok: LIST }, server_details: { ok: quiet }, move_server: { ok: null }, open_server: { ok: null } } });
    const box = async (index) => row(page, index).boundingBox();
    const drag = async (from, toY, finish) => {
      const start = await box(from);
      await page.mouse.move(start.x + start.width / 2, start.y + start.height / 2);
      await page.mouse.down();
      await page.mouse.move(start.x + start.width / 2, toY, { steps: 12 });
      await finish();
    };
    const last = await box(2);
    await drag(0, last.y + last.height * 0.8, () => page.mouse.up());
    assert.deepEqual(await order(page), ['localhost:8080', 'Gamma', 'Alpha']);
    assert.deepEqual((await calls(page, 'move_server')).map((c) => c.args), [{ origin: A, index: 2 }]);
    assert.deepEqual(await focused(page), { row: 'Alpha', self: 'row' });
    assert.equal(await page.evaluate(() => document.querySelector('li.row.dragging, li.row[style*="transform"]')), null);

    const first = await box(0);
    await drag(2, first.y + 4, () => page.keyboard.press('Escape'));
    await page.mouse.up();
    assert.deepEqual(await order(page), ['localhost:8080', 'Gamma', 'Alpha']);
    assert.equal((await calls(page, 'move_server')).length, 1);
    assert.equal((await calls(page, 'show_current_server')).length, 0, 'the Escape stopped the drag only');

    // A plain click still opens the row.
    await row(page, 1).locator('.who').click();
    assert.deepEqual((await calls(page, 'open_server')).map((c) => c.args.origin), [C]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('shows the current server on Escape, unless a question is open or there is no current server', async () => {
    const { page, context } = await suite.open({ answers: { list_servers: { ok: LIST }, server_details: { ok: quiet }, show_current_server: { ok: null } } });
    await row(page, 0).getByRole('button', { name: 'Remove Alpha' }).click();
    await page.keyboard.press('Escape');
    assert.equal((await calls(page, 'show_current_server')).length, 0);
    await page.keyboard.press('Escape');
    assert.equal((await calls(page, 'show_current_server')).length, 1);
    await context.close();

    const none = await suite.open({ answers: { list_servers: { ok: { ...LIST, current: null } }, server_details: { ok: quiet } } });
    await none.page.keyboard.press('Escape');
    assert.equal((await calls(none.page, 'show_current_server')).length, 0);
    await none.context.close();
  });
});

describe('undoing a removal', () => {
  const quiet = { reachable: true, image: null, user: null };
  const AFTER = { servers: [LIST.servers[1], LIST.servers[2]], current: B };
  const bar = (page) => page.evaluate(() => {
    const box = document.querySelector('#undo-bar .undo-box');
    return box.hidden ? null : { text: document.getElementById('undo-text').textContent, undo: !document.getElementById('undo').hidden };
  });

  async function removeAlpha(page, token = 7) {
    await setAnswer(page, 'remove_server', { ok: { ...AFTER, undo: { token, seconds: 10 } } });
    await setAnswer(page, 'list_servers', { ok: AFTER });
    await row(page, 0).getByRole('button', { name: 'Remove Alpha' }).click();
    await row(page, 0).getByRole('button', { name: 'Remove', exact: true }).click();
    await until(page, () => document.querySelectorAll('#server-list > li.row').length === 2);
  }

  it('offers "{title} removed" with Undo, reachable from the keyboard, and Undo brings the server back', async () => {
    const { page, context, errors } = await suite.open({ answers: { list_servers: { ok: LIST }, server_details: { ok: quiet } }, manual: ['undo_removal'] });
    await removeAlpha(page);
    assert.deepEqual(await bar(page), { text: 'Alpha removed', undo: true });
    assert.equal(await page.getAttribute('#undo-bar', 'role'), 'status');
    // The row that took its place has the focus; the bar is the next stops away.
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name-text')?.textContent), 'localhost:8080');

    await page.keyboard.press('Control+z');
    const undos = await calls(page, 'undo_removal');
    assert.deepEqual(undos.map((c) => c.args), [{ token: 7 }]);
    await page.keyboard.press('Control+z'); // one request per removal
    assert.equal((await calls(page, 'undo_removal')).length, 1);
    await setAnswer(page, 'list_servers', { ok: LIST });
    await settle(page, undos[0].id, { ok: LIST });
    await until(page, () => document.querySelectorAll('#server-list > li.row').length === 3);
    assert.equal(await bar(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name-text')?.textContent), 'Alpha');

    // Tab reaches the Undo button of a later removal.
    await removeAlpha(page, 8);
    await page.focus('#undo');
    await page.keyboard.press('Enter');
    assert.deepEqual((await calls(page, 'undo_removal')).map((c) => c.args), [{ token: 7 }, { token: 8 }]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('takes the bar away when its seconds are up, and says why a refused undo did nothing', async () => {
    const { page, context } = await suite.open({ answers: { list_servers: { ok: LIST }, server_details: { ok: quiet } }, clock: true });
    await removeAlpha(page);
    await page.clock.runFor(9900);
    assert.deepEqual(await bar(page), { text: 'Alpha removed', undo: true });
    await page.clock.runFor(200);
    assert.equal(await bar(page), null);
    assert.equal((await calls(page, 'undo_removal')).length, 0);

    await setAnswer(page, 'list_servers', { ok: LIST });
    await page.evaluate(() => { location.hash = 'again'; });
    await until(page, () => document.querySelectorAll('#server-list > li.row').length === 3);
    await removeAlpha(page, 9);
    await setAnswer(page, 'undo_removal', { err: 'The removal can no longer be undone.' });
    await page.click('#undo');
    await until(page, () => document.getElementById('undo').hidden);
    assert.deepEqual(await bar(page), { text: 'The removal can no longer be undone.', undo: false });
    await page.clock.runFor(10000);
    assert.equal(await bar(page), null);
    await context.close();
  });

  it('keeps the bar over the connect view when the last server goes, and Undo brings the list back', async () => {
    const only = { servers: [LIST.servers[0]], current: A };
    const { page, context } = await suite.open({ answers: { list_servers: { ok: only }, server_details: { ok: quiet }, remove_server: { ok: { servers: [], current: null, undo: { token: 3, seconds: 10 } } } } });
    await setAnswer(page, 'list_servers', { ok: { servers: [], current: null } });
    await page.getByRole('button', { name: 'Remove Alpha' }).click();
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await until(page, () => !document.getElementById('connect-view').hidden);
    assert.deepEqual(await bar(page), { text: 'Alpha removed', undo: true });
    assert.equal(await page.isVisible('#undo'), true);

    await setAnswer(page, 'list_servers', { ok: only });
    await setAnswer(page, 'undo_removal', { ok: only });
    await page.click('#undo');
    await until(page, () => !document.getElementById('servers-view').hidden);
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name-text')?.textContent), 'Alpha');
    await context.close();
  });
});
