// SPDX-License-Identifier: GPL-3.0-or-later
// The page side of the command bridge, injected into the top frame of every page before the
// page's own scripts. It defines __HOST__ and the drag regions. The channel it talks to answers
// only calls that carry this page's secret, which lives in this closure and nowhere else.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tovanu;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const secret = '__SECRET__';
  const PromiseCtor = Promise;
  const then = Promise.prototype.then;
  const apply = Reflect.apply;
  const hasOwn = Object.prototype.hasOwnProperty;
  const toText = String;

  function errorText(error) {
    return toText(error && error.message ? error.message : error);
  }

  // The client answers every message by rejecting postMessage's promise with the answer as the
  // error's message: a plain string, so the client never has to build a value in this page's
  // context. The answer is {"ok": value} or {"err": text} as JSON; any other rejection is a
  // failure of the channel itself and rejects with its message.
  function settle(text, resolve, reject) {
    let answer;
    try {
      answer = typeof text === 'string' ? parse(text) : undefined;
    } catch (error) {
      answer = undefined;
    }
    if (answer !== null && typeof answer === 'object') {
      if (apply(hasOwn, answer, ['err'])) return reject(answer.err);
      if (apply(hasOwn, answer, ['ok'])) return resolve(answer.ok);
    }
    reject(toText(text));
  }

  function send(kind, name, args) {
    return new PromiseCtor(function (resolve, reject) {
      let message;
      try {
        message = stringify({ t: secret, k: kind, n: toText(name), a: args === undefined ? {} : args });
      } catch (error) {
        return reject(errorText(error));
      }
      try {
        apply(then, post(message), [
          function (value) { settle(value, resolve, reject); },
          function (error) { settle(error && typeof error === 'object' ? error.message : error, resolve, reject); },
        ]);
      } catch (error) {
        reject(errorText(error));
      }
    });
  }

  const host = Object.freeze({
    invoke: function invoke(name, args) { return send('call', name, args); },
    minimize: function minimize() { return send('window', 'minimize'); },
    toggleMaximize: function toggleMaximize() { return send('window', 'toggle_maximize'); },
    close: function close() { return send('window', 'close'); },
  });
  Object.defineProperty(window, '__HOST__', { value: host, writable: false, configurable: false, enumerable: false });

  // window.print() of this document asks the client, which shows the print dialog when the user
  // has just used the page. The engine's own request, which a frame of any site can make and
  // which does not say who made it, is refused. A page may still replace print() as it likes.
  Object.defineProperty(window, 'print', {
    value: function print() { send('window', 'print').catch(function () {}); },
    writable: true, configurable: true, enumerable: true,
  });

  // Drag regions: a press on an element marked data-drag-region moves the window; the second
  // press of a double press toggles maximisation. Clickable things inside a region stay clickable.
  const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY', 'OPTION']);
  const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

  function isClickable(element) {
    if (CLICKABLE_TAGS.has(element.tagName)) return true;
    if (element.isContentEditable) return true;
    if (element.tabIndex >= 0 && element.hasAttribute('tabindex')) return true;
    const role = element.getAttribute('role');
    return role !== null && CLICKABLE_ROLES.has(role.trim().toLowerCase());
  }

  function isDragPress(target) {
    for (let element = target; element && element.nodeType === 1; element = element.parentElement) {
      if (element.hasAttribute('data-drag-region')) {
        const value = element.getAttribute('data-drag-region');
        if (value === 'false') return false;
        if (value === 'deep') return true;
        return element === target;
      }
      if (isClickable(element)) return false;
    }
    return false;
  }

  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!isDragPress(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    send('window', event.detail === 2 ? 'drag_toggle_maximize' : 'start_drag').catch(function () {});
  }, true);
})();
