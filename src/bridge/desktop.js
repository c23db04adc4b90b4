// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop bridge: tells a page where it runs and how to fit its title bar into the window.
(function () {
  'use strict';
  const platform = '__PLATFORM__';
  const host = window.__HOST__;
  function call(method) {
    return function () {
      const current = window.__HOST__ || host;
      return current[method]();
    };
  }
  const windowControls = platform === 'macos' ? undefined : Object.freeze({
    minimize: call('minimize'),
    toggleMaximize: call('toggleMaximize'),
    close: call('close'),
  });
  const desktop = Object.freeze({
    platform: platform,
    titleBarHeight: 44,
    titleBarInsetLeft: platform === 'macos' ? 80 : 0,
    windowControls: windowControls,
    serverCount: function serverCount() { return (window.__HOST__ || host).invoke('server_count'); },
    showServerSwitcher: function showServerSwitcher(x, y) {
      return (window.__HOST__ || host).invoke('show_server_switcher', { x: x, y: y });
    },
  });
  Object.defineProperty(window, '__TOVANU_DESKTOP__', { value: desktop, writable: false, configurable: false, enumerable: true });

  // A web app that asks for notifications as it loads, without a user gesture, is told "denied"
  // by the engine even where the client has granted them. The client answers for its server's own
  // documents (when the engine reads "granted" too); any other request goes to the engine as before.
  const NotificationClass = window.Notification;
  if (typeof NotificationClass === 'function' && typeof NotificationClass.requestPermission === 'function') {
    const engineRequest = NotificationClass.requestPermission;
    const apply = Reflect.apply;
    Object.defineProperty(NotificationClass, 'requestPermission', {
      value: function requestPermission(callback) {
        const args = arguments;
        const viaEngine = function () { return apply(engineRequest, NotificationClass, args); };
        if (NotificationClass.permission !== 'granted') return viaEngine();
        let asked;
        try {
          asked = (window.__HOST__ || host).invoke('notification_permission');
        } catch (e) {
          return viaEngine();
        }
        return Promise.resolve(asked).then(function (answer) {
          if (answer !== 'granted') return viaEngine();
          if (typeof callback === 'function') callback('granted');
          return 'granted';
        }, viaEngine);
      },
      writable: true,
      configurable: true,
    });
  }

  if (platform === 'linux') {
    window.addEventListener('keydown', function (event) {
      const reload = event.key === 'F5' || (event.ctrlKey && (event.key === 'r' || event.key === 'R'));
      if (!reload) return;
      event.preventDefault();
      window.location.reload();
    });
  }
})();
