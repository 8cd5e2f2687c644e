// Runs every gen-*.mjs in this folder; each writes what an outside implementation answers for
// inputs the C++ tests share, into the output folder given as the first argument.
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('usage: generate.mjs OUTPUT_DIR');
  process.exit(2);
}
for (const name of readdirSync(here).filter((n) => /^gen-.*\.mjs$/.test(n)).sort()) {
  const mod = await import(pathToFileURL(join(here, name)).href);
  await mod.default(out);
  console.log(`oracle ${name}: written`);
}
