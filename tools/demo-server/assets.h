// SPDX-License-Identifier: GPL-3.0-or-later
// Static assets of the demo web app, served from each instance's own origin.
#pragma once

namespace demo::assets {

// The two title bar variables are defaults that APP_JS overwrites with the desktop client's
// measures. The accent colour is not set here: render_page puts it on the html element from the
// instance's hue. APP_JS adds the classes desktop and has-window-controls to the root, and the
// rules for them swap the brand link for the switcher button. The rule for hidden window controls
// is needed because display: flex would otherwise override the hidden attribute. The server count
// stays out of sight while it is empty, so no bare pill shows before the answer arrives.
inline constexpr const char* APP_CSS = R"CSS(:root {
  --titlebar-height: 44px;
  --titlebar-inset-left: 0px;
  --bg: #f5f6f8;
  --fg: #1c2230;
  --muted: #5d6676;
  --card: #ffffff;
  --line: #e1e4ea;
  --hover: rgba(110, 118, 135, 0.14);
  color-scheme: light dark;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #14171c;
    --fg: #e7eaf0;
    --muted: #99a2b1;
    --card: #1d2128;
    --line: #2b3039;
    --hover: rgba(160, 170, 190, 0.14);
  }
}
* { box-sizing: border-box; }
html, body { margin: 0; }
body {
  background: var(--bg);
  color: var(--fg);
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif;
}
a { color: var(--accent); }

/* Title bar: in the desktop client it is the window's only title bar. */
.titlebar {
  position: sticky; top: 0; z-index: 10;
  display: flex; align-items: center; gap: 6px;
  height: var(--titlebar-height);
  padding: 0 8px 0 calc(var(--titlebar-inset-left) + 8px);
  background: var(--card);
  border-bottom: 1px solid var(--line);
  user-select: none; -webkit-user-select: none;
}
.has-window-controls .titlebar { padding-right: 0; }
.spacer { flex: 1; align-self: stretch; }
.brand { font-weight: 650; color: var(--fg); text-decoration: none; padding: 0 8px; }
.brand img, .switcher img { width: 24px; height: 24px; border-radius: 6px; object-fit: cover; vertical-align: middle; }
.brand img { margin-right: 8px; }
.switcher {
  display: none; align-items: center; gap: 8px;
  height: 32px; padding: 0 8px 0 4px;
  border: 0; border-radius: 8px; background: transparent;
  color: inherit; font: inherit; font-weight: 650; cursor: pointer;
}
.switcher:hover, .nav a:hover, .window-controls button:hover { background: var(--hover); }
.switcher svg { opacity: 0.6; }
.count {
  display: none; font-size: 12px; color: var(--muted);
  padding: 1px 8px; border-radius: 999px; background: var(--hover);
}
.desktop .switcher { display: inline-flex; }
.desktop .brand { display: none; }
.desktop .count:not(:empty) { display: inline-block; }
.nav { display: flex; gap: 2px; }
.nav a { color: var(--muted); text-decoration: none; padding: 5px 10px; border-radius: 6px; }
.nav a[aria-current="page"] { color: var(--fg); font-weight: 600; }
.session { font-size: 13px; color: var(--muted); padding: 0 8px; white-space: nowrap; }
.session form { display: inline; }
.link-button { border: 0; background: none; color: var(--accent); font: inherit; padding: 0; cursor: pointer; text-decoration: underline; }
.window-controls { display: flex; align-self: stretch; }
.window-controls[hidden] { display: none; }
.window-controls button {
  width: 46px; border: 0; background: transparent; color: inherit;
  display: grid; place-items: center;
}
.window-controls .close:hover { background: #c42b1c; color: #fff; }

main { max-width: 900px; margin: 0 auto; padding: 32px 24px 64px; }
.hero { display: grid; grid-template-columns: 320px 1fr; gap: 28px; align-items: center; }
.cover { display: block; width: 100%; aspect-ratio: 16 / 9; border-radius: 14px; box-shadow: 0 6px 24px rgba(0, 0, 0, 0.12); }
h1 { margin: 0 0 6px; font-size: 30px; line-height: 1.2; }
.hero p { margin: 6px 0; color: var(--muted); }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 12px; padding: 14px 20px 16px; margin-top: 20px; }
.card > :last-child { margin-bottom: 0; }
.card h2 { margin: 0 0 10px; font-size: 12px; text-transform: uppercase; letter-spacing: 0.06em; color: var(--muted); }
.links { list-style: none; margin: 0; padding: 0; display: grid; grid-template-columns: 1fr 1fr; gap: 6px 28px; }
.links small { display: block; color: var(--muted); font-size: 12px; }
.button {
  display: inline-block; background: var(--accent); color: #fff; border: 0; border-radius: 8px;
  padding: 8px 16px; font: inherit; font-weight: 600; text-decoration: none; cursor: pointer;
}
.signin { display: grid; gap: 12px; max-width: 340px; }
.signin input {
  font: inherit; padding: 8px 10px; border-radius: 8px;
  border: 1px solid var(--line); background: var(--bg); color: inherit;
}
.error { color: #c42b1c; }
.facts { display: grid; grid-template-columns: max-content 1fr; gap: 4px 18px; margin: 0; }
.facts dt { color: var(--muted); }
.facts dd { margin: 0; font-family: ui-monospace, monospace; font-size: 13px; }
.heavy table { width: 100%; border-collapse: collapse; font-size: 12px; }
.heavy td { padding: 2px 6px; border-bottom: 1px solid var(--line); }
@media (max-width: 720px) {
  .hero, .links { grid-template-columns: 1fr; }
  .nav, .session { display: none; }
}
)CSS";

