// Writes the translations of a generated ARB project as one PO file per non-base locale, so that
// translate-toolkit's pofilter can check the same texts: msgctxt is the key, msgid the base text,
// msgstr the translation (empty when the locale lacks the key).
//
//   node bench/arb-to-po.mjs ARB_DIR OUT_DIR [BASE_LOCALE]
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [arbDir, outDir, baseLocale = 'en'] = process.argv.slice(2);
if (!arbDir || !outDir) {
  console.error('usage: node bench/arb-to-po.mjs ARB_DIR OUT_DIR [BASE_LOCALE]');
  process.exit(2);
}

function findArbFiles(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...findArbFiles(p));
    else if (e.name.endsWith('.arb')) out.push(p);
  }
  return out;
}

function messages(file) {
  const data = JSON.parse(readFileSync(file, 'utf8').replace(/^\uFEFF/, ''));
  const locale = data['@@locale'];
  const texts = new Map();
  for (const [k, v] of Object.entries(data)) if (!k.startsWith('@') && typeof v === 'string') texts.set(k, v);
  return { locale, texts };
}

// A PO string: escapes, and one line per "\n" so that long texts stay readable.
function po(s) {
  const esc = s.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\t/g, '\\t').replace(/\r/g, '\\r');
  const lines = esc.split('\n');
  if (lines.length === 1) return `"${lines[0]}"`;
  return ['""', ...lines.map((l, i) => `"${l}${i < lines.length - 1 ? '\\n' : ''}"`)].join('\n');
}

const files = findArbFiles(arbDir).map(messages);
const base = files.find((f) => f.locale === baseLocale);
if (!base) {
  console.error(`arb-to-po: no ARB file for ${baseLocale}`);
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
let units = 0;
for (const f of files) {
  if (f.locale === baseLocale) continue;
  const chunks = [`msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: ${f.locale}\\n"\n`];
  for (const [key, source] of base.texts) {
    if (!source) continue;
    chunks.push(`msgctxt ${po(key)}\nmsgid ${po(source)}\nmsgstr ${po(f.texts.get(key) ?? '')}\n`);
    units++;
  }
  writeFileSync(join(outDir, `${f.locale}.po`), chunks.join('\n'));
}
console.log(JSON.stringify({ files: files.length - 1, units }));
