// SPDX-License-Identifier: GPL-3.0-or-later
// Classic script in the head: the saved mode must be on the root element before the first paint,
// or a dark-mode user would see a white flash. The theme button (theme-button.js, a module that
// runs once the page's texts are in place) reads the mode from there.
(function () {
  'use strict';

  var MODES = ['auto', 'light', 'dark'];
  var mode = 'auto';
  try {
    var stored = window.localStorage.getItem('theme');
    if (MODES.indexOf(stored) !== -1) mode = stored;
  } catch (e) {
    // Storage can be switched off; the theme then lives in memory only.
  }
  document.documentElement.setAttribute('data-mode', mode);
})();
