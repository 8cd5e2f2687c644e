// What JSON.parse, JSON.stringify(v, null, 2) and String(v) answer for the texts and numbers in
// tests/fixtures/json. Strings travel as hex UTF-16 units so that lone surrogates and control
// characters survive exactly.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'json');

const hex16 = (s) => {
  let out = '';
  for (let i = 0; i < s.length; i++) out += s.charCodeAt(i).toString(16).padStart(4, '0');
  return out;
};

function parseLine(set, index, text) {
  const fields = [set, index, hex16(text)];
  try {
    const value = JSON.parse(text);
    let asString = '-';  // String() throws for an object whose own "toString" is not a function
    try {
      asString = hex16(String(value));
    } catch {}
    fields.push('OK', hex16(JSON.stringify(value, null, 2)), asString);
  } catch (e) {
    const m = /at position (\d+)$/.exec(e.message);
    let position = m ? Number(m[1]) : e.message === 'Unexpected end of JSON input' ? text.length : null;
    let line = '-';
    let column = '-';
    if (position !== null) {
      const before = text.slice(0, position);
      line = before.split('\n').length;
      column = position - (before.lastIndexOf('\n') + 1) + 1;
    }
    fields.push('ERR', hex16(e.message), position ?? '-', line, column);
  }
  return fields.join('\t');
}

function bitsOf(x) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}

// Deterministic doubles: random bit patterns and random short decimals across the exponent range.
function* sampleDoubles(count) {
  let state = 0x2545f4914f6cdd1dn;
  const next = () => {
    state ^= (state << 13n) & 0xffffffffffffffffn;
    state ^= state >> 7n;
    state ^= (state << 17n) & 0xffffffffffffffffn;
    return state;
  };
  const view = new DataView(new ArrayBuffer(8));
  for (let i = 0; i < count; i++) {
    view.setBigUint64(0, next());
    const x = view.getFloat64(0);
    if (Number.isFinite(x)) yield x;
    const digits = Number(next() % 100000n);
    const exponent = Number(next() % 60n) - 30;
    yield Number(`${digits}e${exponent}`);
  }
}

export default async function (outDir) {
  const lines = [];
  for (const set of ['broken', 'values']) {
    const texts = JSON.parse(readFileSync(join(fixtures, `${set}.json`), 'utf8'));
    texts.forEach((text, i) => lines.push(parseLine(set, i, text)));
  }
  // Every prefix of a sample document, and the document with each unit deleted or replaced.
  const sample = readFileSync(join(fixtures, 'sample.json'), 'utf8').trimEnd();
  for (let i = 0; i < sample.length; i++) lines.push(parseLine('prefix', i, sample.slice(0, i)));
  const replacements = ['"', ',', '}', ']', '{', '[', ':', 'x', '0', '-', '.', 'e', '\\', ' ', '\n', '\u0001', 'é', '😀'];
  let n = 0;
  for (let i = 0; i < sample.length; i++) {
    lines.push(parseLine('mutation', n++, sample.slice(0, i) + sample.slice(i + 1)));
    for (const r of replacements) lines.push(parseLine('mutation', n++, sample.slice(0, i) + r + sample.slice(i + 1)));
  }
  writeFileSync(join(outDir, 'json-parse.txt'), lines.join('\n') + '\n');

  const numbers = [];
  const expressions = readFileSync(join(fixtures, 'numbers.txt'), 'utf8')
    .split('\n')
    .filter((l) => l.trim() && !l.startsWith('#'));
  const values = expressions.map((e) => new Function(`return (${e});`)());
  for (const x of [...values, ...sampleDoubles(1500)]) numbers.push(`${bitsOf(x)}\t${String(x)}`);
  writeFileSync(join(outDir, 'json-numbers.txt'), numbers.join('\n') + '\n');
}
