// What V8 answers for the shared regular-expression cases and placeholder texts: regex matches,
// split results, the placeholder extractors run with V8's RegExp, letterless verdicts, quoting
// (on top of V8's JSON.stringify) and FNV-1a stamp hashes computed with BigInt arithmetic.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'placeholders');
const load = (name) => JSON.parse(readFileSync(join(fixtures, name), 'utf8'));

function regexCase({ pattern, flags, input }) {
  const all = [...input.matchAll(new RegExp(pattern, flags + 'g'))].map((m) => ({
    index: m.index,
    text: m[0],
    groups: m.slice(1).map((g) => (g === undefined ? null : g)),
  }));
  const split = input.split(new RegExp(pattern, flags)).map((s) => (s === undefined ? null : s));
  return { matches: all, split, test: new RegExp(pattern, flags).test(input) };
}

const unique = (list) => [...new Set(list)];
const matchAll = (text, re) => [...text.matchAll(re)];

const I18NEXT = /\{\{(-?)\s*([^\s,{}]+)\s*(?:,(?:[^{}]|\{[^{}]*\})*)?\}\}/g;
const APPLE = /%(?:\d+\$)?\+?(?:0\d+)?(?:\.\d+)?(?:ll?|hh?)?[@diouxXeEfFgGaAcsSp]/g;
const ANDROID = /%(?:\d+\$)?[+,]*(?:0\d+)?(?:\.\d+)?[sdfboxX]/g;

function appleType(specifier) {
  const last = specifier[specifier.length - 1];
  const isLong = specifier.slice(0, -1).match(/[lh]*$/)[0].startsWith('l');
  if ('diouxX'.includes(last)) return isLong ? 'int64' : 'int32';
  if ('cC'.includes(last)) return 'char';
  if ('eEfFgGaA'.includes(last)) return 'double';
  if (last === 's') return isLong ? 'unichar-string' : 'c-string';
  if (last === 'S') return 'unichar-string';
  if (last === 'p') return 'pointer';
  return 'object';
}

function androidType(specifier) {
  const last = specifier[specifier.length - 1];
  if ('doxX'.includes(last)) return 'integer';
  if (last === 'f') return 'float';
  if (last === 'b') return 'boolean';
  return 'string';
}

const unitEscape = (s) => [...Array(s.length).keys()].map((i) => '\\u' + s.charCodeAt(i).toString(16).padStart(4, '0')).join('');
const INVISIBLE = /[\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]|\udb40[\udc00-\udc7f]/g;
const INVISIBLE_C0 = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]|\udb40[\udc00-\udc7f]/g;
const quote = (text) => JSON.stringify(text).replace(INVISIBLE, unitEscape);
function quoteLimited(text, limit) {
  if (text.length <= limit) return quote(text);
  const points = [...text];
  return points.length > limit ? quote(points.slice(0, limit).join('') + '\u2026') : quote(text);
}

function fnv1a(text) {
  let h = 0xcbf29ce484222325n;
  const prime = 0x100000001b3n;
  const mask = (1n << 64n) - 1n;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    h = ((h ^ BigInt(unit & 0xff)) * prime) & mask;
    h = ((h ^ BigInt(unit >> 8)) * prime) & mask;
  }
  return h.toString(16).padStart(16, '0');
}

function placeholderCase(text) {
  const i18n = matchAll(text, I18NEXT);
  const easy = matchAll(text, /(?<!\{)\{(\w*)\}(?!\})/g);
  const slang = matchAll(text, /(?<!\\)(?:\$\{([A-Za-z_]\w*)|\$([A-Za-z_]\w*)|\{\{([A-Za-z_]\w*)\}\}|\{([A-Za-z_]\w*)(?=[}(]))/g);
  const apple = matchAll(text, APPLE).map((m) => m[0]);
  const android = matchAll(text, ANDROID).map((m) => m[0]);
  const stripped = text
    .replace(/\{\{[^{}]*\}\}|\{\s*[\p{L}\p{N}_.$-]+\s*(?:,[^{}]*)?\}/gu, '')
    .replace(/%(?:\d+\$)?[+,]*(?:0\d+)?(?:\.\d+)?(?:ll?|hh?)?[@diouxXeEfFgGaAcsSpb]/g, '');
  return {
    text,
    arb: unique(matchAll(text, /\{(\w+)\}/g).map((m) => m[1])),
    apple,
    appleTypes: apple.map(appleType),
    android,
    androidTypes: android.map(androidType),
    i18next: unique(i18n.map((m) => m[2])),
    unescaped: i18n.filter((m) => m[1] === '-').map((m) => m[2]),
    easy: [...easy.filter((m) => m[1] === '').map(() => '{}'), ...unique(easy.filter((m) => m[1] !== '').map((m) => m[0]))],
    slang: unique(slang.map((m) => m[1] ?? m[2] ?? m[3] ?? m[4])),
    hasCount: /\{\{-?\s*count\s*(?:,(?:[^{}]|\{[^{}]*\})*)?\}\}/.test(text),
    stripped,
    letterless: text !== '' && !/\p{L}/u.test(stripped),
    quote: quote(text),
    quote3: quoteLimited(text, 3),
    quote40: quoteLimited(text, 40),
    escapeInvisible: text.replace(INVISIBLE_C0, unitEscape),
    stampHash: fnv1a(text),
    textHash: fnv1a(`${text.length}:${text}`),
  };
}

export default async function (outDir) {
  const cases = load('regex-cases.json').map(regexCase);
  writeFileSync(join(outDir, 'regex-cases.json'), JSON.stringify(cases, null, 1));
  const texts = load('texts.json').map(placeholderCase);
  writeFileSync(join(outDir, 'placeholder-texts.json'), JSON.stringify(texts, null, 1));
}
