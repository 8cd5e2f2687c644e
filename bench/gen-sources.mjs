// Writes a project with a generated source tree for the usage-scan benchmark:
//   node bench/gen-sources.mjs tsx|dart|swift DIR [--files 2000] [--calls 25] [--keys 10000]
// Every file is about 4 KB with `calls` key references; the locale files define `keys` keys, of
// which the calls use all but the last 5%.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [kind, dir, ...rest] = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = rest.indexOf(`--${name}`);
  return i >= 0 ? Number(rest[i + 1]) : fallback;
};
const files = opt('files', 2000);
const calls = opt('calls', 25);
const keys = opt('keys', 10000);
const usedKeys = Math.floor(keys * 0.95);
if (!['tsx', 'dart', 'swift'].includes(kind) || !dir) {
  console.error('usage: gen-sources.mjs tsx|dart|swift DIR [--files N] [--calls N] [--keys N]');
  process.exit(2);
}
rmSync(dir, { recursive: true, force: true });

const keyName = (n) => (kind === 'dart' ? `key${n}` : `section${n % 40}.key${n}`);
const keyOf = (f, c) => (f * calls + c * 7919) % usedKeys;
const filler = (f, i) =>
  kind === 'swift'
    ? `        let value${i} = compute(${f}, ${i}) + offset * ${i} // plain code between the calls, nothing to find here at all`
    : kind === 'dart'
      ? `    final value${i} = compute(${f}, ${i}) + offset * ${i}; // plain code between the calls, nothing to find here at all`
      : `  const value${i} = compute(${f}, ${i}) + offset * ${i}; // plain code between the calls, nothing to find here at all`;

function tsxFile(f) {
  const out = [`import { useTranslation, Trans } from 'react-i18next';`, '', `export function Screen${f}({ count }) {`,
    '  const { t } = useTranslation();'];
  for (let c = 0; c < calls; c++) {
    out.push(filler(f, c));
    const k = keyName(keyOf(f, c));
    if (c % 10 === 9) out.push(`  const e${c} = <Trans i18nKey="${k}" />;`);
    else if (c % 3 === 0) out.push(`  const s${c} = t('${k}', { count });`);
    else out.push(`  const s${c} = t("${k}");`);
  }
  out.push('  return null;', '}', '');
  return out.join('\n');
}

function dartFile(f) {
  const out = [`import 'package:flutter/widgets.dart';`, `import 'package:app/l10n/app_localizations.dart';`, '',
    `class Screen${f} extends StatelessWidget {`, '  @override', '  Widget build(BuildContext context) {',
    '    final l10n = AppLocalizations.of(context)!;'];
  for (let c = 0; c < calls; c++) {
    out.push(filler(f, c));
    const k = keyName(keyOf(f, c));
    if (c % 3 === 0) out.push(`    final s${c} = AppLocalizations.of(context)!.${k};`);
    else out.push(`    final s${c} = l10n.${k};`);
  }
  out.push('    return const SizedBox();', '  }', '}', '');
  return out.join('\n');
}

function swiftFile(f) {
  const out = ['import SwiftUI', '', `struct Screen${f}: View {`, '    let name: String', '    var body: some View {',
    '        VStack {'];
  for (let c = 0; c < calls; c++) {
    out.push(filler(f, c));
    const k = keyName(keyOf(f, c));
    if (c % 5 === 4) out.push(`            Text(String(localized: "${k} \\(name)"))`);
    else if (c % 2 === 0) out.push(`            Text(NSLocalizedString("${k}", comment: ""))`);
    else out.push(`            Text("${k}")`);
  }
  out.push('        }', '    }', '}', '');
  return out.join('\n');
}

const write = (rel, text) => {
  const p = join(dir, rel);
  mkdirSync(join(p, '..'), { recursive: true });
  writeFileSync(p, text);
};
const ext = { tsx: 'tsx', dart: 'dart', swift: 'swift' }[kind];
const srcRoot = { tsx: 'src', dart: 'lib', swift: 'App/Sources' }[kind];
const gen = { tsx: tsxFile, dart: dartFile, swift: swiftFile }[kind];
for (let f = 0; f < files; f++) write(`${srcRoot}/feature${f % 50}/part${f % 7}/Screen${f}.${ext}`, gen(f));

const all = Array.from({ length: keys }, (_, n) => keyName(n));
if (kind === 'tsx') {
  write('package.json', JSON.stringify({ name: 'bench', dependencies: { i18next: '*', 'react-i18next': '*' } }));
  for (const lang of ['en', 'de']) {
    const tree = {};
    for (const k of all) {
      const [a, b] = k.split('.');
      (tree[a] ??= {})[b] = `${lang} ${k}`;
    }
    write(`public/locales/${lang}/translation.json`, JSON.stringify(tree, null, 2));
  }
} else if (kind === 'dart') {
  write('pubspec.yaml', 'name: bench\nflutter:\n  generate: true\n');
  write('l10n.yaml', 'arb-dir: lib/l10n\ntemplate-arb-file: app_en.arb\n');
  for (const lang of ['en', 'de']) {
    const arb = { '@@locale': lang };
    for (const k of all) arb[k] = `${lang} ${k}`;
    write(`lib/l10n/app_${lang}.arb`, JSON.stringify(arb, null, 2));
  }
} else {
  for (const lang of ['en', 'de'])
    write(`App/Resources/${lang}.lproj/Localizable.strings`, all.map((k) => `"${k}" = "${lang} ${k}";`).join('\n') + '\n');
}
