// SPDX-License-Identifier: GPL-3.0-or-later
// Servers view: one row per remembered server, rebuilt from scratch on every route.

import { el, icon, button, image, hostOf, nameOf, titleWhenCut, inkOn } from './dom.js';
import { t, tn } from './i18n.js';

// What the keys of the view act on: the view as it was last rendered.
const view = { list: null, invoke: null, onChange: null };

// The removal the user may still take back: its token, kept by the client with the record, and
// the timer that ends its bar.
let offered = null;
// What takes the focus once the view has been rendered again: a row by its origin, or the row
// that stands at an index now.
let focusNext = null;
// A refusal to show once the view has been rendered again from the client's list.
let errorNext = null;

const undoBar = document.querySelector('#undo-bar .undo-box');
const undoText = document.getElementById('undo-text');
const undoButton = document.getElementById('undo');

function serversShown() {
  return !document.getElementById('servers-view').hidden;
}

// The servers view's keys. Escape withdraws the removal questions still open (not one already
// being answered), or stops a drag; with neither, it shows the current server's page, if there is
// one. Alt+Up and Alt+Down move the focused row; Ctrl+Z takes back the removal its bar offers.
document.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || event.isComposing) return;
  if (event.key === 'Escape') {
    if (!serversShown()) return;
    if (dragging) {
      dragging.cancel();
      event.preventDefault();
      return;
    }
    const questions = document.querySelectorAll('#server-list .confirm');
    for (const cancel of document.querySelectorAll('#server-list .confirm .btn-quiet:not(:disabled)')) cancel.click();
    if (questions.length === 0 && view.list?.current) {
      view.invoke('show_current_server').catch(showError);
    }
    return;
  }
  const plain = !event.ctrlKey && !event.metaKey && !event.shiftKey;
  if (event.altKey && plain && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
    if (!serversShown() || dragging) return;
    const li = document.activeElement?.closest?.('#server-list > li.row');
    if (!li) return;
    event.preventDefault();
    moveRow(li, rowIndex(li) + (event.key === 'ArrowUp' ? -1 : 1));
    return;
  }
  if (event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && event.key.toLowerCase() === 'z') {
    if (offered?.token == null || undoButton.disabled) return;
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement) return;
    event.preventDefault();
    undoRemoval();
  }
});

undoButton.addEventListener('click', () => undoRemoval());

function showError(err) {
  const errorEl = document.getElementById('servers-error');
  errorEl.textContent = String(err);
  errorEl.hidden = false;
}

// Said to assistive technology only.
function announce(text) {
  document.getElementById('servers-status').textContent = text;
}

function rowsOf() {
  return [...document.querySelectorAll('#server-list > li.row')];
}

function rowIndex(li) {
  return rowsOf().indexOf(li);
}

// Moving a node takes the focus from what it holds: it goes back to where it was.
function keepingFocus(li, change) {
  const focused = li.contains(document.activeElement) ? document.activeElement : null;
  change();
  if (focused && document.activeElement !== focused) focused.focus({ preventScroll: true });
  li.scrollIntoView({ block: 'nearest' });
}

function placeRow(li, index) {
  const others = rowsOf().filter((r) => r !== li);
  li.parentElement.insertBefore(li, others[index] ?? null);
}

// Puts a row at `index` of the list at once and asks the client to do the same; the client's
// order is the truth, so a refusal renders the list again from it. The new place is announced
// once the client has it.
function moveRow(li, index) {
  const count = rowsOf().length;
  if (index < 0 || index >= count || index === rowIndex(li)) return;
  keepingFocus(li, () => placeRow(li, index));
  sendMove(li, index);
}

function sendMove(li, index) {
  const count = rowsOf().length;
  const { origin, name } = li.dataset;
  view.invoke('move_server', { origin, index }).then(
    () => {
      if (li.isConnected && rowIndex(li) === index) {
        const values = { name, position: index + 1, count };
        announce(tn('{name} moved to position {position} of {count}', '{name} moved to position {position} of {count}',
          count, values));
      }
    },
    (err) => {
      announce('');
      focusNext = { origin };
      errorNext = err;
      view.onChange();
    },
  );
}

// A drag of a row: the row follows the pointer and the others make way as it passes their middle;
// the release asks the client for the new place. Escape or a lost pointer puts it back.
let dragging = null;
const DRAG_THRESHOLD = 5;

function noSelection(event) {
  event.preventDefault();
}

