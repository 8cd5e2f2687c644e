// Writes a generated localization project for the load benchmarks.
//
//   node bench/gen-project.mjs KIND OUT_DIR [--locales N] [--keys K] [--seed S]
//
// KIND: arb | i18next | android | apple | xcstrings. Defaults: 50 locales × 20,000 keys (the full
// run). A quick setting for trying things out: --locales 5 --keys 2000.
//
// The output only depends on the arguments: every random choice comes from a seeded generator, so
// two runs give byte-identical trees. Non-base locales leave a few keys untranslated, as real
// projects do. The project is written into OUT_DIR.partial and renamed to OUT_DIR at the end, so
// an interrupted run never leaves a tree that looks complete.
import { closeSync, existsSync, mkdirSync, openSync, renameSync, rmSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';

const KINDS = ['arb', 'i18next', 'android', 'apple', 'xcstrings'];

function usage(message) {
  if (message) console.error(`gen-project: ${message}`);
  console.error('usage: node bench/gen-project.mjs KIND OUT_DIR [--locales N] [--keys K] [--seed S]');
  console.error(`KIND: ${KINDS.join(', ')}`);
  process.exit(2);
}

const args = process.argv.slice(2);
const positional = [];
const opts = { locales: 50, keys: 20000, seed: 1 };
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--locales' || a === '--keys' || a === '--seed') {
    const v = Number(args[++i]);
    if (!Number.isInteger(v) || v < 1) usage(`${a} needs a positive whole number`);
    opts[a.slice(2)] = v;
  } else if (a.startsWith('--')) {
    usage(`unknown option ${a}`);
  } else {
    positional.push(a);
  }
}
const [kind, outDir] = positional;
if (!KINDS.includes(kind) || !outDir || positional.length !== 2) usage();

// ---------------------------------------------------------------------------------------------
// Deterministic randomness

