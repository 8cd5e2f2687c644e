// What the i18next runtime itself answers for the plural keys of the plain i18next fixtures: for
// every key that looks like a plural form (…_one, …_ordinal_two), the stem is looked up with a
// range of counts, cardinal and ordinal, and the text i18next picks is written together with the
// plural category Intl gives for that count. Interpolation markers are changed so that
// "{{count}}" comes back untouched.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import i18next from 'i18next';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'i18next');
const files = [
  { path: 'locales/en/translation.json', lng: 'en' },
  { path: 'locales/de/common.json', lng: 'de' },
  { path: 'locales/fr/translation.json', lng: 'fr' },
];
const counts = [0, 1, 2, 3, 4, 5, 11, 12, 21, 22, 23, 101, 1000000];
const suffix = /_(zero|one|two|few|many|other)$/;

function flatKeys(obj, prefix, out) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object' && !Array.isArray(v)) flatKeys(v, key, out);
    else out.push(key);
  }
  return out;
}

export default async function (outDir) {
  const result = {};
  for (const { path, lng } of files) {
    const text = readFileSync(join(fixtures, path), 'utf8').replace(/^\uFEFF/, '');
    const data = JSON.parse(text);
    const instance = i18next.createInstance();
    await instance.init({
      lng,
      fallbackLng: false,
      resources: { [lng]: { translation: data } },
      interpolation: { prefix: '<<<', suffix: '>>>', escapeValue: false },
      returnNull: false,
      showSupportNotice: false,
    });
    const stems = new Set(flatKeys(data, '', []).filter((k) => suffix.test(k)).map((k) => k.replace(suffix, '')));
    const answers = [];
    for (const stem of stems) {
      const ordinal = /_ordinal$/.test(stem);
      const lookup = ordinal ? stem.replace(/_ordinal$/, '') : stem;
      const rules = new Intl.PluralRules(lng, { type: ordinal ? 'ordinal' : 'cardinal' });
      for (const count of counts) {
        answers.push({ stem, count, category: rules.select(count), text: instance.t(lookup, { count, ordinal }) });
      }
    }
    result[path] = answers;
  }
  writeFileSync(join(outDir, 'i18next-plurals.json'), JSON.stringify(result, null, 2));
}
