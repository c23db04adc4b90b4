// SPDX-License-Identifier: GPL-3.0-or-later
// Connect view: the preview card follows the typing, and Connect is enabled only while a
// preview has resolved for exactly the text in the field. While the client works it shows an
// activity mark; when the preview for exactly the text in the field is refused, one quiet line
// under the field says why, until the text changes.

import { el, image, hostOf, nameOf } from './dom.js';
import { t, fillNodes } from './i18n.js';

// The public server: the field's placeholder, the hint button's label and the value it fills in.
export const PUBLIC_SERVER = 'tovanu.social';
export const PREVIEW_DELAY_MS = 400;

export function initConnect(invoke) {
  const form = document.getElementById('connect-form');
  const scheme = document.getElementById('scheme');
  const field = document.getElementById('address');
  const submit = form.querySelector('button[type="submit"]');
  const usePublic = document.getElementById('use-public');
  const card = document.getElementById('preview');
  const view = document.getElementById('connect-view');
  const back = document.getElementById('back');
  const hint = document.getElementById('connect-hint');
  const busy = document.getElementById('busy');
  // A live region that is always in place, so that screen readers hear each new text.
  const why = document.getElementById('connect-why');

  field.placeholder = PUBLIC_SERVER;
  usePublic.textContent = t('Use {server}', { server: PUBLIC_SERVER });
  // TRANSLATORS: {server} is the button that fills in the public server ("Use tovanu.social").
  fillNodes(hint, t('No server yet? {server}, the public Tovanu server.'), { server: usePublic });

  let timer = null;
  // Only the answer to request number `latest` may change the card.
  let latest = 0;

  function cancelTimer() {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
  }

  function fillCard(result) {
    if (typeof result.image === 'string' && result.image !== '') {
      card.append(image(result.image, 'preview-cover'));
    }
    const body = el('span', 'preview-body');
    body.append(el('span', 'preview-name', nameOf(result)));
    if (typeof result.title === 'string' && result.title !== '') {
      body.append(el('span', 'preview-host', hostOf(result.origin)));
    }
    if (typeof result.description === 'string' && result.description !== '') {
      body.append(el('span', 'preview-desc', result.description));
    }
    card.append(body);
  }

  // Shown while an answer that may still change the card is on its way.
  function setBusy(on) {
    busy.hidden = !on;
  }

  // The client's own text for a refused preview (host.js rejects with it as a string).
  function showWhy(text) {
    why.textContent = typeof text === 'string' ? text : '';
  }

  function showPreview(result) {
    setBusy(false);
    showWhy('');
    card.classList.remove('stale');
    card.replaceChildren();
    const has = result !== null && typeof result === 'object';
    card.hidden = !has;
    submit.disabled = !has;
    if (has) fillCard(result);
  }

  // The card now belongs to older text: keep it in place, dimmed, rather than flicker.
  function markStale() {
    latest += 1;
    submit.disabled = true;
    card.classList.add('stale');
    setBusy(false);
    showWhy('');
  }

  function updatePreview() {
    timer = null;
    const address = field.value.trim();
    const mine = ++latest;
    if (address === '') {
      showPreview(null);
      return;
    }
    setBusy(true);
    invoke('preview_server', { address }).then(
      (result) => { if (mine === latest) showPreview(result); },
      (reason) => {
        if (mine !== latest) return;
        showPreview(null);
        showWhy(reason);
      },
    );
  }

  function onInput() {
    scheme.hidden = field.value.includes('://');
    markStale();
    cancelTimer();
    if (field.value.trim() !== '') {
      timer = setTimeout(updatePreview, PREVIEW_DELAY_MS);
    } else {
      showPreview(null);
    }
  }

  function connect() {
    if (submit.disabled) return;
    cancelTimer();
    markStale();
    const mine = latest;
    setBusy(true);
    invoke('add_server', { address: field.value }).then(
      () => {
        // The client now shows the server's page; start empty when this page shows again.
        cancelTimer();
        latest += 1;
        field.value = '';
        scheme.hidden = false;
        showPreview(null);
      },
      () => {
        // Keep the text. If the user typed meanwhile, that typing owns the card now.
        if (mine === latest) showPreview(null);
      },
    );
  }

  field.addEventListener('input', onInput);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    connect();
  });
  card.addEventListener('click', connect);
  usePublic.addEventListener('click', () => {
    field.value = PUBLIC_SERVER;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.focus();
  });

  // Back to the servers view: the routing shows it once the fragment is gone.
  function goBack() {
    window.location.hash = '';
  }

  back.addEventListener('click', goBack);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
    if (view.hidden || back.hidden) return;
    event.preventDefault();
    goBack();
  });

  return {
    focus() {
      field.focus();
    },
    // With servers in the list the way back is offered; the public server is suggested only
    // to someone who has none yet.
    setListed(listed) {
      back.hidden = !listed;
      hint.hidden = listed;
    },
  };
}