function hash32(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

function rng(label) {
  let a = hash32(`${opts.seed}:${kind}:${label}`);
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (list) => list[Math.floor(next() * list.length)];
  next.chance = (p) => next() < p;
  return next;
}

// ---------------------------------------------------------------------------------------------
// Locales and their words

// BCP 47 codes, base locale first. Scripts pick the word pool.
const LOCALES = [
  ['en', 'en'], ['de', 'latin'], ['fr', 'latin'], ['es', 'latin'], ['it', 'latin'], ['pt-BR', 'latin'],
  ['pt', 'latin'], ['nl', 'latin'], ['sv', 'latin'], ['da', 'latin'], ['nb', 'latin'], ['fi', 'latin'],
  ['pl', 'latin'], ['cs', 'latin'], ['sk', 'latin'], ['hu', 'latin'], ['ro', 'latin'], ['hr', 'latin'],
  ['sl', 'latin'], ['tr', 'latin'], ['ru', 'cyrl'], ['uk', 'cyrl'], ['bg', 'cyrl'], ['sr', 'cyrl'],
  ['el', 'grek'], ['he', 'hebr'], ['ar', 'arab'], ['fa', 'arab'], ['hi', 'deva'], ['mr', 'deva'],
  ['bn', 'beng'], ['th', 'thai'], ['ja', 'jpan'], ['ko', 'kore'], ['zh-Hans', 'hans'], ['zh-Hant', 'hant'],
  ['vi', 'latin'], ['id', 'latin'], ['ms', 'latin'], ['ca', 'latin'], ['et', 'latin'], ['lv', 'latin'],
  ['lt', 'latin'], ['is', 'latin'], ['ga', 'latin'], ['cy', 'latin'], ['sw', 'latin'], ['fil', 'latin'],
  ['ka', 'geor'], ['hy', 'armn'], ['kk', 'cyrl'], ['az', 'latin'], ['eu', 'latin'], ['gl', 'latin'],
  ['ta', 'taml'], ['te', 'telu'], ['ur', 'arab'], ['sr-Latn', 'latin'], ['es-419', 'latin'], ['en-GB', 'en'],
];
if (opts.locales > LOCALES.length) usage(`at most ${LOCALES.length} locales`);
const locales = LOCALES.slice(0, opts.locales).map(([code, script]) => ({ code, script }));
const base = locales[0].code;

const WORDS = {
  en: ['account', 'settings', 'save', 'changes', 'your', 'file', 'folder', 'could', 'not', 'be', 'opened', 'try',
    'again', 'later', 'profile', 'message', 'new', 'delete', 'item', 'share', 'with', 'team', 'search', 'results',
    'payment', 'method', 'update', 'available', 'download', 'now', 'privacy', 'policy', 'terms', 'welcome', 'back',
    'notifications', 'are', 'turned', 'off', 'select', 'all', 'photos', 'upload', 'failed', 'network', 'connection'],
  latin: ['Einstellungen', 'Grüße', 'über', 'Änderungen', 'speichern', 'café', 'naïve', 'señal', 'ação', 'você',
    'København', 'żółw', 'přístup', 'doğru', 'şifre', 'ľudia', 'đường', 'façade', 'élève', 'niño', 'Straße',
    'après', 'fenêtre', 'réseau', 'pañuelo', 'configuración', 'não', 'Größe', 'ØK', 'året', 'mäkelä', 'łódź',
    'číslo', 'ügyfél', 'țară', 'sjećanje', 'köszönöm', 'kullanıcı', 'tệp', 'thư', 'mục', 'Nachricht', 'Datei'],
  cyrl: ['настройки', 'файл', 'сохранить', 'отмена', 'ошибка', 'пользователь', 'сообщение', 'ещё', 'объект',
    'папку', 'удалить', 'поиск', 'результаты', 'оплата', 'обновление', 'доступно', 'загрузить', 'сейчас', 'їжак'],
  grek: ['ρυθμίσεις', 'αρχείο', 'αποθήκευση', 'ακύρωση', 'σφάλμα', 'χρήστης', 'μήνυμα', 'φάκελος', 'αναζήτηση'],
  hebr: ['הגדרות', 'קובץ', 'שמור', 'ביטול', 'שגיאה', 'משתמש', 'הודעה', 'תיקייה', 'חיפוש', 'תוצאות'],
  arab: ['الإعدادات', 'ملف', 'حفظ', 'إلغاء', 'خطأ', 'المستخدم', 'رسالة', 'مجلد', 'بحث', 'النتائج', 'تحديث'],
  deva: ['सेटिंग्स', 'फ़ाइल', 'सहेजें', 'रद्द', 'त्रुटि', 'उपयोगकर्ता', 'संदेश', 'फ़ोल्डर', 'खोज'],
  beng: ['সেটিংস', 'ফাইল', 'সংরক্ষণ', 'বাতিল', 'ত্রুটি', 'ব্যবহারকারী', 'বার্তা'],
  thai: ['การตั้งค่า', 'ไฟล์', 'บันทึก', 'ยกเลิก', 'ข้อผิดพลาด', 'ผู้ใช้', 'ข้อความ'],
  jpan: ['設定', 'ファイル', '保存', 'キャンセル', 'エラー', 'ユーザー', 'メッセージ', 'フォルダー', '検索', 'を', 'が', 'しました'],
  kore: ['설정', '파일', '저장', '취소', '오류', '사용자', '메시지', '폴더', '검색', '결과'],
  hans: ['设置', '文件', '保存', '取消', '错误', '用户', '消息', '文件夹', '搜索', '结果', '更新'],
  hant: ['設定', '檔案', '儲存', '取消', '錯誤', '使用者', '訊息', '資料夾', '搜尋', '結果'],
  geor: ['პარამეტრები', 'ფაილი', 'შენახვა', 'გაუქმება', 'შეცდომა', 'მომხმარებელი'],
  armn: ['կարգավորումներ', 'ֆայլ', 'պահպանել', 'չեղարկել', 'սխալ', 'օգտատեր'],
  taml: ['அமைப்புகள்', 'கோப்பு', 'சேமி', 'ரத்துசெய்', 'பிழை', 'பயனர்'],
  telu: ['సెట్టింగ్‌లు', 'ఫైల్', 'సేవ్', 'రద్దు', 'లోపం', 'వినియోగదారు'],
};
const NO_SPACES = new Set(['jpan', 'hans', 'hant', 'thai']);
const EMOJI = ['😀', '🎉', '👋', '📁', '✅', '🚀'];

const CLDR_ORDER = ['zero', 'one', 'two', 'few', 'many', 'other'];
function pluralCategories(code) {
  const cats = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  return CLDR_ORDER.filter((c) => cats.includes(c));
}

// ---------------------------------------------------------------------------------------------
// The key plan, shared by every locale of a project

const SCREENS = ['home', 'settings', 'profile', 'checkout', 'cart', 'search', 'onboarding', 'login', 'signup',
  'notifications', 'billing', 'help', 'editor', 'gallery', 'share', 'dashboard', 'reports', 'inbox', 'calendar',
  'contacts'];
const ELEMENTS = ['title', 'subtitle', 'button', 'label', 'hint', 'error', 'message', 'description', 'placeholder',
  'tooltip', 'header', 'footer', 'emptyState', 'confirm', 'cancel'];
const SECTIONS = ['actions', 'labels', 'messages', 'errors', 'dialogs'];
const PLACEHOLDERS = ['name', 'fileName', 'email', 'teamName', 'date', 'amount'];

function planKeys() {
  const r = rng('plan');
  const keys = [];
  for (let i = 0; i < opts.keys; i++) {
    const roll = r();
    const shape = roll < 0.55 ? 'plain' : roll < 0.75 ? 'placeholder' : roll < 0.87 ? 'plural'
      : roll < 0.9 ? 'select' : roll < 0.95 ? 'long' : 'special';
    const key = {
      index: i,
      screen: r.pick(SCREENS),
      element: r.pick(ELEMENTS),
      section: r.pick(SECTIONS),
      shape,
      placeholders: [],
      described: r.chance(0.7),
      untranslatable: r.chance(0.01),
      words: 2 + r.int(9),
    };
    if (shape === 'placeholder') {
      key.placeholders.push(r.pick(PLACEHOLDERS));
      if (r.chance(0.3)) key.placeholders.push('count');
    }
    keys.push(key);
  }
  return keys;
}

// A message as parts: strings, {ph, type} placeholders and at most one {plural: forms}.
function sentence(r, script, count) {
  const pool = WORDS[script];
  const words = [];
  for (let i = 0; i < count; i++) words.push(r.pick(pool));
  let text = words.join(NO_SPACES.has(script) ? '' : ' ');
  if (!NO_SPACES.has(script) && script !== 'arab' && script !== 'hebr') text = text[0].toUpperCase() + text.slice(1);
  if (r.chance(0.04)) text += ` ${r.pick(EMOJI)}`;
  return text;
}

function message(key, loc) {
  const r = rng(`msg:${loc.code}:${key.index}`);
  const s = (n) => sentence(r, loc.script, n);
  switch (key.shape) {
    case 'placeholder': {
      const parts = [s(Math.max(1, key.words >> 1)), ' '];
      key.placeholders.forEach((p, i) => {
        if (i) parts.push(` ${s(1)} `);
        parts.push({ ph: p, type: p === 'count' ? 'int' : 'string' });
      });
      parts.push(` ${s(Math.max(1, key.words >> 1))}`);
      return parts;
    }
    case 'plural': {
      const forms = {};
      for (const cat of pluralCategories(loc.code)) forms[cat] = [{ ph: 'count', type: 'int' }, ` ${s(key.words)}`];
      return [{ plural: forms }];
    }
    case 'select':
      return [{ select: { male: s(3), female: s(3), other: s(3) } }];
    case 'long':
      return [`${s(15)}. ${s(20)}. ${s(12)}.`];
    case 'special':
      // Quotes, a line break, a tab, an ampersand and a backslash: what each format must escape.
      return [`${s(2)} "${s(2)}" & ${s(1)}\n${s(3)}\t${s(1)} \\ ${s(1)} 'ok'`];
    default:
      return [s(key.words)];
  }
}

// Non-base locales leave about 3% of the keys untranslated.
function translated(key, loc) {
  if (loc.code === base) return true;
  return !rng(`missing:${loc.code}:${key.index}`).chance(0.03);
}

const cap = (w) => w[0].toUpperCase() + w.slice(1);
const snake = (w) => w.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
const describe = (key) => `${cap(key.element.replace(/[A-Z]/g, (c) => ` ${c.toLowerCase()}`))} on the ${key.screen} screen`;

// ---------------------------------------------------------------------------------------------
// Output

const tmpDir = `${outDir}.partial`;
rmSync(tmpDir, { recursive: true, force: true });
let fileCount = 0;
let byteCount = 0;

// Writes a file from an array of string chunks (large files never become one string).
function write(rel, chunks, encoding = 'utf8') {
  const full = join(tmpDir, rel);
  mkdirSync(dirname(full), { recursive: true });
  const fd = openSync(full, 'w');
  let pending = [];
  let size = 0;
  const flush = () => {
    if (!pending.length) return;
    const text = pending.join('');
    const buf = encoding === 'utf16le' ? Buffer.from(text, 'utf16le') : Buffer.from(text, 'utf8');
    writeSync(fd, buf);
    byteCount += buf.length;
    pending = [];
    size = 0;
  };
  if (encoding === 'utf16le') {
    writeSync(fd, Buffer.from([0xff, 0xfe]));
    byteCount += 2;
  }
  for (const c of typeof chunks === 'string' ? [chunks] : chunks) {
    pending.push(c);
    size += c.length;
    if (size > 1 << 20) flush();
  }
  flush();
  closeSync(fd);
  fileCount++;
}

const keys = planKeys();

// --- Flutter ARB -----------------------------------------------------------------------------

function arbLocale(code) {
  return code.replace(/-/g, '_');
}

function arbText(parts) {
  let out = '';
  for (const p of parts) {
    if (typeof p === 'string') out += p.replace(/'/g, '’');
    else if (p.ph) out += `{${p.ph}}`;
    else if (p.plural) {
      const forms = Object.entries(p.plural).map(([cat, f]) => `${cat}{${arbText(f.map((x) => (x.ph === 'count' ? '#' : x)))}}`);
      out += `{count, plural, ${forms.join(' ')}}`;
    } else if (p.select) {
      out += `{gender, select, ${Object.entries(p.select).map(([k, v]) => `${k}{${v}}`).join(' ')}}`;
    }
  }
  return out;
}

function arbKey(key) {
  return `${key.screen}${cap(key.element)}${key.index}`;
}

function genArb() {
  write('pubspec.yaml', [
    'name: quillet_bench_app\ndescription: A generated app for load benchmarks.\npublish_to: none\nversion: 1.0.0+1\n\n',
    'environment:\n  sdk: ">=3.0.0 <4.0.0"\n\ndependencies:\n  flutter:\n    sdk: flutter\n  flutter_localizations:\n',
    '    sdk: flutter\n  intl: any\n\nflutter:\n  uses-material-design: true\n  generate: true\n',
  ]);
  write('l10n.yaml', `arb-dir: lib/l10n\ntemplate-arb-file: app_${arbLocale(base)}.arb\noutput-localization-file: app_localizations.dart\n`);
  write('lib/main.dart', "import 'package:flutter/material.dart';\n\nvoid main() => runApp(const MaterialApp());\n");
  for (const loc of locales) {
    const isBase = loc.code === base;
    const chunks = [`{\n  "@@locale": ${JSON.stringify(arbLocale(loc.code))},\n  "@@last_modified": "2026-01-15T09:30:00.000Z"`];
    for (const key of keys) {
      if (!translated(key, loc)) continue;
      const name = arbKey(key);
      chunks.push(`,\n  ${JSON.stringify(name)}: ${JSON.stringify(arbText(message(key, loc)))}`);
      if (!isBase) continue;
      const meta = {};
      if (key.described) meta.description = describe(key);
      if (key.placeholders.length || key.shape === 'plural' || key.shape === 'select') {
        meta.placeholders = {};
        for (const p of key.placeholders) {
          meta.placeholders[p] = p === 'count' ? { type: 'int', format: 'compact' }
            : p === 'date' ? { type: 'DateTime', format: 'yMMMd' } : { type: 'String', example: 'Ada' };
        }
        if (key.shape === 'plural') meta.placeholders.count = { type: 'num', format: 'compact' };
        if (key.shape === 'select') meta.placeholders.gender = { type: 'String' };
      }
      if (Object.keys(meta).length) {
        const body = JSON.stringify(meta, null, 2).replace(/\n/g, '\n  ');
        chunks.push(`,\n  ${JSON.stringify(`@${name}`)}: ${body}`);
      }
    }
    chunks.push('\n}\n');
    write(`lib/l10n/app_${arbLocale(loc.code)}.arb`, chunks);
  }
}

// --- i18next ---------------------------------------------------------------------------------

const NAMESPACES = ['common', 'auth', 'settings', 'dashboard', 'errors', 'billing'];

function i18nextText(parts) {
  let out = '';
  for (const p of parts) {
    if (typeof p === 'string') out += p;
    else if (p.ph) out += `{{${p.ph}}}`;
    else if (p.select) out += p.select.other;
  }
  return out;
}

function genI18next() {
  write('package.json', `${JSON.stringify({
    name: 'quillet-bench-web', version: '1.0.0', private: true,
    dependencies: { i18next: '^23.7.0', 'react-i18next': '^14.0.0', 'i18next-http-backend': '^2.4.0', react: '^18.2.0' },
  }, null, 2)}\n`);
  write('src/i18n.js', "import i18n from 'i18next';\n\nexport default i18n;\n");
  const nsOf = (key) => NAMESPACES[hash32(`${key.screen}`) % NAMESPACES.length];
  for (const loc of locales) {
    for (const ns of NAMESPACES) {
      const tree = {};
      for (const key of keys) {
        if (nsOf(key) !== ns || !translated(key, loc)) continue;
        const parts = message(key, loc);
        const leafName = `${key.element}${key.index}`;
        const node = ((tree[key.screen] ??= {})[key.section] ??= {});
        if (key.shape === 'plural') {
          for (const [cat, form] of Object.entries(parts[0].plural)) node[`${leafName}_${cat}`] = i18nextText(form);
        } else {
          node[leafName] = i18nextText(parts);
        }
      }
      write(`public/locales/${loc.code}/${ns}.json`, `${JSON.stringify(tree, null, 2)}\n`);
    }
  }
}

// --- Android ---------------------------------------------------------------------------------

const MODULES = [['app', 0.6], ['feature-settings', 0.25], ['core-ui', 0.15]];

function androidFolder(code) {
  if (code === base) return 'values';
  const [lang, second] = code.split('-');
  if (lang.length === 3 || (second && (second.length === 4 || /^\d+$/.test(second)))) {
    return `values-b+${code.replace(/-/g, '+')}`;
  }
  return second ? `values-${lang}-r${second}` : `values-${lang}`;
}

function androidEscape(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/\\/g, '\\\\').replace(/'/g, "\\'")
    .replace(/"/g, '\\"').replace(/\n/g, '\\n').replace(/\t/g, '\\t').replace(/^([@?])/, '\\$1');
}

// Positional arguments (%1$s) in strings; a plural's lone count is the plain %d Android tools write.
function androidText(parts, positional = true) {
  let out = '';
  let n = 0;
  for (const p of parts) {
    if (typeof p === 'string') out += androidEscape(p);
    else if (p.ph) out += `%${positional ? `${++n}$` : ''}${p.type === 'int' ? 'd' : 's'}`;
    else if (p.select) out += androidEscape(p.select.other);
  }
  return out;
}

function genAndroid() {
  write('settings.gradle', `rootProject.name = "QuilletBench"\ninclude ${MODULES.map(([m]) => `':${m}'`).join(', ')}\n`);
  write('build.gradle', "plugins {\n    id 'com.android.application' version '8.2.0' apply false\n}\n");
  const moduleOf = (key) => {
    const x = rng(`module:${key.index}`)();
    let acc = 0;
    for (const [m, share] of MODULES) if (x < (acc += share)) return m;
    return MODULES[0][0];
  };
  for (const [m] of MODULES) {
    write(`${m}/build.gradle`, `plugins {\n    id 'com.android.${m === 'app' ? 'application' : 'library'}'\n}\n\nandroid {\n    namespace 'dev.quillet.bench.${m.replace(/-/g, '.')}'\n    compileSdk 34\n}\n`);
    write(`${m}/src/main/AndroidManifest.xml`, '<?xml version="1.0" encoding="utf-8"?>\n<manifest xmlns:android="http://schemas.android.com/apk/res/android" />\n');
  }
  for (const loc of locales) {
    const isBase = loc.code === base;
    const byModule = Object.fromEntries(MODULES.map(([m]) => [m, []]));
    for (const key of keys) {
      if (!translated(key, loc) || (key.untranslatable && !isBase)) continue;
      const name = `${key.screen}_${snake(key.element)}_${key.index}`;
      const out = byModule[moduleOf(key)];
      const parts = message(key, loc);
      if (isBase && key.described && key.index % 5 === 0) out.push(`    <!-- ${describe(key)} -->\n`);
      if (key.shape === 'plural') {
        out.push(`    <plurals name="${name}">\n`);
        for (const [cat, form] of Object.entries(parts[0].plural)) {
          out.push(`        <item quantity="${cat}">${androidText(form, false)}</item>\n`);
        }
        out.push('    </plurals>\n');
      } else {
        const flag = key.untranslatable ? ' translatable="false"' : '';
        out.push(`    <string name="${name}"${flag}>${androidText(parts)}</string>\n`);
      }
    }
    for (const [m] of MODULES) {
      write(`${m}/src/main/res/${androidFolder(loc.code)}/strings.xml`, [
        '<?xml version="1.0" encoding="utf-8"?>\n<resources xmlns:tools="http://schemas.android.com/tools">\n',
        ...byModule[m], '</resources>\n',
      ]);
    }
  }
}

// --- Apple .strings + .stringsdict -----------------------------------------------------------

function appleEscape(text) {
  return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n').replace(/\t/g, '\\t');
}

function appleText(parts, escape = appleEscape) {
  let out = '';
  let n = 0;
  const many = parts.filter((p) => p.ph).length > 1;
  for (const p of parts) {
    if (typeof p === 'string') out += escape(p);
    else if (p.ph) {
      n++;
      const spec = p.type === 'int' ? 'lld' : '@';
      out += many ? `%${n}$${spec}` : `%${spec}`;
    } else if (p.select) out += escape(p.select.other);
  }
  return out;
}

function xmlEscape(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const appleKey = (key) => `${key.screen}.${key.element}.${key.index}`;

function genApple() {
  write('QuilletBench.xcodeproj/project.pbxproj', '// !$*UTF8*$!\n{\n\tarchiveVersion = 1;\n\tobjectVersion = 56;\n\tobjects = {\n\t};\n}\n');
  write('Sources/App.swift', 'import SwiftUI\n\n@main\nstruct BenchApp: App {\n    var body: some Scene { WindowGroup { Text("Hi") } }\n}\n');
  for (const loc of locales) {
    const isBase = loc.code === base;
    const strings = ['/* \n  Localizable.strings\n  QuilletBench\n*/\n'];
    const dict = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n<dict>\n'];
    let lastScreen = '';
    for (const key of keys) {
      if (!translated(key, loc)) continue;
      const parts = message(key, loc);
      const name = appleKey(key);
      if (key.shape === 'plural') {
        dict.push(`\t<key>${name}</key>\n\t<dict>\n\t\t<key>NSStringLocalizedFormatKey</key>\n\t\t<string>%#@items@</string>\n`,
          '\t\t<key>items</key>\n\t\t<dict>\n\t\t\t<key>NSStringFormatSpecTypeKey</key>\n\t\t\t<string>NSStringPluralRuleType</string>\n',
          '\t\t\t<key>NSStringFormatValueTypeKey</key>\n\t\t\t<string>lld</string>\n');
        for (const [cat, form] of Object.entries(parts[0].plural)) {
          dict.push(`\t\t\t<key>${cat}</key>\n\t\t\t<string>${xmlEscape(appleText(form, (t) => t))}</string>\n`);
        }
        dict.push('\t\t</dict>\n\t</dict>\n');
        continue;
      }
      if (key.screen !== lastScreen && key.index % 50 === 0) {
        strings.push(`\n// MARK: - ${cap(key.screen)}\n`);
        lastScreen = key.screen;
      }
      if (isBase && key.described && key.index % 3 === 0) strings.push(`/* ${describe(key)} */\n`);
      strings.push(`"${name}" = "${appleText(parts)}";\n`);
    }
    dict.push('</dict>\n</plist>\n');
    // The base locale as genstrings writes it: UTF-16 with a byte order mark.
    write(`Resources/${loc.code}.lproj/Localizable.strings`, strings, isBase ? 'utf16le' : 'utf8');
    write(`Resources/${loc.code}.lproj/Localizable.stringsdict`, dict);
  }
}

// --- String Catalog --------------------------------------------------------------------------

// The catalog's own layout: two-space indentation and " : " between a name and its value.
function catalogJson(value, indent) {
  if (typeof value !== 'object') return JSON.stringify(value);
  const inner = `${indent}  `;
  const names = Object.keys(value);
  if (!names.length) return '{\n\n' + indent + '}';
  return `{\n${names.map((n) => `${inner}${JSON.stringify(n)} : ${catalogJson(value[n], inner)}`).join(',\n')}\n${indent}}`;
}

function genXcstrings() {
  write('QuilletBench.xcodeproj/project.pbxproj', '// !$*UTF8*$!\n{\n\tarchiveVersion = 1;\n\tobjectVersion = 60;\n\tobjects = {\n\t};\n}\n');
  const states = ['translated', 'translated', 'translated', 'translated', 'needs_review', 'new'];
  const sorted = [...keys].sort((a, b) => (appleKey(a) < appleKey(b) ? -1 : 1));
  const codes = locales.map((l) => l.code).sort();
  const chunks = ['{\n  "sourceLanguage" : ', JSON.stringify(base), ',\n  "strings" : {'];
  sorted.forEach((key, i) => {
    const entry = {};
    if (key.described) entry.comment = describe(key);
    entry.extractionState = 'manual';
    const localizations = {};
    for (const code of codes) {
      const loc = locales.find((l) => l.code === code);
      if (!translated(key, loc)) continue;
      const state = code === base ? 'translated' : states[rng(`state:${code}:${key.index}`).int(states.length)];
      const parts = message(key, loc);
      if (key.shape === 'plural') {
        const plural = {};
        for (const [cat, form] of Object.entries(parts[0].plural)) {
          plural[cat] = { stringUnit: { state, value: appleText(form, (t) => t) } };
        }
        localizations[code] = { variations: { plural } };
      } else {
        localizations[code] = { stringUnit: { state, value: appleText(parts, (t) => t) } };
      }
    }
    entry.localizations = localizations;
    chunks.push(`${i ? ',' : ''}\n    ${JSON.stringify(appleKey(key))} : ${catalogJson(entry, '    ')}`);
  });
  chunks.push('\n  },\n  "version" : "1.0"\n}\n');
  write('QuilletBench/Localizable.xcstrings', chunks);
}

// ---------------------------------------------------------------------------------------------

const started = Date.now();
({ arb: genArb, i18next: genI18next, android: genAndroid, apple: genApple, xcstrings: genXcstrings })[kind]();
if (existsSync(outDir)) rmSync(outDir, { recursive: true, force: true });
renameSync(tmpDir, outDir);
console.error(`gen-project: ${kind} ${opts.locales} locales × ${opts.keys} keys: ${fileCount} files, ` +
  `${(byteCount / 1e6).toFixed(1)} MB in ${((Date.now() - started) / 1000).toFixed(1)} s`);
