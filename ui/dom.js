// SPDX-License-Identifier: GPL-3.0-or-later
// Small DOM helpers shared by the views. Anything that comes from a server is set as text
// content only: this page may call every command of the client, so it must never parse
// server-provided strings as markup.

const SVG_NS = 'http://www.w3.org/2000/svg';

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function icon(id) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', '#' + id);
  svg.append(use);
  return svg;
}

export function button(text, className, onClick) {
  const node = el('button', className, text);
  node.type = 'button';
  node.addEventListener('click', onClick);
  return node;
}

// An image that removes itself when it cannot load, uncovering whatever lies beneath it.
export function image(src, className) {
  const img = el('img', className);
  img.alt = '';
  img.addEventListener('error', () => img.remove(), { once: true });
  img.src = src;
  return img;
}

export function hostOf(origin) {
  return String(origin ?? '').replace(/^https?:\/\//, '');
}

export function nameOf(record) {
  const title = record?.title;
  return typeof title === 'string' && title !== '' ? title : hostOf(record?.origin);
}

// The full text as a tooltip, but only while an ellipsis cuts it: a tooltip that repeats a
// text already shown whole is noise. Checked on entry, as the width follows the window.
export function titleWhenCut(node) {
  node.addEventListener('mouseenter', () => {
    if (node.scrollWidth > node.clientWidth) node.title = node.textContent;
    else node.removeAttribute('title');
  });
  return node;
}

// White or black, whichever reads at 4.5:1 or more on an opaque `rgb(…)` background; one of
// the two always does. White is kept where both would.
export function inkOn(background) {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/.exec(String(background ?? ''));
  if (!m) return '#ffffff';
  const channel = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  const [r, g, b] = m.slice(1, 4).map(Number).map(channel);
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return 1.05 / (luminance + 0.05) >= 4.5 ? '#ffffff' : '#000000';
}