function watchDrag(li, down) {
  const pointer = down.pointerId;
  const startY = down.clientY;
  const from = rowIndex(li);
  let grab = 0;
  let active = false;

  function begin() {
    active = true;
    grab = startY - li.getBoundingClientRect().top;
    li.focus({ preventScroll: true });
    li.classList.add('dragging');
    li.parentElement.classList.add('arranging');
    document.addEventListener('selectstart', noSelection, true);
    try {
      li.setPointerCapture(pointer);
    } catch {
      // the pointer is already gone; its up or cancel ends the drag
    }
    dragging = { cancel };
  }

  function follow(y) {
    // The press began a selection before it became a drag; the engine would carry it on.
    window.getSelection()?.removeAllRanges();
    const list = li.parentElement;
    li.style.transform = '';
    const height = li.getBoundingClientRect().height;
    const bounds = list.getBoundingClientRect();
    const top = Math.min(Math.max(y - grab, bounds.top), bounds.bottom - height);
    const centre = top + height / 2;
    const index = rowsOf().filter((r) => r !== li && r.getBoundingClientRect().top + r.getBoundingClientRect().height / 2 < centre).length;
    if (index !== rowIndex(li)) keepingFocus(li, () => placeRow(li, index));
    li.style.transform = `translateY(${top - li.getBoundingClientRect().top}px)`;
  }

  function end() {
    document.removeEventListener('pointermove', onMove, true);
    document.removeEventListener('pointerup', onUp, true);
    document.removeEventListener('pointercancel', onCancel, true);
    if (!active) return false;
    document.removeEventListener('selectstart', noSelection, true);
    dragging = null;
    li.classList.remove('dragging');
    li.parentElement?.classList.remove('arranging');
    li.style.transform = '';
    // The click that ends a drag opens nothing.
    const swallow = (e) => { e.stopPropagation(); e.preventDefault(); };
    window.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
    return true;
  }

  function cancel() {
    if (!end()) return;
    keepingFocus(li, () => placeRow(li, from));
  }

  function onMove(e) {
    if (e.pointerId !== pointer) return;
    if (!active && Math.abs(e.clientY - startY) < DRAG_THRESHOLD) return;
    if (!active) begin();
    follow(e.clientY);
  }
  function onUp(e) {
    if (e.pointerId !== pointer) return;
    if (!end()) return;
    const to = rowIndex(li);
    if (to !== from) sendMove(li, to);
  }
  function onCancel(e) {
    if (e.pointerId === pointer) cancel();
  }
  document.addEventListener('pointermove', onMove, true);
  document.addEventListener('pointerup', onUp, true);
  document.addEventListener('pointercancel', onCancel, true);
}

// The bar of a removal: "{name} removed" with Undo, for as long as the client keeps the record.
function offerUndo(origin, name, undo) {
  withdrawUndo();
  const seconds = Number(undo?.seconds);
  if (!Number.isSafeInteger(undo?.token) || !(seconds > 0)) return;
  offered = { token: undo.token, origin, timer: setTimeout(withdrawUndo, seconds * 1000) };
  undoText.textContent = t('{name} removed', { name });
  undoButton.hidden = false;
  undoButton.disabled = false;
  undoBar.hidden = false;
}

function withdrawUndo() {
  if (offered) clearTimeout(offered.timer);
  offered = null;
  const hadFocus = undoBar.contains(document.activeElement);
  undoBar.hidden = true;
  undoText.textContent = '';
  if (hadFocus) (rowsOf()[0] ?? document.getElementById('add-server')).focus();
}

