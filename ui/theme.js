// SPDX-License-Identifier: GPL-3.0-or-later
// Classic script in the head: the saved mode must be on the root element before the first paint,
// or a dark-mode user would see a white flash.
(function () {
  'use strict';

  var LABELS = { auto: 'Automatic', light: 'Light', dark: 'Dark' };
  var NEXT = { auto: 'light', light: 'dark', dark: 'auto' };
  var root = document.documentElement;

  function nextOf(mode) {
    return NEXT[mode];
  }

  function readMode() {
    try {
      var stored = window.localStorage.getItem('theme');
      if (Object.prototype.hasOwnProperty.call(LABELS, stored)) return stored;
    } catch (e) {
      // Storage can be switched off; the theme then lives in memory only.
    }
    return 'auto';
  }

  function storeMode(mode) {
    try {
      window.localStorage.setItem('theme', mode);
    } catch (e) {
      // Not persisted: the choice lasts until the page reloads.
    }
  }

  var mode = readMode();
  root.setAttribute('data-mode', mode);

  function describe(btn) {
    var text = 'Theme: ' + LABELS[mode] + '. Switch to ' + LABELS[nextOf(mode)] + '.';
    btn.title = text;
    btn.setAttribute('aria-label', text);
  }

  document.addEventListener('DOMContentLoaded', function () {
    var btn = document.getElementById('theme');
    if (!btn) return;
    describe(btn);
    btn.addEventListener('click', function () {
      mode = nextOf(mode);
      root.setAttribute('data-mode', mode);
      storeMode(mode);
      describe(btn);
    });
  });
})();
