// String Catalogs written by V8's JSON.stringify with several indentation strings, and the same
// catalogs after one unit's text was replaced: the C++ adapter must write both byte for byte
// (string escapes, number forms, member order and indentation as JavaScript writes them).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

// Deterministic pseudo-random numbers (xorshift32), so the files are the same on every run.
function rng(seed) {
  let x = seed >>> 0 || 1;
  return (n) => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x % n;
  };
}

const TEXTS = ['', 'Hello', 'Grüße 👋', 'quote " and \\ backslash', 'line\nbreak\ttab\r', '\u0000\u001f\u007f',
  'lone \ud800 surrogate', 'separators \u2028\u2029', '</script> & <b>', '%1$@ of %2$lld', '10', '__proto__'];
const NUMBERS = [0, 1, -1, 0.1, 1e21, 1e-7, 123456789.125, 2 ** 53, -0.5];
const LOCALES = ['en', 'de', 'fr', 'pt-BR', 'zh-Hans'];
const STATES = ['new', 'translated', 'needs_review', 'machine_translated'];
const INDENTS = ['    ', '\t', '   ', ' ', '  \t'];

function catalog(pick, n) {
  const unit = () => ({ stringUnit: { state: STATES[pick(4)], value: TEXTS[pick(TEXTS.length)] } });
  const strings = {};
  const edits = [];
  for (let k = 0; k < n; k++) {
    const key = pick(5) === 0 ? String(pick(40)) : `key ${k} ${TEXTS[pick(TEXTS.length)]}`;
    const entry = {};
    if (pick(3) === 0) entry.comment = TEXTS[1 + pick(TEXTS.length - 1)];
    if (pick(6) === 0) entry.extractionState = pick(2) ? 'stale' : 'manual';
    const localizations = {};
    for (const locale of LOCALES) {
      if (pick(3) === 0) continue;
      const l10n = {};
      const shape = pick(4);
      if (shape === 0) {
        l10n.variations = { plural: { one: unit(), other: unit() } };
      } else if (shape === 1) {
        l10n.variations = { device: { iphone: unit(), mac: unit() } };
      } else {
        Object.assign(l10n, unit());
        if (shape === 3) {
          l10n.substitutions = {
            arg: { argNum: NUMBERS[pick(NUMBERS.length)], formatSpecifier: 'lld', variations: { plural: { other: unit() } } },
          };
        }
        if (locale !== 'en') edits.push([key, locale]);
      }
      localizations[locale] = l10n;
    }
    entry.localizations = localizations;
    if (pick(5) === 0) entry.shouldTranslate = false;
    strings[key] = entry;
  }
  const root = { sourceLanguage: 'en', strings, version: '1.0' };
  if (pick(2)) root.extra = { list: [NUMBERS[pick(NUMBERS.length)], null, true, [], {}, [[]]], empty: {} };
  return { root, edits };
}

export default async function (outDir) {
  const manifest = [];
  for (let i = 0; i < 30; i++) {
    const pick = rng(0x5eed + i * 7919);
    const { root, edits } = catalog(pick, 1 + pick(12));
    // A numeric key drawn twice holds its last entry only.
    const editable = edits.filter(([key, locale]) => root.strings[key].localizations[locale]?.stringUnit);
    const indent = INDENTS[i % INDENTS.length];
    const input = JSON.stringify(root, null, indent);
    const item = { input: `xcstrings-${i}-input.xcstrings`, edited: null };
    if (editable.length) {
      const [key, locale] = editable[pick(editable.length)];
      const value = 'Edited ✓ ' + TEXTS[pick(TEXTS.length)];
      const l10n = root.strings[key].localizations[locale];
      const old = l10n.stringUnit;
      // The unit is replaced: same text keeps its state, new text is "translated" (or "new" when empty).
      l10n.stringUnit = { state: old.value === value ? old.state : value === '' ? 'new' : 'translated', value };
      item.edited = `xcstrings-${i}-edited.xcstrings`;
      item.key = key;
      item.locale = locale;
      item.value = value;
      writeFileSync(join(outDir, item.edited), JSON.stringify(root, null, indent));
    }
    writeFileSync(join(outDir, item.input), input);
    manifest.push(item);
  }
  writeFileSync(join(outDir, 'xcstrings-manifest.json'), JSON.stringify(manifest, null, 2));
}
