// SPDX-License-Identifier: GPL-3.0-or-later
// The theme button: cycles the mode theme.js put on the root element (automatic, light, dark),
// stores the choice and names what it does in the page's language.

import { t } from './i18n.js';

const LABELS = { auto: () => t('Automatic'), light: () => t('Light'), dark: () => t('Dark') };
const NEXT = { auto: 'light', light: 'dark', dark: 'auto' };
const root = document.documentElement;

function storeMode(mode) {
  try {
    window.localStorage.setItem('theme', mode);
  } catch {
    // Not persisted: the choice lasts until the page reloads.
  }
}

const btn = document.getElementById('theme');
let mode = Object.hasOwn(LABELS, root.dataset.mode) ? root.dataset.mode : 'auto';

function describe() {
  const text = t('Theme: {mode}. Switch to {next}.', { mode: LABELS[mode](), next: LABELS[NEXT[mode]]() });
  btn.title = text;
  btn.setAttribute('aria-label', text);
}

if (btn) {
  describe();
  btn.addEventListener('click', () => {
    mode = NEXT[mode];
    root.setAttribute('data-mode', mode);
    storeMode(mode);
    describe();
  });
}
