// SPDX-License-Identifier: GPL-3.0-or-later
// The start page's texts in the user's language. The client serves the catalogue of the language
// its own texts are in as locale.json (an empty one for English), imported with this module so
// that the page's scripts run once it is in place; a text it lacks stays the English one.
//
// Pages mark texts in their HTML: `data-i18n` translates an element's own text (its text nodes;
// child elements such as icons stay), `data-i18n-attr="aria-label title"` the attributes named.
// Scripts call t('Text with {name}', { name }) and tn('{count} server', '{count} servers', n,
// { count: n }). The English texts are the catalogue's keys.

import LOCALE from './locale.json' with { type: 'json' };

const ENGLISH = { language: 'en', plural: (n) => (n === 1 ? 0 : 1), messages: {} };

// A catalogue's plural rule is a C expression of n (`(n != 1)`, `n>1`, `n%10==1 && n%100!=11 ? 0 : …`),
// read here by a small parser of that grammar, never evaluated as script. null for anything else.
export function pluralRule(source) {
  const tokens = String(source).match(/\s*(\d+|n|&&|\|\||[=!<>]=|[-+*/%<>!?:()])\s*/gy);
  if (!tokens || tokens.join('').length !== String(source).length) return null;
  const list = tokens.map((s) => s.trim());
  let at = 0;
  const peek = () => list[at];
  const take = (token) => (list[at] === token ? (at += 1, true) : false);
  const binary = (next, ops) => () => {
    let left = next();
    for (;;) {
      const op = ops.find((o) => peek() === o);
      if (!op) return left;
      at += 1;
      const l = left;
      const r = next();
      left = (n) => apply(op, l(n), r(n));
    }
  };
  const apply = (op, a, b) => {
    switch (op) {
      case '||': return a || b ? 1 : 0;
      case '&&': return a && b ? 1 : 0;
      case '==': return a === b ? 1 : 0;
      case '!=': return a !== b ? 1 : 0;
      case '<': return a < b ? 1 : 0;
      case '>': return a > b ? 1 : 0;
      case '<=': return a <= b ? 1 : 0;
      case '>=': return a >= b ? 1 : 0;
      case '+': return a + b;
      case '-': return a - b;
      case '*': return a * b;
      case '/': return b === 0 ? 0 : Math.trunc(a / b);
      case '%': return b === 0 ? 0 : a % b;
      default: throw new Error(op);
    }
  };
  const primary = () => {
    const token = list[at++];
    if (token === 'n') return (n) => n;
    if (token === '!') {
      const inner = primary();
      return (n) => (inner(n) ? 0 : 1);
    }
    if (token === '(') {
      const inner = conditional();
      if (!take(')')) throw new Error(')');
      return inner;
    }
    if (/^\d+$/.test(token ?? '')) {
      const value = Number(token);
      return () => value;
    }
    throw new Error(String(token));
  };
  const product = binary(primary, ['*', '/', '%']);
  const sum = binary(product, ['+', '-']);
  const relation = binary(sum, ['<=', '>=', '<', '>']);
  const equality = binary(relation, ['==', '!=']);
  const and = binary(equality, ['&&']);
  const or = binary(and, ['||']);
  function conditional() {
    const test = or();
    if (!take('?')) return test;
    const yes = conditional();
    if (!take(':')) throw new Error(':');
    const no = conditional();
    return (n) => (test(n) ? yes(n) : no(n));
  }
  try {
    const rule = conditional();
    if (at !== list.length) return null;
    return (n) => Number(rule(n));
  } catch {
    return null;
  }
}

// The catalogue as the page uses it, from locale.json's text; English for anything unusable.
export function readCatalogue(json) {
  if (!json || typeof json !== 'object' || !json.messages || typeof json.messages !== 'object') return ENGLISH;
  return {
    language: typeof json.language === 'string' && json.language ? json.language : 'en',
    plural: pluralRule(json.plural ?? '') ?? ENGLISH.plural,
    messages: json.messages,
  };
}

let catalogue = readCatalogue(LOCALE);

// Tests hand the page a catalogue of their own.
export function useCatalogue(json) {
  catalogue = readCatalogue(json);
}

export function language() {
  return catalogue.language;
}

// `text` with each {name} of `values` replaced by its value, as text; other braces stay.
export function fill(text, values) {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

export function t(msgid, values) {
  const found = Object.hasOwn(catalogue.messages, msgid) ? catalogue.messages[msgid] : null;
  return fill(typeof found === 'string' && found !== '' ? found : msgid, values);
}

export function tn(singular, plural, n, values) {
  const forms = Object.hasOwn(catalogue.messages, singular) ? catalogue.messages[singular] : null;
  let text = n === 1 ? singular : plural;
  if (Array.isArray(forms)) {
    const form = forms[catalogue.plural(n)];
    if (typeof form === 'string' && form !== '') text = form;
  }
  return fill(text, values);
}

// An element's own text: its text nodes, spaces collapsed.
function ownText(element) {
  const nodes = [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE);
  return { nodes, text: nodes.map((node) => node.data).join('').replace(/\s+/g, ' ').trim() };
}

// Translates what the page's HTML marks below `root`. The English is kept on the element, so
// that translating again (another catalogue) starts from it.
export function translate(root = document) {
  for (const element of root.querySelectorAll('[data-i18n]')) {
    const { nodes, text } = ownText(element);
    if (element.dataset.i18n === '') element.dataset.i18n = text;
    const msgid = element.dataset.i18n;
    const target = nodes.find((node) => node.data.trim() !== '');
    if (!target) continue;
    for (const node of nodes) if (node !== target) node.data = '';
    target.data = t(msgid);
  }
  for (const element of root.querySelectorAll('[data-i18n-attr]')) {
    for (const name of element.dataset.i18nAttr.split(/\s+/).filter(Boolean)) {
      const key = `i18nAttr${name.replace(/(^|-)(\w)/g, (_, __, c) => c.toUpperCase())}`;
      if (element.dataset[key] === undefined) element.dataset[key] = element.getAttribute(name) ?? '';
      if (element.dataset[key] !== '') element.setAttribute(name, t(element.dataset[key]));
    }
  }
  if (root === document) document.documentElement.lang = catalogue.language;
}

// Sets an element's content to a translated text in which {name}s stand for nodes: the hint
// "No server yet? {server}, the public Tovanu server." with its button in place of {server}.
export function fillNodes(element, text, nodes) {
  const parts = text.split(/\{(\w+)\}/);
  const content = [];
  parts.forEach((part, i) => {
    if (i % 2 === 0) {
      if (part !== '') content.push(document.createTextNode(part));
    } else {
      content.push(Object.hasOwn(nodes, part) ? nodes[part] : document.createTextNode(`{${part}}`));
    }
  });
  element.replaceChildren(...content);
}

translate(document);
