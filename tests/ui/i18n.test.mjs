// SPDX-License-Identifier: GPL-3.0-or-later
// Translations of the start page: the connect and servers views with the build's German catalogue,
// English with the empty one, and the catalogue's plural rules.

import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPageSuite, calls, settle, setAnswer, until } from './harness.mjs';

const ROOT = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');

// The start page's catalogue of a language, made as the build makes it.
function catalogue(lang) {
  const dir = mkdtempSync(join(tmpdir(), 'tovanu-locale-'));
  try {
    const out = join(dir, `${lang}.json`);
    execFileSync('cmake', [`-DPO=${join(ROOT, 'po', `${lang}.po`)}`, `-DOUT=${out}`, '-P', join(ROOT, 'cmake/po_json.cmake')]);
    return JSON.parse(readFileSync(out, 'utf8'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const suite = startPageSuite();

async function connectTexts(page) {
  return page.evaluate(() => {
    const own = (el) => [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join('').trim();
    return {
      lang: document.documentElement.lang,
      heading: document.querySelector('#connect-view h1').textContent,
      connect: document.querySelector('#connect-form button[type="submit"]').textContent,
      field: document.getElementById('address').getAttribute('aria-label'),
      hint: document.getElementById('connect-hint').textContent,
      back: own(document.getElementById('back')),
      backIcon: document.querySelector('#back svg') !== null,
      close: document.querySelector('.window-btn.close').getAttribute('title'),
    };
  });
}

describe('the connect view', () => {
  let german;
  before(() => {
    german = catalogue('de');
  });

  it('is German with the German catalogue, its hint button still in place and working', async () => {
    const { page, context, errors } = await suite.open({ locale: german });
    assert.deepEqual(await connectTexts(page), {
      lang: 'de',
      heading: 'Mit Ihrem Tovanu-Server verbinden',
      connect: 'Verbinden',
      field: 'Serveradresse',
      hint: 'Noch keinen Server? tovanu.social verwenden, den öffentlichen Tovanu-Server.',
      back: 'Zurück zu Ihren Servern',
      backIcon: true,
      close: 'Schließen',
    });
    await page.click('#use-public');
    assert.equal(await page.inputValue('#address'), 'tovanu.social');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('stays English with the empty catalogue the client serves for English', async () => {
    const { page, context, errors } = await suite.open();
    const texts = await connectTexts(page);
    assert.deepEqual({ ...texts, back: undefined }, {
      lang: 'en',
      heading: 'Connect to your Tovanu server',
      connect: 'Connect',
      field: 'Server address',
      hint: 'No server yet? Use tovanu.social, the public Tovanu server.',
      back: undefined,
      backIcon: true,
      close: 'Close',
    });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the servers view', () => {
  const A = 'https://alpha.example';
  const B = 'https://beta.example';
  const LIST = { servers: [{ origin: A, title: 'Alpha' }, { origin: B, title: 'Beta' }, { origin: 'https://gamma.example', title: '' }], current: B };

  it('is German with the German catalogue: its rows, the theme button, the moves it announces and the removal bar', async () => {
    const { page, context, errors } = await suite.open({
      locale: catalogue('de'),
      answers: { list_servers: { ok: LIST }, server_details: { ok: { reachable: true, image: null, user: null } } },
      manual: ['move_server'],
    });
    await until(page, () => document.querySelectorAll('.who-none').length === 3);
    const texts = await page.evaluate(() => {
      const first = document.querySelector('#server-list > li.row');
      return {
        heading: document.querySelector('#servers-view h1').textContent,
        add: document.getElementById('add-server').textContent,
        footnote: document.querySelector('#servers-view .footnote').textContent,
        current: document.querySelector('.current').textContent,
        who: first.querySelector('.who').textContent,
        open: first.querySelector('.actions .btn').textContent,
        remove: first.querySelector('.icon-btn').getAttribute('aria-label'),
        notifications: [first.querySelector('.notify-switch').title, first.querySelector('.notify-switch span').textContent],
        theme: document.getElementById('theme').title,
      };
    });
    assert.deepEqual(texts, {
      heading: 'Server',
      add: 'Server hinzufügen',
      footnote: 'Ein Server, den Sie entfernen, behält Ihre Sitzung. Um sie zu beenden, melden Sie sich zuerst auf diesem Server ab.',
      current: 'Aktuell',
      who: 'Nicht angemeldet',
      open: 'Öffnen',
      remove: 'Alpha entfernen',
      notifications: ['Benachrichtigungen von Alpha', 'Benachrichtigungen'],
      theme: 'Design: Automatisch. Zu „Hell“ wechseln.',
    });

    await page.locator('#server-list > li.row').first().focus();
    await page.keyboard.press('Alt+ArrowDown');
    const [move] = await calls(page, 'move_server');
    await settle(page, move.id, { ok: null });
    await until(page, () => document.getElementById('servers-status').textContent !== '');
    assert.equal(await page.textContent('#servers-status'), 'Alpha an Position 2 von 3 verschoben');

    const after = { servers: LIST.servers.slice(1), current: B };
    await setAnswer(page, 'remove_server', { ok: { ...after, undo: { token: 7, seconds: 10 } } });
    await setAnswer(page, 'list_servers', { ok: after });
    const alpha = page.locator('#server-list > li.row', { hasText: 'Alpha' });
    await alpha.getByRole('button', { name: 'Alpha entfernen' }).click();
    assert.equal(await alpha.locator('.confirm').evaluate((c) => c.firstChild.data), 'Aus der Liste entfernen?');
    await alpha.getByRole('button', { name: 'Abbrechen' }).waitFor();
    await alpha.getByRole('button', { name: 'Entfernen', exact: true }).click();
    await until(page, () => !document.querySelector('#undo-bar .undo-box').hidden);
    assert.deepEqual([await page.textContent('#undo-text'), await page.textContent('#undo')], ['Alpha entfernt', 'Rückgängig']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('catalogues', () => {
  it('read the plural rule as a C expression of n, and refuse anything else', async () => {
    const { page, context } = await suite.open();
    const polish = 'n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2';
    const cases = [
      ['(n != 1)', [0, 1, 2, 5], [1, 0, 1, 1]],
      ['(n > 1)', [0, 1, 2, 5], [0, 0, 1, 1]],
      ['0', [0, 1, 7], [0, 0, 0]],
      [polish, [1, 2, 4, 5, 12, 22, 25], [0, 1, 1, 2, 2, 1, 2]],
      ['!(n == 1)', [1, 3], [0, 1]],
    ];
    const bad = ['', 'n ?', 'alert(1)', 'n; 1', '(n != 1', 'n => 1', 'window'];
    const read = await page.evaluate(async ([cases, bad]) => {
      const { pluralRule } = await import('./i18n.js');
      return {
        forms: cases.map(([source, ns]) => ns.map(pluralRule(source))),
        refused: bad.filter((source) => pluralRule(source) === null),
      };
    }, [cases, bad]);
    assert.deepEqual(read.forms, cases.map(([, , forms]) => forms));
    assert.deepEqual(read.refused, bad);
    await context.close();
  });

  it('give each count its form, English where a text has no translation or the catalogue is unusable', async () => {
    const { page, context } = await suite.open();
    const texts = await page.evaluate(async (french) => {
      const { useCatalogue, tn, t } = await import('./i18n.js');
      const matches = (n) => tn('{count} match', '{count} matches', n, { count: n });
      useCatalogue(french);
      const translated = [[0, 1, 2].map(matches), t('Back to {server}', { server: 'Alpha' }),
        t('A text no catalogue has, {x}', { x: 1 })];
      useCatalogue({ messages: 'not an object' });
      return [translated, [1, 2].map(matches)];
    }, catalogue('fr'));
    assert.deepEqual(texts, [
      [['0 résultat', '1 résultat', '2 résultats'], 'Retour à Alpha', 'A text no catalogue has, 1'],
      ['1 match', '2 matches'],
    ]);
    await context.close();
  });
});