function undoRemoval() {
  if (offered?.token == null) return;
  const mine = offered;
  undoButton.disabled = true;
  view.invoke('undo_removal', { token: mine.token }).then(
    () => {
      if (offered !== mine) return;
      withdrawUndo();
      focusNext = { origin: mine.origin };
      view.onChange();
    },
    (err) => {
      if (offered !== mine) return;
      // The bar says why until its time is up; there is nothing left to undo.
      const hadFocus = undoButton === document.activeElement;
      undoText.textContent = String(err);
      undoButton.hidden = true;
      mine.token = null;
      if (hadFocus) (rowsOf()[0] ?? document.getElementById('add-server')).focus();
    },
  );
}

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
    who.replaceChildren(el('span', 'who-error', t('Cannot reach the server')));
    return;
  }
  const user = details.user;
  if (!user || typeof user !== 'object') {
    who.replaceChildren(el('span', 'who-none', t('Not signed in')));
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
  Object.assign(view, { list, invoke, onChange });
  dragging?.cancel();

  errorEl.hidden = true;
  errorEl.textContent = '';
  if (errorNext !== null) showError(errorNext);
  errorNext = null;

  function open(origin) {
    invoke('open_server', { origin }).catch(showError);
  }

  function row(server) {
    const origin = server.origin;
    const name = nameOf(server);
    const li = el('li', 'row');
    li.dataset.origin = origin;
    li.dataset.name = name;
    // A row takes the focus, so that the keys can move it.
    li.tabIndex = 0;
    li.setAttribute('aria-keyshortcuts', 'Alt+ArrowUp Alt+ArrowDown');
    // Said as the server's name, not as everything the row holds; the current one says so.
    li.setAttribute('aria-label', name);
    if (origin === list.current) li.setAttribute('aria-current', 'true');

    const thumb = el('div', 'thumb');
    thumb.append(icon('icon-mark'));

    const identity = el('div');
    // The text sits in its own span so that a long name ends in an ellipsis while the
    // "Current" mark stays visible: a bare text node in a flex row cannot be ellipsized.
    const nameEl = el('div', 'name');
    nameEl.append(titleWhenCut(el('span', 'name-text', name)));
    if (origin === list.current) nameEl.append(el('span', 'current', t('Current')));
    identity.append(nameEl);
    if (typeof server.title === 'string' && server.title !== '') {
      identity.append(titleWhenCut(el('div', 'host', hostOf(origin))));
    }

    const who = el('div', 'who');
    who.append(el('div', 'who-placeholder'));

    const actions = el('div', 'actions');
    const openBtn = button(t('Open'), 'btn btn-quiet', () => open(origin));
    openBtn.setAttribute('aria-label', t('Open {name}', { name }));
    const removeBtn = button('', 'icon-btn', () => askRemove());
    removeBtn.setAttribute('aria-label', t('Remove {name}', { name }));
    removeBtn.title = t('Remove {name}', { name });
    removeBtn.append(icon('icon-trash'));
    // The server's desktop notifications; its pages see a change at their next load.
    const notifySwitch = el('label', 'notify-switch');
    const toggle = document.createElement('input');
    toggle.type = 'checkbox';
    toggle.setAttribute('role', 'switch');
    toggle.setAttribute('aria-label', t('Notifications for {name}', { name }));
    toggle.checked = server.notifications !== false;
    notifySwitch.title = t('Notifications from {name}', { name });
    notifySwitch.append(toggle, el('span', '', t('Notifications')));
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
      const yes = button(t('Remove'), 'btn btn-danger', () => {
        // One request per confirmation: a second click would only fail as "not in the list".
        yes.disabled = true;
        cancel.disabled = true;
        const at = rowIndex(li);
        invoke('remove_server', { origin }).then(
          (answer) => {
            offerUndo(origin, name, answer?.undo);
            // The row that takes its place has the focus; an empty list shows the connect view.
            if (Array.isArray(answer?.servers) && answer.servers.length > 0) focusNext = { index: at };
            onChange();
          },
          (err) => {
            yes.disabled = false;
            cancel.disabled = false;
            showError(err);
          },
        );
      });
      const cancel = button(t('Cancel'), 'btn btn-quiet', () => {
        // Escape may withdraw several questions; the focus only returns from the one it was in.
        const refocus = confirm.contains(document.activeElement) || document.activeElement === document.body;
        confirm.replaceWith(actions);
        if (refocus) removeBtn.focus();
      });
      confirm.append(document.createTextNode(t('Remove from the list?')), yes, cancel);
      actions.replaceWith(confirm);
      cancel.focus();
    }

    li.append(thumb, identity, who, actions);
    li.addEventListener('click', (event) => {
      if (event.target instanceof Element && event.target.closest('button')) return;
      open(origin);
    });
    li.addEventListener('keydown', (event) => {
      if (event.target === li && event.key === 'Enter' && !event.altKey && !event.ctrlKey && !event.metaKey) open(origin);
    });
    li.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || !event.isPrimary || dragging) return;
      if (event.target instanceof Element && event.target.closest('button, input, label, .confirm')) return;
      watchDrag(li, event);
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

  const wanted = focusNext;
  focusNext = null;
  const rows = rowsOf();
  const target = wanted?.origin !== undefined
    ? rows.find((r) => r.dataset.origin === wanted.origin)
    : wanted ? rows[Math.min(wanted.index, rows.length - 1)] : null;
  if (target) keepingFocus(target, () => target.focus());
}
