// SPDX-License-Identifier: GPL-3.0-or-later
// Draws our own window buttons where the window has no system frame. The client offers
// `windowControls` only on those platforms; without it the title bar keeps its plain layout.

const controls = window.__TOVANU_DESKTOP__?.windowControls;

if (controls) {
  document.querySelector('.titlebar').classList.add('has-controls');
  const box = document.getElementById('window-controls');
  box.hidden = false;
  for (const btn of box.querySelectorAll('.window-btn')) {
    const action = btn.dataset.action;
    btn.addEventListener('click', () => {
      const op = controls[action];
      if (typeof op === 'function') {
        Promise.resolve(op.call(controls)).catch((err) => console.error(`window ${action} failed: ${err}`));
      }
    });
  }
}
