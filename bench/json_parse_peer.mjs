// The JavaScript peer for project loading: what an editor written for a JavaScript runtime must do
// at least — read every JSON locale file of a project (found by the rules bench/load_floor uses) and
// JSON.parse it. Prints the number of files and bytes.
//
//   node bench/json_parse_peer.mjs FOLDER
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep, extname } from 'node:path';

const root = process.argv[2];
if (!root) throw new Error('usage: node bench/json_parse_peer.mjs FOLDER');

const files = [];
(function walk(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!entry.name.startsWith('.') && entry.name !== 'node_modules' && entry.name !== 'build') walk(full);
      continue;
    }
    if (!entry.isFile()) continue;
    const ext = extname(entry.name);
    const folders = relative(root, dir).split(sep);
    if (ext === '.arb' || ext === '.xcstrings' || (ext === '.json' && folders.includes('locales'))) files.push(full);
  }
})(root);

let bytes = 0;
let members = 0;
for (const f of files.sort()) {
  const text = readFileSync(f, 'utf8');
  bytes += Buffer.byteLength(text);
  members += Object.keys(JSON.parse(text)).length;
}
console.log(JSON.stringify({ files: files.length, bytes, members }));
