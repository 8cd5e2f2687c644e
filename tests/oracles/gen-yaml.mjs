// What js-yaml 4 answers for the shared YAML corpus: dump(value, {lineWidth}) of every value
// (hand-written cases plus strings assembled from fragments), and load(text) of every text
// (hand-written documents plus every dump). Loaded values travel as a canonical text that keeps
// what JSON cannot: NaN, infinities and -0.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const yaml = require('js-yaml');
const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'yaml');
const load = (name) => JSON.parse(readFileSync(join(fixtures, name), 'utf8'));

// Same shape as the C++ test's canonical text.
function canon(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return String(v);
  if (typeof v === 'number') return Object.is(v, -0) ? '-0' : String(v);
  if (typeof v === 'string') return JSON.stringify(v);
  if (v instanceof Date) throw new Error('date');
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']';
  return '{' + Object.keys(v).map((k) => JSON.stringify(k) + ':' + canon(v[k])).join(',') + '}';
}

function loadCase(text) {
  try {
    const value = yaml.load(text);
    return { text, ok: true, value: canon(value === undefined ? null : value) };
  } catch (e) {
    if (e.message === 'date') return { text, ok: true, skip: 'timestamp' };
    if (e instanceof RangeError || e instanceof TypeError) return { text, ok: true, skip: 'cyclic' };
    return { text, ok: false, error: e.message.split('\n')[0] };
  }
}

// Deterministic strings assembled from fragments.
function* assembled(fragments, count, minParts, maxParts, seed) {
  let state = seed;
  const next = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state >>> 8;
  };
  for (let i = 0; i < count; i++) {
    const parts = minParts + (next() % (maxParts - minParts + 1));
    let s = '';
    for (let p = 0; p < parts; p++) s += fragments[next() % fragments.length];
    yield s;
  }
}

export default async function (outDir) {
  const corpus = load('dump-cases.json');
  const strings = [
    ...corpus.strings,
    ...assembled(corpus.fragments, 300, 1, 8, 7),
    ...assembled(corpus.fragments, 120, 15, 60, 11),
  ];
  const values = [...corpus.values];
  for (const s of strings) {
    values.push(s);
    values.push({ [s]: s, list: [s, [s], { k: s }], deep: { x: { y: s } } });
  }
  const dumps = [];
  // Whether js-yaml reads its own text back as the value (it does not always: a top-level "..."
  // is written plain, a top-level block scalar with an indentation indicator reads one column off).
  const roundTrips = (value, dump) => {
    try {
      return canon(yaml.load(dump)) === canon(value);
    } catch {
      return false;
    }
  };
  for (const value of values) {
    for (const width of corpus.widths) {
      const dump = yaml.dump(value, { lineWidth: width });
      dumps.push({ value, width, dump, roundTrips: roundTrips(value, dump) });
    }
  }
  for (const n of corpus.numbers) {
    const x = Number(n);
    for (const value of [x, { n: x, list: [x] }]) {
      const dump = yaml.dump(value, { lineWidth: 120 });
      dumps.push({ number: n, value: typeof value === 'number' ? null : 'wrapped', width: 120, dump, roundTrips: roundTrips(value, dump) });
    }
  }
  writeFileSync(join(outDir, 'yaml-dump.json'), JSON.stringify(dumps, null, 1));

  const texts = [...load('parse-cases.json'), ...new Set(dumps.map((d) => d.dump))];
  writeFileSync(join(outDir, 'yaml-parse.json'), JSON.stringify(texts.map(loadCase), null, 1));
}
