// i18next-parser 9.4 on a generated JavaScript/TypeScript tree: the keys it extracts for the
// call styles the usage scan also knows, and what it extracts for each style of the table of
// by-design differences (tests/fixtures/usage/i18next-parser-differences.json).
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parser as Parser } from 'i18next-parser';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'usage');

export function makeParser() {
  const functions = ['t', '$t'];
  const js = [{ lexer: 'JavascriptLexer', functions }];
  const jsx = [{ lexer: 'JsxLexer', functions }];
  return new Parser({
    lexers: { js, mjs: js, ts: js, jsx, tsx: jsx },
    namespaceSeparator: false,
    keySeparator: false,
  });
}

// The call styles both sides read, as functions of a key (written as a JavaScript string body).
const styles = [
  (k) => `t('${k}')`,
  (k) => `t("${k}", { defaultValue: 'x' })`,
  (k) => `i18n.t('${k}')`,
  (k) => `i18next.t("${k}")`,
  (k) => `this.$t('${k}')`,
  (k) => `this.$i18n.t('${k}')`,
  (k) => `i18n.global.t('${k}')`,
  (k) => `this.t('${k}', 'Default')`,
  (k) => `t(\`${k}\`)`,
  (k) => `t('${k}', { count: n })`,
  (k) => `t( '${k}' )`,
];
const jsxStyles = [(k) => `<Trans i18nKey="${k}" />`, (k) => `<Trans i18nKey={'${k}'} />`];

// Deterministic keys, some with escapes the two readers must resolve alike.
function keyFor(file, n) {
  const special = ['caf\\u00e9', 'tab\\there', 'it\\\'s', 'emoji\\u{1F600}', 'hex\\x41'];
  if (n % 7 === 3) return `f${file}.${special[(file + n) % special.length]}`;
  return `f${file}.section${n % 4}.key${n}`;
}

export function writeTree(dir, files, callsPerFile) {
  rmSync(dir, { recursive: true, force: true });
  const exts = ['js', 'jsx', 'ts', 'tsx', 'mjs'];
  for (let f = 0; f < files; f++) {
    const ext = exts[f % exts.length];
    const jsx = ext === 'jsx' || ext === 'tsx';
    const lines = [`import { t, i18n } from './i18n';`, '', `export function view${f}(n) {`];
    for (let c = 0; c < callsPerFile; c++) {
      const key = keyFor(f, c);
      if (c % 13 === 5) lines.push(`  // t('f${f}.dead${c}') is commented out`);
      if (jsx && c % 5 === 0) lines.push(`  const e${c} = ${jsxStyles[c % jsxStyles.length](key)};`);
      else lines.push(`  const v${c} = ${styles[(f + c) % styles.length](key)};`);
    }
    lines.push('}', '');
    const sub = join(dir, `pkg${f % 4}`, `feature${f % 10}`);
    mkdirSync(sub, { recursive: true });
    writeFileSync(join(sub, `file${f}.${ext}`), lines.join('\n'));
  }
}

export default async function (outDir) {
  const parser = makeParser();
  const tree = join(outDir, 'i18next-tree');
  writeTree(tree, 60, 24);
  const { readdirSync, statSync } = await import('node:fs');
  const keys = new Set();
  const walk = (d) => {
    for (const name of readdirSync(d).sort()) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      // Commented-out calls are one of the listed differences: leave them out here.
      else for (const e of parser.parse(readFileSync(p, 'utf8'), p)) if (!/\.dead\d+$/.test(e.key)) keys.add(e.key);
    }
  };
  walk(tree);
  writeFileSync(join(outDir, 'i18next-parser-keys.json'), JSON.stringify([...keys].sort(), null, 1));

  const differences = JSON.parse(readFileSync(join(fixtures, 'i18next-parser-differences.json'), 'utf8'));
  const found = differences.map(({ name, file, code }) => ({
    name,
    parser: [...new Set(parser.parse(code, file).map((e) => e.key))].sort(),
  }));
  writeFileSync(join(outDir, 'i18next-parser-differences.json'), JSON.stringify(found, null, 1));
}
