// What V8 answers for the usage scan's patterns: every pattern over every shared text, with the
// match positions in UTF-16 units and the captured groups.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'usage');

export default async function (outDir) {
  const { patterns, texts } = JSON.parse(readFileSync(join(fixtures, 'regex-cases.json'), 'utf8'));
  const out = patterns.map(({ name, pattern, flags }) => ({
    name,
    results: texts.map((text) =>
      [...text.matchAll(new RegExp(pattern, flags + 'g'))].map((m) => ({
        index: m.index,
        text: m[0],
        groups: m.slice(1).map((g) => (g === undefined ? null : g)),
      })),
    ),
  }));
  writeFileSync(join(outDir, 'usage-regex-cases.json'), JSON.stringify(out, null, 1));
}
