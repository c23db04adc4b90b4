// SPDX-License-Identifier: GPL-3.0-or-later
// The page a server's page shows when it cannot load. What it says comes from the client in the
// query; the client retries its server by itself, and this page offers "Try again", the switcher
// and the way to the servers view. When another site failed, the page names that site and offers
// the way back to the server instead of retrying. Everything read from the query is set as text only.

import { t } from './i18n.js';

const params = new URLSearchParams(window.location.search);
const host = window.__HOST__;
const desktop = window.__TOVANU_DESKTOP__;

const name = params.get('name') || params.get('host') || '';
document.getElementById('name').textContent = name;
document.getElementById('host').textContent = params.get('host') || '';
document.getElementById('reason').textContent = params.get('reason') || '';
if (name) document.title = name;

const status = document.getElementById('status');
const retryButton = document.getElementById('retry');

function call(name) {
  if (!host) return Promise.reject(new Error('no bridge'));
  return host.invoke(name);
}

// The client's own retry timer decides; this only counts down to it.
const retryIn = Number.parseInt(params.get('retry') || '', 10);
let timer = null;
if (Number.isFinite(retryIn) && retryIn > 0) {
  const due = Date.now() + retryIn * 1000;
  const show = () => {
    const left = Math.max(0, Math.ceil((due - Date.now()) / 1000));
    status.textContent = left > 0 ? t('Trying again in {seconds} s.', { seconds: left }) : t('Trying again…');
    if (left === 0) clearInterval(timer);
  };
  show();
  timer = setInterval(show, 1000);
} else {
  status.textContent = t('Waiting for you to try again.');
}

function retry() {
  if (timer) clearInterval(timer);
  status.textContent = t('Trying again…');
  retryButton.disabled = true;
  call('retry_load').catch((err) => {
    retryButton.disabled = false;
    status.textContent = t('Cannot try again: {reason}', { reason: err && err.message ? err.message : err });
  });
}

retryButton.addEventListener('click', retry);

const backTo = params.get('back');
const backButton = document.getElementById('back');
if (backTo) {
  backButton.textContent = t('Back to {server}', { server: backTo });
  backButton.hidden = false;
  backButton.addEventListener('click', () => {
    if (timer) clearInterval(timer);
    call('back_to_server').catch((err) => {
      status.textContent = t('Cannot go back: {reason}', { reason: err && err.message ? err.message : err });
    });
  });
}

document.getElementById('servers').addEventListener('click', () => {
  call('show_servers').catch((err) => console.error(`cannot show the servers: ${err}`));
});

document.getElementById('switcher').addEventListener('click', (event) => {
  const box = event.currentTarget.getBoundingClientRect();
  if (!desktop) return;
  Promise.resolve(desktop.showServerSwitcher(box.left, box.bottom)).catch((err) =>
    console.error(`cannot show the switcher: ${err}`));
});

// Reloading this page would only show it again: F5 and Ctrl+R try the server instead.
window.addEventListener(
  'keydown',
  (event) => {
    const reload = event.key === 'F5' || (event.ctrlKey && (event.key === 'r' || event.key === 'R'));
    if (!reload) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    retry();
  },
  true,
);

retryButton.focus();
