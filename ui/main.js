// SPDX-License-Identifier: GPL-3.0-or-later
// Routing of the start page: the connect view for an empty list or the fragment `add`,
// otherwise the servers view. Routes at load and on every fragment change.

import './window-controls.js';
import { initConnect } from './connect.js';
import { renderServers } from './servers.js';

// Looked up per call: the client defines __HOST__ before this page's scripts run.
function invoke(command, args) {
  return window.__HOST__.invoke(command, args ?? {});
}

const connectView = document.getElementById('connect-view');
const serversView = document.getElementById('servers-view');
const connect = initConnect(invoke);

// Routes can overlap (a fragment change while a removal routes); only the newest one renders.
let routes = 0;

async function route() {
  const mine = ++routes;
  const list = await invoke('list_servers');
  if (mine !== routes) return;
  const servers = Array.isArray(list?.servers) ? list.servers : [];
  const showConnect = window.location.hash === '#add' || servers.length === 0;
  connectView.hidden = !showConnect;
  serversView.hidden = showConnect;
  if (showConnect) {
    connect.setListed(servers.length > 0);
    connect.focus();
  } else {
    renderServers(list, invoke, routeLogged);
  }
}

function routeLogged() {
  route().catch((err) => console.error(`cannot read the server list: ${err}`));
}

document.getElementById('add-server').addEventListener('click', () => {
  window.location.hash = 'add';
});

window.addEventListener('hashchange', routeLogged);
routeLogged();

// Zoom: the client's keys zoom this page too, and the level is kept in this page's storage. It is
// handed to the client at load; a change of zoom changes the page's width in CSS pixels, so after
// every resize the client's level is read back.
const ZOOM_KEY = 'tovanu.zoom';

function storeZoom(level) {
  if (typeof level !== 'number' || !(level > 0)) return;
  if (level === 1) localStorage.removeItem(ZOOM_KEY);
  else localStorage.setItem(ZOOM_KEY, String(level));
}

try {
  const stored = Number(localStorage.getItem(ZOOM_KEY));
  if (stored > 0 && stored !== 1) invoke('set_start_zoom', { level: stored }).catch(() => {});
} catch (err) {
  console.error(`cannot read the zoom: ${err}`);
}
window.addEventListener('resize', () => {
  invoke('start_zoom').then(storeZoom).catch(() => {});
});
