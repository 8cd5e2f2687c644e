// The peer of the usage scan: i18next-parser 9.4 extracting the keys of every JavaScript and
// TypeScript file under a folder, in one Node process (what its CLI does before writing catalogs).
//   node bench/i18next_parser.mjs DIR   → prints the number of files and distinct keys
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeParser } from '../tests/oracles/gen-i18next-parser.mjs';

const parser = makeParser();
const keys = new Set();
let files = 0;
const walk = (d) => {
  for (const e of readdirSync(d, { withFileTypes: true })) {
    const p = join(d, e.name);
    if (e.isDirectory()) {
      if (e.name !== 'node_modules' && !e.name.startsWith('.')) walk(p);
    } else if (/\.(jsx?|tsx?|mjs)$/.test(e.name)) {
      files++;
      for (const entry of parser.parse(readFileSync(p, 'utf8'), p)) keys.add(entry.key);
    }
  }
};
walk(process.argv[2]);
console.log(JSON.stringify({ files, keys: keys.size }));
