// What a JavaScript DOM (@xmldom/xmldom) makes of the Android fixtures: each file read into a DOM,
// its resources split into messages and kept nodes, and written back the way strings.xml files are
// saved (strings, then plurals, then the kept resources), with every kept node written by the DOM's
// own serializer. The C++ adapter must produce the same text. Also: the serializer's output for
// nodes taken out of small documents (namespaces declared on an ancestor, CDATA, empty elements,
// attribute white space), which the adapter's preserved-resource list must match.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DOMParser, XMLSerializer } from '@xmldom/xmldom';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'android');
const serializer = new XMLSerializer();
const TOOLS = 'http://schemas.android.com/tools';

function parseXml(text) {
  const parser = new DOMParser({
    onError(level, message) {
      if (level !== 'warning') throw new Error(message);
    },
  });
  return parser.parseFromString(text, 'text/xml');
}

const escape5 = (s) =>
  s.replace(/[&<>'"\r]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', "'": '&apos;', '"': '&quot;', '\r': '&#13;' })[c]);
const escapeAttr = (s) => escape5(s).replace(/\n/g, '&#10;').replace(/\t/g, '&#9;');
const attr = (name, value) => ` ${name}="${escapeAttr(value)}"`;

function markup(nodes) {
  let out = '';
  for (const n of Array.from(nodes)) {
    if (n.nodeType === 3) out += escape5(n.data);
    else if (n.nodeType === 4) out += `<![CDATA[${n.data}]]>`;
    else if (n.nodeType === 1) {
      out += `<${n.tagName}`;
      for (const a of Array.from(n.attributes)) out += attr(a.name, a.value);
      out += `>${markup(n.childNodes)}</${n.tagName}>`;
    }
  }
  return out;
}

function messageText(el) {
  const kids = Array.from(el.childNodes);
  if (kids.some((k) => k.nodeType === 1)) return { text: markup(kids), markup: true };
  return { text: kids.filter((k) => k.nodeType === 3 || k.nodeType === 4).map((k) => k.data).join(''), markup: false };
}

const collapse = (s) => s.replace(/\s+/g, ' ').trim();
const canonical = ['zero', 'one', 'two', 'few', 'many', 'other'];

