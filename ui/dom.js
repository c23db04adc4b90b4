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
