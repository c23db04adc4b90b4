// SPDX-License-Identifier: GPL-3.0-or-later
// Servers view: one row per remembered server, rebuilt from scratch on every route.

import { el, icon, button, image, hostOf, nameOf, titleWhenCut, inkOn } from './dom.js';

// Escape withdraws the removal questions still open (not one already being answered).
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
  if (document.getElementById('servers-view').hidden) return;
  for (const cancel of document.querySelectorAll('#server-list .confirm .btn-quiet:not(:disabled)')) cancel.click();
});

// A name counts as missing when it holds nothing but white space.
function shownName(user) {
  const display = typeof user.displayName === 'string' ? user.displayName : '';
  return display.trim() !== '' ? display : String(user.username ?? '');
}

export function initials(user) {
  return shownName(user)
    .split(/\s+/)
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => String.fromCodePoint(word.codePointAt(0)).toUpperCase())
    .join('');
}

// From the username only, so that one person has the same colour on every server.
export function colorOf(username) {
  let hue = 0;
  for (const ch of String(username ?? '')) {
    hue = (hue * 31 + ch.codePointAt(0)) % 360;
  }
  return `hsl(${hue} 55% 46%)`;
}

function avatar(user) {
  const box = el('div', 'avatar', initials(user));
  box.style.background = colorOf(user.username);
  box.style.color = inkOn(box.style.backgroundColor);
  if (typeof user.avatar === 'string' && user.avatar !== '') {
    box.append(image(user.avatar));
  }
  return box;
}

function renderWho(who, details) {
  if (!details || details.reachable !== true) {
    who.replaceChildren(el('span', 'who-error', 'Cannot reach the server'));
    return;
  }
  const user = details.user;
  if (!user || typeof user !== 'object') {
    who.replaceChildren(el('span', 'who-none', 'Not signed in'));
    return;
  }
  const names = el('div', 'who-names');
  names.append(
    titleWhenCut(el('div', 'who-name', shownName(user))),
    titleWhenCut(el('div', 'who-handle', '@' + String(user.username ?? ''))),
  );
  who.replaceChildren(avatar(user), names);
}

export function renderServers(list, invoke, onChange) {
  const listEl = document.getElementById('server-list');
  const errorEl = document.getElementById('servers-error');

  errorEl.hidden = true;
  errorEl.textContent = '';

  function showError(err) {
    errorEl.textContent = String(err);
    errorEl.hidden = false;
  }

  function open(origin) {
    invoke('open_server', { origin }).catch(showError);
  }

  function row(server) {
    const origin = server.origin;
    const name = nameOf(server);
    const li = el('li', 'row');

    const thumb = el('div', 'thumb');
    thumb.append(icon('icon-mark'));

    const identity = el('div');
    // The text sits in its own span so that a long name ends in an ellipsis while the
    // "Current" mark stays visible: a bare text node in a flex row cannot be ellipsized.
    const nameEl = el('div', 'name');
    nameEl.append(titleWhenCut(el('span', 'name-text', name)));
    if (origin === list.current) nameEl.append(el('span', 'current', 'Current'));
    identity.append(nameEl);
    if (typeof server.title === 'string' && server.title !== '') {
      identity.append(titleWhenCut(el('div', 'host', hostOf(origin))));
    }

    const who = el('div', 'who');
    who.append(el('div', 'who-placeholder'));

    const actions = el('div', 'actions');
    const openBtn = button('Open', 'btn btn-quiet', () => open(origin));
    const removeBtn = button('', 'icon-btn', () => askRemove());
    removeBtn.setAttribute('aria-label', 'Remove ' + name);
    removeBtn.title = 'Remove ' + name;
    removeBtn.append(icon('icon-trash'));
    // The server's desktop notifications; its pages see a change at their next load.
    const notifySwitch = el('label', 'notify-switch');
    const toggle = document.createElement('input');
    toggle.type = 'checkbox';
    toggle.setAttribute('role', 'switch');
    toggle.checked = server.notifications !== false;
    notifySwitch.title = 'Notifications from ' + name;
    notifySwitch.append(toggle, el('span', '', 'Notifications'));
    notifySwitch.addEventListener('click', (e) => e.stopPropagation());
    toggle.addEventListener('change', () => {
      const on = toggle.checked;
      invoke('set_server_notifications', { origin, state: on ? 'on' : 'off' }).catch((err) => {
        toggle.checked = !on;
        showError(err);
      });
    });
    actions.append(notifySwitch, openBtn, removeBtn);

    // Asked inside the row rather than in a dialog.
    function askRemove() {
      const confirm = el('div', 'confirm');
      const yes = button('Remove', 'btn btn-danger', () => {
        // One request per confirmation: a second click would only fail as "not in the list".
        yes.disabled = true;
        cancel.disabled = true;
        invoke('remove_server', { origin }).then(
          () => onChange(),
          (err) => {
            yes.disabled = false;
            cancel.disabled = false;
            showError(err);
          },
        );
      });
      const cancel = button('Cancel', 'btn btn-quiet', () => {
        // Escape may withdraw several questions; the focus only returns from the one it was in.
        const refocus = confirm.contains(document.activeElement) || document.activeElement === document.body;
        confirm.replaceWith(actions);
        if (refocus) removeBtn.focus();
      });
      confirm.append(document.createTextNode('Remove from the list?'), yes, cancel);
      actions.replaceWith(confirm);
      cancel.focus();
    }

    li.append(thumb, identity, who, actions);
    li.addEventListener('click', (event) => {
      if (event.target instanceof Element && event.target.closest('button')) return;
      open(origin);
    });

    invoke('server_details', { origin }).then(
      (details) => {
        if (details && typeof details.image === 'string' && details.image !== '') {
          thumb.append(image(details.image));
        }
        renderWho(who, details);
      },
      () => renderWho(who, null),
    );

    return li;
  }

  const servers = Array.isArray(list?.servers) ? list.servers : [];
  listEl.replaceChildren(...servers.map(row));
}
