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

  function send(kind, name, args) {
    let message;
    try {
      message = stringify({ t: secret, k: kind, n: String(name), a: args === undefined ? {} : args });
    } catch (error) {
      return PromiseCtor.reject(String(error && error.message ? error.message : error));
    }
    return new PromiseCtor(function (resolve, reject) {
      post(message).then(function (text) {
        const answer = parse(text);
        if (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) reject(answer.err);
        else resolve(answer.ok === undefined ? null : answer.ok);
      }, function (error) {
        reject(String(error && error.message ? error.message : error));
      });
    });
  }

  const host = Object.freeze({
    invoke: function invoke(name, args) { return send('call', name, args); },
    minimize: function minimize() { return send('window', 'minimize'); },
    toggleMaximize: function toggleMaximize() { return send('window', 'toggle_maximize'); },
    close: function close() { return send('window', 'close'); },
  });
  Object.defineProperty(window, '__HOST__', { value: host, writable: false, configurable: false, enumerable: false });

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