// Reads a file and writes it back unchanged, as the adapter's save does.
export function resave(text) {
  const doc = parseXml(text);
  const root = doc.documentElement;
  const header = [];
  const footer = [];
  let after = false;
  for (const n of Array.from(doc.childNodes)) {
    if (n === root) after = true;
    else if (n.nodeType === 8) (after ? footer : header).push(serializer.serializeToString(n));
  }
  const resources = doc.getElementsByTagName('resources')[0] ?? null;
  const container = resources ?? root;
  const rootAttrs = resources ? Array.from(resources.attributes).map((a) => [a.name, a.value]) : [];
  const strings = new Map();
  const plurals = new Map();
  const preserved = [];
  const unanchored = [];
  // The comment right above an element describes it; comments above that one travel with it; a
  // comment after an element on its own line belongs to that element.
  let pending = null;
  let earlier = [];
  let lineOpen = false;
  let lineEntry = null;
  const unanchor = () => {
    for (const c of [...earlier, ...(pending ? [pending] : [])]) unanchored.push(serializer.serializeToString(c));
    pending = null;
    earlier = [];
  };
  for (const n of Array.from(container.childNodes)) {
    if (n.nodeType === 8) {
      if (lineOpen) {
        lineOpen = false;
        if (!lineEntry) preserved.push(serializer.serializeToString(n));
        else if (!lineEntry.description && collapse(n.data)) {
          lineEntry.description = collapse(n.data);
          lineEntry.after = true;
        } else lineEntry.trailing = serializer.serializeToString(n);
        continue;
      }
      if (pending) earlier.push(pending);
      pending = n;
      continue;
    }
    if (n.nodeType === 3 && /^\s*$/.test(n.data)) {
      if (n.data.includes('\n')) lineOpen = false;
      continue;
    }
    lineOpen = false;
    if (n.nodeType !== 1) {
      unanchor();
      continue;
    }
    const comment = pending;
    const before = earlier;
    pending = null;
    earlier = [];
    lineOpen = true;
    lineEntry = null;
    const name = n.getAttribute('name');
    if ((n.tagName !== 'string' && n.tagName !== 'plurals') || !name) {
      for (const c of before) preserved.push(serializer.serializeToString(c));
      if (comment) preserved.push(serializer.serializeToString(comment));
      preserved.push(serializer.serializeToString(n));
      continue;
    }
    const entry = {
      before: before.map((c) => serializer.serializeToString(c)),
      description: comment ? collapse(comment.data) : '',
      noTranslate: n.getAttribute('translatable') === 'false',
      attrs: Array.from(n.attributes).filter((a) => a.name !== 'name' && a.name !== 'translatable'),
      nested: [],
    };
    lineEntry = entry;
    if (n.tagName === 'string') {
      Object.assign(entry, messageText(n));
      for (const c of Array.from(n.childNodes)) if (c.nodeType === 8) entry.nested.push(serializer.serializeToString(c));
      strings.set(name, entry);
    } else {
      entry.items = new Map();
      let notes = [];
      for (const c of Array.from(n.childNodes)) {
        if (c.nodeType === 3) continue;
        if (c.nodeType === 8) {
          notes.push(serializer.serializeToString(c));
          continue;
        }
        const q = c.nodeType === 1 && c.tagName === 'item' ? c.getAttribute('quantity') : '';
        if (!q) {
          entry.nested.push(...notes, serializer.serializeToString(c));
          notes = [];
          continue;
        }
        entry.items.set(q, { ...messageText(c), attrs: Array.from(c.attributes).filter((a) => a.name !== 'quantity'), notes });
        notes = [];
      }
      entry.nested.push(...notes);
      plurals.set(name, entry);
    }
  }
  unanchor();

  const lines = ['<?xml version="1.0" encoding="utf-8"?>', ...header];
  const toolsLocale = resources?.getAttribute('tools:locale');
  if (toolsLocale && !rootAttrs.some(([n]) => n === 'tools:locale')) rootAttrs.push(['xmlns:tools', TOOLS]);
  lines.push(`<resources${rootAttrs.map(([n, v]) => attr(n, v)).join('')}>`);
  const open = (tag, name, e) =>
    `<${tag}${attr('name', name)}${e.noTranslate ? ' translatable="false"' : ''}${e.attrs.map((a) => attr(a.name, a.value)).join('')}>`;
  const comment = (e) => {
    const d = collapse(e.description.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, ' ')).replace(/-(?=-)/g, '- ');
    return d ? `<!-- ${d} -->` : '';
  };
  const description = (e) => {
    for (const c of e.before) lines.push(`  ${c}`);
    if (!e.after && comment(e)) lines.push(`  ${comment(e)}`);
  };
  const trailing = (e) => (e.after && comment(e) ? ` ${comment(e)}` : '') + (e.trailing ? ` ${e.trailing}` : '');
  for (const [name, e] of strings) {
    description(e);
    lines.push(`  ${open('string', name, e)}${e.markup ? e.text : escape5(e.text)}${e.nested.join('')}</string>${trailing(e)}`);
  }
  for (const [name, e] of plurals) {
    description(e);
    lines.push(`  ${open('plurals', name, e)}`);
    const order = [...canonical.filter((q) => e.items.has(q)), ...[...e.items.keys()].filter((q) => !canonical.includes(q))];
    for (const q of order) {
      const item = e.items.get(q);
      for (const note of item.notes) lines.push(`    ${note}`);
      lines.push(`    <item${attr('quantity', q)}${item.attrs.map((a) => attr(a.name, a.value)).join('')}>${item.markup ? item.text : escape5(item.text)}</item>`);
    }
    for (const node of e.nested) lines.push(`    ${node}`);
    lines.push(`  </plurals>${trailing(e)}`);
  }
  for (const node of [...preserved, ...unanchored]) lines.push(`  ${node}`);
  lines.push('</resources>', ...footer);
  return { text: lines.join('\n') + '\n', preserved };
}

// Resources that are kept as they are, each inside a document that declares what it uses.
export const keptNodes = [
  '<resources xmlns:tools="http://schemas.android.com/tools"><string-array name="a" tools:ignore="X"><item>1</item></string-array></resources>',
  '<resources xmlns:tools="http://schemas.android.com/tools"><tools:thing name="a"/></resources>',
  '<resources xmlns:a="urn:a" xmlns:b="urn:b"><x a:one="1"><b:y a:two="2">t</b:y></x></resources>',
  '<resources><color name="c"></color><dimen name="d"/></resources>',
  '<resources><item name="e" type="string" msg="tab&#9;lf&#10;cr&#13;q&quot;lt&lt;gt&gt;amp&amp;apos\' raw\ttab\nlf">x</item><integer name="i">1 &lt; 2 &amp;&amp; 3 &gt; 2 "q" \'a\'</integer></resources>',
  '<resources><array name="c"><item><![CDATA[a]]]]><![CDATA[>b <i>]]></item></array></resources>',
  '<resources xmlns="urn:default"><bool name="b">true</bool></resources>',
  '<resources><declare-styleable name="S"><attr name="x" format="string"/><?pi some data?></declare-styleable></resources>',
  '<resources><item name="n" type="id"/><!-- after --><plurals><item quantity="one">unnamed</item></plurals></resources>',
];

export default async function (outDir) {
  const dir = join(outDir, 'android');
  mkdirSync(dir, { recursive: true });
  for (const folder of ['values', 'values-pt-rBR', 'values-b+sr+Latn']) {
    const { text } = resave(readFileSync(join(fixtures, folder, 'strings.xml'), 'utf8'));
    writeFileSync(join(dir, `${folder}.saved.xml`), text);
  }
  const kept = keptNodes.map((input) => ({ input, preserved: resave(input).preserved }));
  writeFileSync(join(dir, 'kept-nodes.json'), JSON.stringify(kept, null, 2));
}
