// ICU message parsing by formatjs, for every message of tests/fixtures/icu/corpus.json, under
// the four option sets the C++ parser supports (tags parsed or ignored; apostrophes quoting, or
// apostrophes as text by doubling each one first). Writes icu-corpus.txt, one message a line:
// the message's WTF-8 bytes in hex, then a tab and the result under each option set. A result is
// the normalized element tree as ASCII-only JSON, or "error KIND at OFFSET" (the UTF-16 offset
// where the error starts), or "error KIND" for errors formatjs throws without a location.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse } from '@formatjs/icu-messageformat-parser';

const here = dirname(fileURLToPath(import.meta.url));
const corpusPath = join(here, '..', 'fixtures', 'icu', 'corpus.json');

const TYPE_NAMES = ['literal', 'argument', 'number', 'date', 'time', 'select', 'plural', 'pound', 'tag'];

function expectKeys(node, keys) {
  const actual = Object.keys(node).filter((k) => k !== 'location' && k !== 'parsedOptions').sort();
  const wanted = [...keys].sort();
  if (actual.join(',') !== wanted.join(',')) {
    throw new Error(`unexpected element shape: ${JSON.stringify(node)}`);
  }
}

// Element trees as nested arrays, without locations and parsed skeleton options. Options keep
// formatjs's object order (array-index-like selectors first).
function normalizeStyle(style) {
  if (style === null || typeof style === 'string') return style;
  if (style.type === 0) {
    expectKeys(style, ['type', 'tokens']);
    return ['number-skeleton', style.tokens.map((t) => [t.stem, [...t.options]])];
  }
  expectKeys(style, ['type', 'pattern']);
  return ['date-time-skeleton', style.pattern];
}

function normalizeOptions(options) {
  return Object.entries(options).map(([selector, option]) => {
    expectKeys(option, ['value']);
    return [selector, normalize(option.value)];
  });
}

function normalize(elements) {
  return elements.map((el) => {
    const name = TYPE_NAMES[el.type];
    switch (name) {
      case 'literal':
      case 'argument':
        expectKeys(el, ['type', 'value']);
        return [name, el.value];
      case 'number':
      case 'date':
      case 'time':
        expectKeys(el, ['type', 'value', 'style']);
        return [name, el.value, normalizeStyle(el.style)];
      case 'select':
        expectKeys(el, ['type', 'value', 'options']);
        return [name, el.value, normalizeOptions(el.options)];
      case 'plural':
        expectKeys(el, ['type', 'value', 'options', 'offset', 'pluralType']);
        return [name, el.value, el.pluralType, el.offset, normalizeOptions(el.options)];
      case 'pound':
        expectKeys(el, ['type']);
        return [name];
      case 'tag':
        expectKeys(el, ['type', 'value', 'children']);
        return [name, el.value, normalize(el.children)];
      default:
        throw new Error(`unknown element type ${el.type}`);
    }
  });
}

// UTF-16 offset in the original message of offset `d` in its apostrophe-doubled copy.
function undoubledOffset(doubled, d) {
  let quotes = 0;
  for (let i = 0; i < d; i++) if (doubled[i] === "'") quotes++;
  return d - Math.ceil(quotes / 2);
}

// Errors that are not syntax errors: the skeleton readers throw RangeError, TypeError or Error
// for skeletons they do not support, and deep nesting overflows the stack. They are reported
// under the kinds the C++ parser uses for them.
function thrownKind(e) {
  if (e instanceof RangeError && /call stack/.test(e.message)) return 'MAXIMUM_NESTING_EXCEEDED';
  const stack = String(e && e.stack);
  if (/\bparseDateTimeSkeleton\b/.test(stack)) return 'INVALID_DATE_TIME_SKELETON';
  if (/\bparseNumberSkeleton\b(?!FromString)/.test(stack)) return 'INVALID_NUMBER_SKELETON';
  return `UNEXPECTED ${e && e.name}: ${e && e.message}`;
}

// JSON.stringify with every non-ASCII UTF-16 unit escaped, so that lines stay ASCII.
function asciiJson(value) {
  return JSON.stringify(value).replace(/[\u0080-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

// Generalized UTF-8 (lone surrogates as three bytes), in hex.
function wtf8Hex(s) {
  const bytes = [];
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (c < 0x80) bytes.push(c);
    else if (c < 0x800) bytes.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) bytes.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else bytes.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
}

function run(message, ignoreTag, apostrophesAsText) {
  const text = apostrophesAsText ? message.replace(/'/g, "''") : message;
  try {
    return asciiJson(normalize(parse(text, { ignoreTag, requiresOtherClause: true, shouldParseSkeletons: true })));
  } catch (e) {
    if (e instanceof SyntaxError && e.location) {
      const offset = e.location.start.offset;
      return `error ${e.message} at ${apostrophesAsText ? undoubledOffset(text, offset) : offset}`;
    }
    // The number skeleton reader can leave a global RegExp's lastIndex behind when it throws;
    // a successful fraction skeleton resets it so that the next message starts clean.
    parse('{a, number, ::.0}');
    return `error ${thrownKind(e)}`;
  }
}

export default async function (outDir) {
  Error.stackTraceLimit = 100;
  const corpus = JSON.parse(readFileSync(corpusPath, 'utf8'));
  const lines = corpus.map((message) =>
    [wtf8Hex(message), run(message, false, false), run(message, true, false), run(message, false, true), run(message, true, true)].join('\t'),
  );
  writeFileSync(join(outDir, 'icu-corpus.txt'), lines.join('\n') + '\n');
}
