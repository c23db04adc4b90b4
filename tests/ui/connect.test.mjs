// SPDX-License-Identifier: GPL-3.0-or-later
// Connect view: the debounced preview, stale answers, the stale card, the line that says why no
// card came, and connecting.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startPageSuite, calls, settle, setAnswer, until, flush } from './harness.mjs';

const ALPHA = { origin: 'https://alpha.example', title: 'Alpha', description: 'The first one.', image: null };
const BETA = { origin: 'https://beta.example', title: 'Beta', description: '', image: null };

const suite = startPageSuite();

// The view's visible state in one object, so each step of a test is one comparison.
async function state(page) {
  return page.evaluate(() => {
    const card = document.getElementById('preview');
    return {
      field: document.getElementById('address').value,
      scheme: !document.getElementById('scheme').hidden,
      connect: !document.querySelector('#connect-form button[type="submit"]').disabled,
      card: card.hidden ? null : (card.querySelector('.preview-name')?.textContent ?? ''),
      stale: card.classList.contains('stale'),
      busy: !document.getElementById('busy').hidden,
      why: document.getElementById('connect-why').textContent,
    };
  });
}

async function previewCalls(page) {
  return (await calls(page, 'preview_server')).map((c) => c.args.address);
}

describe('preview while typing', () => {
  it('asks once, 400 ms after the last keystroke, with the trimmed text', async () => {
    const { page, context } = await suite.open({ clock: true, answers: { preview_server: { ok: ALPHA } } });
    await page.focus('#address');
    for (const ch of ' alpha.example ') {
      await page.keyboard.type(ch);
      await page.clock.runFor(150);
    }
    assert.deepEqual(await previewCalls(page), []);
    await page.clock.runFor(249); // 399 ms after the last keystroke
    assert.deepEqual(await previewCalls(page), []);
    await page.clock.runFor(1);
    await flush(page);
    assert.deepEqual(await previewCalls(page), ['alpha.example']);
    assert.deepEqual(await state(page), { field: ' alpha.example ', scheme: true, connect: true, card: 'Alpha', stale: false, busy: false, why: '' });
    await page.clock.runFor(2000);
    assert.equal((await previewCalls(page)).length, 1);
    await context.close();
  });

  it('never lets an answer for older text replace the card', async () => {
    const { page, context } = await suite.open({ clock: true, manual: ['preview_server'] });
    await page.fill('#address', 'alpha.example');
    await page.clock.runFor(400);
    await page.fill('#address', 'beta.example');
    await page.clock.runFor(400);
    const [old, current] = await calls(page, 'preview_server');
    assert.deepEqual([old.args.address, current.args.address], ['alpha.example', 'beta.example']);

    await settle(page, current.id, { ok: BETA });
    await settle(page, old.id, { ok: ALPHA }); // arrives last
    await flush(page);
    assert.deepEqual(await state(page), { field: 'beta.example', scheme: true, connect: true, card: 'Beta', stale: false, busy: false, why: '' });
    await context.close();
  });

  it('keeps the previous card dimmed and inert while a new answer is awaited', async () => {
    const { page, context } = await suite.open({ clock: true, manual: ['preview_server'] });
    await page.fill('#address', 'alpha.example');
    await page.clock.runFor(400);
    await settle(page, (await calls(page, 'preview_server'))[0].id, { ok: ALPHA });
    await flush(page);

    await page.keyboard.press('End');
    await page.keyboard.type('x');
    assert.deepEqual(await state(page), { field: 'alpha.examplex', scheme: true, connect: false, card: 'Alpha', stale: true, busy: false, why: '' });
    // Neither a click on the card nor Enter in the field connects.
    const box = await page.locator('#preview').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.evaluate(() => document.getElementById('preview').click()); // as assistive technology would
    await page.focus('#address');
    await page.keyboard.press('Enter');
    await flush(page);
    assert.deepEqual(await calls(page, 'add_server'), []);
    const look = await page.evaluate(async () => {
      await Promise.all(document.getAnimations().map((a) => a.finished));
      const s = getComputedStyle(document.getElementById('preview'));
      return [s.opacity, s.pointerEvents];
    });
    assert.deepEqual(look, ['0.5', 'none']);

    // A rejection for the new text counts as no result.
    await page.clock.runFor(400);
    await settle(page, (await calls(page, 'preview_server'))[1].id, { err: 'Cannot reach alpha.examplex.' });
    await flush(page);
    assert.deepEqual(await state(page), { field: 'alpha.examplex', scheme: true, connect: false, card: null, stale: false, busy: false, why: 'Cannot reach alpha.examplex.' });
    await context.close();
  });

  it('shows the activity mark exactly while an answer that may change the card is awaited', async () => {
    const { page, context } = await suite.open({ clock: true, manual: ['preview_server'] });
    const busy = async () => (await state(page)).busy;
    await page.fill('#address', 'alpha.example');
    assert.equal(await busy(), false); // waiting for the typing to stop is not a request
    await page.clock.runFor(400);
    assert.equal(await busy(), true);
    await page.keyboard.type('x'); // the answer on its way is for older text now
    assert.equal(await busy(), false);
    await page.clock.runFor(400);
    const [old, current] = await calls(page, 'preview_server');
    await settle(page, old.id, { ok: ALPHA });
    await flush(page);
    assert.equal(await busy(), true);
    await settle(page, current.id, { err: 'Cannot reach alpha.examplex.' });
    await flush(page);
    assert.deepEqual(await state(page), { field: 'alpha.examplex', scheme: true, connect: false, card: null, stale: false, busy: false, why: 'Cannot reach alpha.examplex.' });
    // Emptying the field while a request is out ends the mark at once.
    await page.fill('#address', 'beta.example');
    await page.clock.runFor(400);
    assert.equal(await busy(), true);
    await page.fill('#address', '');
    assert.equal(await busy(), false);
    await context.close();
  });

  it('says why no card came in one quiet line, for exactly the text in the field', async () => {
    const { page, context } = await suite.open({ clock: true, manual: ['preview_server'] });
    const refused = 'Cannot reach 127.0.0.1:41002. If the server has no secure address, type http:// before it.';
    const why = async () => (await state(page)).why;
    await page.fill('#address', '127.0.0.1:41002');
    await page.clock.runFor(400);
    await settle(page, (await calls(page, 'preview_server'))[0].id, { err: refused });
    await flush(page);
    assert.deepEqual(await state(page), { field: '127.0.0.1:41002', scheme: true, connect: false, card: null, stale: false, busy: false, why: refused });
    // A polite live region in the muted colour of the page's other quiet texts, under the field.
    const look = await page.evaluate(() => {
      const line = document.getElementById('connect-why');
      const box = (el) => el.getBoundingClientRect();
      return {
        role: line.getAttribute('role'),
        live: line.getAttribute('aria-live'),
        muted: getComputedStyle(line).color === getComputedStyle(document.querySelector('.lede')).color,
        under: box(line).top >= box(document.getElementById('connect-form')).bottom && box(line).bottom <= box(document.getElementById('connect-hint')).top,
        oneLine: box(line).height <= 2 * parseFloat(getComputedStyle(line).lineHeight),
      };
    });
    assert.deepEqual(look, { role: 'status', live: 'polite', muted: true, under: true, oneLine: true });

    // Typing takes the line away at once, and nothing shows while the typing goes on.
    await page.keyboard.type('3');
    assert.equal(await why(), '');
    await page.clock.runFor(399);
    assert.equal(await why(), '');
    // A refusal of older text is not shown; a refusal of the text in the field is.
    await page.clock.runFor(1);
    await page.keyboard.type('4');
    await page.clock.runFor(400);
    const [, older, current] = await calls(page, 'preview_server');
    await settle(page, older.id, { err: 'Cannot reach 127.0.0.1:410023.' });
    await flush(page);
    assert.equal(await why(), '');
    await settle(page, current.id, { err: 'Enter a server address, for example tovanu.social.' });
    await flush(page);
    assert.equal(await why(), 'Enter a server address, for example tovanu.social.');
    // A resolved preview and an emptied field show no line.
    await page.fill('#address', 'alpha.example');
    await page.clock.runFor(400);
    await settle(page, (await calls(page, 'preview_server'))[3].id, { ok: ALPHA });
    await flush(page);
    assert.deepEqual(await state(page), { field: 'alpha.example', scheme: true, connect: true, card: 'Alpha', stale: false, busy: false, why: '' });
    await page.fill('#address', 'beta.example');
    await page.clock.runFor(400);
    await settle(page, (await calls(page, 'preview_server'))[4].id, { err: 'beta.example is not a Tovanu server.' });
    await flush(page);
    assert.equal(await why(), 'beta.example is not a Tovanu server.');
    await page.fill('#address', '');
    assert.equal(await why(), '');
    // Empty, the line takes no room.
    assert.equal(await page.evaluate(() => document.getElementById('connect-why').getBoundingClientRect().height), 0);
    await context.close();
  });

  it('hides the card at once, without a request, when only white space is left', async () => {
    const { page, context } = await suite.open({ clock: true, answers: { preview_server: { ok: ALPHA } } });
    await page.fill('#address', 'alpha.example');
    await page.clock.runFor(400);
    await flush(page);
    assert.equal((await state(page)).card, 'Alpha');
    await page.fill('#address', '   ');
    assert.deepEqual(await state(page), { field: '   ', scheme: true, connect: false, card: null, stale: false, busy: false, why: '' });
    await page.clock.runFor(1000);
    assert.deepEqual(await previewCalls(page), ['alpha.example']);
    await context.close();
  });

  it('shows the https:// prefix exactly when the text has no "://"', async () => {
    const { page, context } = await suite.open({ clock: true });
    const cases = [['http://', false], ['a.example', true], ['x://y', false], ['https:/', true], ['', true]];
    for (const [text, shown] of cases) {
      await page.fill('#address', text);
      assert.equal((await state(page)).scheme, shown, text);
    }
    await context.close();
  });

  it('fills the card as text, with the host only beside a title', async () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    const { page, context, errors } = await suite.open({ clock: true, manual: ['preview_server'] });
    const cases = [
      {
        result: { origin: 'https://alpha.example:8443', title: markup, description: markup, image: `${suite.base}/fixtures/ok.png` },
        card: { name: markup, host: 'alpha.example:8443', desc: markup, cover: true },
      },
      { result: { origin: 'http://beta.example', title: '', description: '', image: null }, card: { name: 'beta.example', host: null, desc: null, cover: false } },
      { result: { origin: 'https://gamma.example', title: 'Gamma', image: `${suite.base}/fixtures/missing.png` }, card: { name: 'Gamma', host: 'gamma.example', desc: null, cover: false } },
    ];
    for (const [i, c] of cases.entries()) {
      await page.fill('#address', `server${i}`);
      await page.clock.runFor(400);
      await settle(page, (await calls(page, 'preview_server'))[i].id, { ok: c.result });
      if (c.card.cover) await until(page, () => document.querySelector('.preview-cover')?.complete);
      else await page.waitForFunction(() => !document.querySelector('.preview-cover'));
      const card = await page.evaluate(() => {
        const text = (sel) => document.querySelector(`#preview ${sel}`)?.textContent ?? null;
        return { name: text('.preview-name'), host: text('.preview-host'), desc: text('.preview-desc'), cover: !!document.querySelector('#preview .preview-cover') };
      });
      assert.deepEqual(card, c.card);
    }
    assert.equal(await page.evaluate(() => document.querySelectorAll('#preview img:not(.preview-cover)').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('connecting', () => {
  it('does nothing on Enter before a preview has resolved', async () => {
    const { page, context } = await suite.open({ clock: true, manual: ['preview_server'] });
    await page.fill('#address', 'alpha.example');
    await page.keyboard.press('Enter');
    await page.clock.runFor(400);
    await page.keyboard.press('Enter');
    await flush(page);
    assert.deepEqual(await calls(page, 'add_server'), []);
    assert.equal(await page.evaluate(() => location.href.endsWith('/index.html')), true);
    await context.close();
  });

  it('clears the form after a successful connect', async () => {
    const { page, context } = await suite.open({ clock: true, manual: ['add_server'], answers: { preview_server: { ok: ALPHA } } });
    await page.fill('#address', ' http://alpha.example ');
    await page.clock.runFor(400);
    await flush(page);
    await page.keyboard.press('Enter');
    // While the client works the card dims, Connect is off and the activity mark turns.
    assert.deepEqual(await state(page), { field: ' http://alpha.example ', scheme: false, connect: false, card: 'Alpha', stale: true, busy: true, why: '' });
    const [add] = await calls(page, 'add_server');
    assert.deepEqual(add.args, { address: ' http://alpha.example ' }); // exactly as typed
    await settle(page, add.id, { ok: null });
    await flush(page);
    assert.deepEqual(await state(page), { field: '', scheme: true, connect: false, card: null, stale: false, busy: false, why: '' });
    assert.equal(await page.evaluate(() => location.href.endsWith('/index.html')), true);
    await context.close();
  });

  it('keeps the text and shows no error when the connect fails', async () => {
    const { page, context } = await suite.open({
      clock: true,
      answers: { preview_server: { ok: ALPHA }, add_server: { err: 'Cannot reach https://alpha.example.' } },
    });
    await page.fill('#address', 'alpha.example');
    await page.clock.runFor(400);
    await flush(page);
    await page.click('#preview'); // the card connects too
    await flush(page);
    assert.equal((await state(page)).busy, false);
    assert.equal((await calls(page, 'add_server')).length, 1);
    assert.deepEqual(await state(page), { field: 'alpha.example', scheme: true, connect: false, card: null, stale: false, busy: false, why: '' });
    assert.equal(await page.evaluate(() => document.body.textContent.includes('Cannot reach')), false);
    // Typing again starts a new preview.
    await page.focus('#address');
    await page.keyboard.press('End');
    await page.keyboard.type('x');
    await page.clock.runFor(400);
    assert.deepEqual(await previewCalls(page), ['alpha.example', 'alpha.examplex']);
    await context.close();
  });

  it('fills in the public server, focuses the field and previews it after the delay', async () => {
    const { page, context } = await suite.open({ clock: true, answers: { preview_server: { ok: ALPHA } } });
    assert.equal(await page.getAttribute('#address', 'placeholder'), 'tovanu.social');
    assert.equal(await page.textContent('#connect-hint'), 'No server yet? Use tovanu.social, the public Tovanu server.');
    await page.click('#use-public');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'address');
    assert.equal((await state(page)).field, 'tovanu.social');
    await page.clock.runFor(399);
    assert.deepEqual(await previewCalls(page), []);
    await page.clock.runFor(1);
    assert.deepEqual(await previewCalls(page), ['tovanu.social']);
    await context.close();
  });
});