inline constexpr const char* APP_JS = R"JS('use strict';
(() => {
  const now = () => performance.timeOrigin + performance.now();

  // Reports page events to the demo server, for tests and benchmarks.
  function report(name) {
    const url = `/demo/event?name=${name}&t=${now().toFixed(1)}` +
      `&page=${encodeURIComponent(location.pathname)}`;
    if (!(navigator.sendBeacon && navigator.sendBeacon(url))) {
      fetch(url, { method: 'POST', keepalive: true }).catch(() => {});
    }
  }
  document.addEventListener('visibilitychange', () => {
    report(document.visibilityState === 'hidden' ? 'hidden' : 'visible');
  });
  if ('reportLoad' in document.body.dataset) {
    addEventListener('load', () => report('load'));
  }

  const desktop = window.__TOVANU_DESKTOP__;
  const root = document.documentElement;
  const status = document.getElementById('desktop-status');
  if (!desktop) {
    root.classList.add('browser');
    return;
  }
  const warn = (error) => console.warn('desktop call failed:', error);
  root.classList.add('desktop', `platform-${desktop.platform}`);
  root.style.setProperty('--titlebar-height', `${desktop.titleBarHeight}px`);
  root.style.setProperty('--titlebar-inset-left', `${desktop.titleBarInsetLeft}px`);
  if (status) status.textContent = `present (${desktop.platform})`;

  const controls = desktop.windowControls;
  if (controls) {
    root.classList.add('has-window-controls');
    const box = document.getElementById('window-controls');
    box.hidden = false;
    for (const button of box.querySelectorAll('button[data-action]')) {
      button.addEventListener('click', () => {
        Promise.resolve(controls[button.dataset.action]()).catch(warn);
      });
    }
  }

  const switcher = document.getElementById('switcher');
  switcher.addEventListener('click', () => {
    // The menu opens under the button, at its bottom-left corner.
    const box = switcher.getBoundingClientRect();
    Promise.resolve(desktop.showServerSwitcher(box.left, box.bottom)).catch(warn);
  });

  const count = document.getElementById('server-count');
  Promise.resolve(desktop.serverCount()).then((n) => {
    count.textContent = n === 1 ? '1 server' : `${n} servers`;
  }).catch(warn);
})();
)JS";

// The route for /files/report.txt sends this text and sets the header that it describes, so the
// two have to change together. The adjacent literals join into one string, which is why each line
// carries its own newline.
inline constexpr const char* REPORT_TXT =
    "Tovanu demo server report\n"
    "=========================\n"
    "\n"
    "This file is served with Content-Disposition: attachment, so a browser\n"
    "or a webview saves it instead of showing it.\n";

// Drawn in currentColor, so the arrow follows the button's text colour in the light and dark
// schemes. It is hidden from assistive technology because the server title beside it already names
// the button. render_page inserts it unescaped. The raw string ends at the first closing
// parenthesis followed by a quote, so no attribute value in these icons may end in a parenthesis.
inline constexpr const char* ICON_CHEVRON =
    R"(<svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true"><path d="M3 4.5l3 3 3-3" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>)";
// The button around this icon has no text, so its aria-label in render_page is what names it.
inline constexpr const char* ICON_MINIMIZE =
    R"(<svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 5h10" stroke="currentColor"/></svg>)";
// The square starts at 0.5 and is 9 wide, so its stroke of width 1 covers 0 to 10 exactly and is
// not clipped by the view box.
inline constexpr const char* ICON_MAXIMIZE =
    R"(<svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor"/></svg>)";
// The stylesheet turns the close button's text white on its red hover background, and currentColor
// carries that over to the cross.
inline constexpr const char* ICON_CLOSE =
    R"(<svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 0l10 10M10 0L0 10" stroke="currentColor"/></svg>)";

}  // namespace demo::assets
