// Combines the benchmark outputs of one run into ratios, prints them and writes them to a Markdown
// file. Usage: node bench/report.mjs RESULTS_DIR OUTPUT_MD
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { cpus } from 'node:os';

const [dir, mdPath] = process.argv.slice(2);
const results = {};
for (const f of readdirSync(dir).filter((n) => n.endsWith('_bench.json'))) {
  const data = JSON.parse(readFileSync(join(dir, f), 'utf8'));
  for (const b of data.benchmarks) results[b.name] = b;
}
// An earlier build's benchmarks from the same run (bench/run.sh with QUILLET_BASELINE_BUILD), if any.
const baseDir = join(dir, 'baseline');
const baseResults = {};
if (existsSync(baseDir))
  for (const f of readdirSync(baseDir).filter((n) => n.endsWith('_bench.json')))
    for (const b of JSON.parse(readFileSync(join(baseDir, f), 'utf8')).benchmarks) baseResults[b.name] = b;
const hasBaseline = Object.keys(baseResults).length > 0;
const ms = (name, from = results) => {
  const b = from[name];
  if (!b) return undefined;
  const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 }[b.time_unit];
  return b.real_time * scale;
};
const mbps = (name) => results[name]?.bytes_per_second / (1 << 20);

const rows = [];
// Format benchmarks are named "<format>/floor", "<format>/parse", "<format>/serialize", …: each
// measure is set beside the floor of reading the same bytes with the underlying parser alone.
const formats = [...new Set(Object.keys(results).filter((n) => n.endsWith('/floor')).map((n) => n.slice(0, -6)))];
for (const format of formats) {
  const floor = ms(`${format}/floor`);
  for (const name of Object.keys(results).filter((n) => n.startsWith(`${format}/`) && !n.endsWith('/floor'))) {
    const label = `${format} ${name.slice(format.length + 1)} (${(results[name].bytes_per_second * ms(name) / 1000 / (1 << 20)).toFixed(0)} MB)`;
    const before = ms(name, baseResults);
    const baseFloor = ms(`${format}/floor`, baseResults);
    rows.push([label, `${ms(name).toFixed(1)} ms (${mbps(name).toFixed(0)} MB/s)`,
      `floor: ${floor.toFixed(1)} ms (${mbps(`${format}/floor`).toFixed(0)} MB/s)`,
      `${(ms(name) / floor).toFixed(1)}× the floor`,
      ...(hasBaseline ? [before && baseFloor ? `${before.toFixed(1)} ms (${(before / baseFloor).toFixed(1)}× its floor)` : '–'] : [])]);
  }
}

const formatjsFile = join(dir, 'icu_formatjs.txt');
const icuBench = Object.values(results).find((b) => /icu/i.test(b.name) && b.items_per_second);
if (existsSync(formatjsFile) && icuBench) {
  const m = /icu_parse_msgs_per_sec\s+([\d.e+]+)/.exec(readFileSync(formatjsFile, 'utf8'));
  if (m) {
    const peer = Number(m[1]);
    const ours = icuBench.items_per_second;
    rows.push(['ICU message parsing', `${(ours / 1e6).toFixed(2)} M msgs/s`,
      `formatjs (Node): ${(peer / 1e6).toFixed(2)} M msgs/s`, `${(ours / peer).toFixed(1)}× formatjs`]);
  }
}

const table = hasBaseline
  ? ['| measure | Quillet | peer | ratio | before (earlier build, same run) |', '|---|---|---|---|---|',
    ...rows.map((r) => `| ${[...r, ...Array(5 - r.length).fill('')].join(' | ')} |`)]
  : ['| measure | Quillet | peer | ratio |', '|---|---|---|---|', ...rows.map((r) => `| ${r.join(' | ')} |`)];

// Project loading (bench/load.sh): one object per generated project.
const LOAD_NAMES = { arb: 'ARB', i18next: 'i18next', android: 'Android', apple: '.strings + .stringsdict', xcstrings: 'String Catalog' };
const loadFile = join(dir, 'load.jsonl');
const loads = existsSync(loadFile)
  ? readFileSync(loadFile, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l))
  : [];
const mb = (bytes) => `${(bytes / 1e6).toFixed(bytes < 1e7 ? 1 : 0)} MB`;
const loadRows = loads.map((l) => {
  const label = `Load ${LOAD_NAMES[l.kind] ?? l.kind} (${l.locales} locales × ${l.keys.toLocaleString('en-US')} keys)`;
  const disk = l.project?.bytes ?? 0;
  const floor = `floor: ${l.floorMs} ms, ${mb(l.floorRssKb * 1024)} peak`;
  if (l.checkStatus > 1) return [label, `check failed (exit ${l.checkStatus}): ${l.checkError}`, floor, '', `${mb(disk)} on disk`];
  const rss = l.checkRssKb * 1024;
  const node = l.nodeMs > 0 && !l.nodeStatus
    ? `${l.nodeMs} ms, ${mb(l.nodeRssKb * 1024)} peak (${l.nodeMs >= l.checkMs
      ? `Quillet ${(l.nodeMs / l.checkMs).toFixed(1)}× faster`
      : `Node ${(l.checkMs / l.nodeMs).toFixed(1)}× faster`})`
    : '–';
  const before = l.baselineMs > 0
    ? `${l.baselineMs} ms (${(l.baselineMs / l.floorMs).toFixed(1)}× the floor), ${mb(l.baselineRssKb * 1024)} peak (${(l.baselineRssKb * 1024 / disk).toFixed(1)}×)`
    : '–';
  return [label, `check: ${l.checkMs} ms`, floor, `${(l.checkMs / l.floorMs).toFixed(1)}× the floor`,
    `peak RSS ${mb(rss)} vs ${mb(disk)} on disk (${(rss / disk).toFixed(1)}×)`, node, before];
});
const loadTable = loadRows.length
  ? ['| project | Quillet | floor | ratio | memory | Node `JSON.parse` of the JSON files | before (earlier binary, same run) |',
    '|---|---|---|---|---|---|---|', ...loadRows.map((r) => `| ${r.join(' | ')} |`)]
  : [];
const loadSection = loadRows.length
  ? ['', '## Project loading', '',
    '`quillet check FOLDER --json` on projects written by `bench/gen-project.mjs` (plurals, placeholders, non-ASCII',
    'text and escapes; non-base locales leave about 3% of the keys untranslated). The floor (`bench/load_floor`) reads',
    'the same locale files in one thread and hands them to the underlying parser alone (simdjson, libxml2; for',
    '.strings UTF-8/UTF-16 validation). Each is one process: best wall time of three runs, peak RSS of that run;',
    '"on disk" is the bytes of the locale files. The String Catalog holds every locale in one file, so it gets a',
    'quarter of the keys. The Node peer (`bench/json_parse_peer.mjs`) reads every JSON locale file and `JSON.parse`s',
    'it, the least a JavaScript editor must do, timed as a whole process in the same loop. "Before" is an earlier',
    '`quillet` binary (`QUILLET_BASELINE_BIN`) timed in the same loop. Goals: loading within 3× of the floor; peak',
    'memory within 3× of the bytes on disk; at least 5× faster than the Node peer for every JSON format.',
    '', ...loadTable]
  : [];
// One-cell save (bench/save.sh): one object per project and size class.
const saveFile = join(dir, 'save.jsonl');
const saves = existsSync(saveFile)
  ? readFileSync(saveFile, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l))
  : [];
const f1 = (x) => x.toFixed(1);
const saveRows = saves.map((s) => {
  const label = `Save one cell, ${LOAD_NAMES[s.kind] ?? s.kind}`;
  if (!s.result) return [label, 'failed', '', '', '', '', '', ''];
  const r = s.result;
  return [label, `${mb(r.bytes)} (${r.file})`, `${f1(r.planMs)} ms`, `${f1(r.serializeMs)} ms`, `${f1(r.verifyMs)} ms`,
    `${f1(r.commitMs)} ms`, `${f1(r.totalMs)} ms vs floor ${f1(r.floorMs)} ms`, `${(r.totalMs / r.floorMs).toFixed(1)}× the floor`];
});
const saveTable = saveRows.length
  ? ['| save | file | plan | serialize | verify | commit | total | ratio |', '|---|---|---|---|---|---|---|---|',
    ...saveRows.map((r) => `| ${r.join(' | ')} |`)]
  : [];
// The same edit made through the editing session (bench/session_save).
const sessionRows = saves.filter((s) => s.session).map((s) => {
  const r = s.session;
  return [`Save one cell through the session, ${LOAD_NAMES[s.kind] ?? s.kind}`, `${mb(r.bytes)} (${r.file})`,
    `${f1(r.sessionMs)} ms vs floor ${f1(r.floorMs)} ms`, `${(r.sessionMs / r.floorMs).toFixed(1)}× the floor`];
});
const sessionTable = sessionRows.length
  ? ['', '### Through the editing session', '',
    '`bench/session_save`: the edit arrives as a bridge request; the 500 ms debounce elapses on a clock moved by hand',
    'and is not timed; the time runs from the timer firing to the outcome applied (copy of the catalog, plan of the',
    'touched files only, serialize, read back, lock, compare with disk, stage, flush, rename). Best of five, beside',
    'the same floor. Goal: within 5× the floor.', '',
    '| save | file | session | ratio |', '|---|---|---|---|', ...sessionRows.map((r) => `| ${r.join(' | ')} |`)]
  : [];
const saveSection = saveRows.length
  ? ['', '## One-cell save', '',
    '`bench/save_timing` on generated two-locale projects: one value of the base locale changes, then the locale is',
    'saved through the real pipeline (plan = the whole save set, which serializes every file of the locale and reads',
    'it back; serialize and verify are shown alone for the edited file; commit = lock, compare with disk, stage,',
    'flush, rename, unlock). Best of five. The floor writes the same bytes to a new file beside the target, flushes it',
    'and renames it over the target. Goal: a one-cell save of a 1 MB file within 5× the floor.',
    '', ...saveTable, ...sessionTable]
  : [];
// Usage scan (bench/scan.sh): one object per generated source tree.
const scanFile = join(dir, 'scan.jsonl');
const scans = existsSync(scanFile)
  ? readFileSync(scanFile, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l))
  : [];
const scanLabel = { tsx: 'TSX (react-i18next)', dart: 'Dart (Flutter)', swift: 'Swift (SwiftUI)' };
const scanRow = (label, s, peerMs, floor) => {
  const p = s.inProcess;
  const grown = p ? Math.max(0, p.rssAfterColdKb - p.rssBeforeKb) * 1024 : 0;
  return [
    label,
    `${s.scanMs} ms`,
    peerMs ? `${peerMs} ms` : '–',
    peerMs ? `${(peerMs / s.scanMs).toFixed(1)}×` : '–',
    p ? `${p.coldMs.toFixed(0)} ms` : '–',
    p && peerMs ? `${(peerMs / p.coldMs).toFixed(1)}×` : '–',
    p ? `${p.warmMs.toFixed(1)} ms` : '–',
    p ? `${(p.coldMs / p.warmMs).toFixed(1)}×` : '–',
    p && floor ? `${floor.ms.toFixed(1)} ms (warm ${(p.warmMs / floor.ms).toFixed(1)}×)` : '–',
    p ? `${mb(grown)} (${(grown / p.bytes).toFixed(1)}× the bytes); process ${mb(s.scanRssKb * 1024)}` : '–',
  ];
};
// With an earlier build measured in the same run (QUILLET_BASELINE_BIN), its row follows each tree's.
const scanRows = scans.flatMap((s) => {
  const label = `${scanLabel[s.kind] ?? s.kind}, ${s.files} files, ${mb(s.inProcess.bytes)}`;
  const rows = [scanRow(label, s, s.peerMs, s.walkFloor)];
  if (s.before) rows.push(scanRow(`${label}, before`, s.before, s.peerMs, s.walkFloor));
  return rows;
});
const scanTable = scanRows.length
  ? ['| tree | quillet scan (process) | i18next-parser (process) | ratio | cold scan | i18next-parser / cold | warm scan | cold / warm | walk floor | peak memory of the scan |',
    '|---|---|---|---|---|---|---|---|---|---|', ...scanRows.map((r) => `| ${r.join(' | ')} |`)]
  : [];
const scanSection = scanRows.length
  ? ['', '## Usage scan', '',
    '`bench/scan.sh` on trees written by `bench/gen-sources.mjs`: 2,000 source files of about 4 KB, 25 key references',
    'each (50,000 in all), in 350 folders, beside a locale folder of 10,000 keys. "quillet scan" and "i18next-parser"',
    'are whole processes (`quillet scan DIR --json`, which also loads the project; `bench/i18next_parser.mjs`, which',
    'runs i18next-parser 9.4\'s lexers over the same files in Node), best wall time of three runs; "ratio" compares the',
    'two processes, so it includes loading the 10,000-key catalog on our side and starting Node on theirs. Cold and warm',
    'are `bench/scan_timing` inside one process after the project is loaded: the best of five scans with an empty',
    'cache, then the best of five scans answered by the size-and-time cache (walk, a stat per file, matching). Peak',
    'memory of the scan is the growth of the peak resident set over the first cold scan, against the bytes of source',
    'read. "Walk floor" is `bench/walk_floor`: the same tree listed folder by folder and every file lstat-ed on one',
    'thread with nothing else, the least any size-and-time check costs (best of five). Rows marked "before" are an',
    'earlier build (`QUILLET_BASELINE_BIN`) measured in the same run. Goals: cold at least 10× faster than',
    'i18next-parser; warm at least 20× faster than cold; peak memory under 2× the bytes scanned.',
    '', ...scanTable]
  : [];
// Catalog check beside pofilter (bench/check.sh).
const checkFile = join(dir, 'check.json');
const ck = existsSync(checkFile) ? JSON.parse(readFileSync(checkFile, 'utf8')) : null;
const cms = (v) => `${Math.round(v).toLocaleString("en-US")} ms`;
const pct = (part, whole) => `${((100 * part) / whole).toFixed(1)} % of a full pass`;
const checkTable = ck
  ? ['| measure | Quillet (processor / wall) | peer (processor / wall) | ratio |', '|---|---|---|---|',
    `| full check, ${ck.quillet.cells.toLocaleString('en-US')} cells, ${ck.quillet.issues.toLocaleString('en-US')} issues | ` +
      `${cms(ck.quillet.fullCpuMs)} / ${cms(ck.quillet.fullMs)} | ` +
      (ck.pofilterCpuMs != null
        ? `pofilter, ${ck.poUnits.toLocaleString('en-US')} units: ${cms(ck.pofilterCpuMs)} / ${cms(ck.pofilterMs)} | ` +
          `${(ck.pofilterCpuMs / ck.quillet.fullCpuMs).toFixed(1)}× faster (wall ${(ck.pofilterMs / ck.quillet.fullMs).toFixed(1)}×) |`
        : 'pofilter not installed | |'),
    `| recheck after one edited translation | ${cms(ck.quillet.recheckCpuMs)} / ${cms(ck.quillet.recheckMs)} | full pass | ` +
      `${pct(ck.quillet.recheckCpuMs, ck.quillet.fullCpuMs)} |`,
    `| recheck after one edited base text | ${cms(ck.quillet.recheckBaseCpuMs)} / ${cms(ck.quillet.recheckBaseMs)} | full pass | ` +
      `${pct(ck.quillet.recheckBaseCpuMs, ck.quillet.fullCpuMs)} |`]
  : [];
const checkSection = ck
  ? ['', '## Catalog check', '',
    '`bench/check.sh` on a generated ARB project of ' + `${ck.quillet.locales} locales × ${ck.quillet.keys.toLocaleString('en-US')} keys ` +
      '(placeholders, plurals, selects, a few untranslated keys). `bench/check_timing`: the full catalog check, best of',
    'three, and the recheck after one edited cell (a translation, then the base text), best of five; after each, one',
    `full pass must give the same list (${ck.quillet.recheckEqualsFull ? 'it did' : 'IT DID NOT'}). translate-toolkit's \`pofilter\` runs its comparable checks (printf,`,
    'variables, doublespacing, endpunc, startwhitespace, endwhitespace, untranslated) over the same translations,',
    'written as one PO file per locale by `bench/arb-to-po.mjs`. Processor time (user + system) is the measure, as',
    'other builds share the machine; wall time beside it. Goals: at least 20× pofilter; a recheck within 5 % of a full pass.',
    '', ...checkTable]
  : [];
// Source stamps (bench/check.sh, bench/stamps_timing).
const stampsFile = join(dir, 'stamps.json');
const sp = existsSync(stampsFile) ? JSON.parse(readFileSync(stampsFile, 'utf8')) : null;
const stampsTable = sp
  ? ['| measure | Quillet (processor / wall) | peer (processor / wall) | ratio |', '|---|---|---|---|',
    `| verdicts of ${sp.cells.toLocaleString('en-US')} stamped cells | ${cms(sp.verdictsCpuMs)} / ${cms(sp.verdictsMs)} | ` +
      `full check: ${cms(sp.checkCpuMs)} / ${cms(sp.checkMs)} | ${((100 * sp.verdictsCpuMs) / sp.checkCpuMs).toFixed(1)} % of the check |`,
    `| stamps file written and read back (${mb(sp.bytes)}) | ${cms(sp.writeCpuMs + sp.readCpuMs)} / ${cms(sp.writeMs + sp.readMs)} | ` +
      `simdjson: ${cms(sp.simdjsonCpuMs)} / ${cms(sp.simdjsonMs)} | ${((sp.writeCpuMs + sp.readCpuMs) / sp.simdjsonCpuMs).toFixed(1)}× simdjson |`]
  : [];
const stampsSection = sp
  ? ['', '## Source stamps', '',
    '`bench/check.sh` on the same generated project with every cell stamped (`planStampAll`).',
    '`bench/stamps_timing`: the verdicts of every cell (`stampIssues`) beside the full catalog check, and the stamps',
    `file written (\`serializeStamps\`) and read back (\`parseStamps\`${sp.readBack ? '' : ', WHICH FAILED'}) beside simdjson's DOM parsing the`,
    'same bytes; best of three, processor time with wall time beside it. Goals: verdicts add at most 30 % to the',
    'full check; writing and reading back within 3× of simdjson.',
    '', ...stampsTable]
  : [];
// Start-up and memory of the real application (bench/startup.mjs).
const startupFile = join(dir, 'startup.json');
const st = existsSync(startupFile) ? JSON.parse(readFileSync(startupFile, 'utf8')) : null;
const ratio = (ms) => (st.floorMs ? ` (${(ms / st.floorMs).toFixed(1)}× the floor)` : '');
const startupTable = st
  ? ['| measure | Quillet | floor | goal |', '|---|---|---|---|',
    `| cold start to the first paint of the page | ${st.firstPaintMs} ms${ratio(st.firstPaintMs)} | ${st.floorMs ?? '–'} ms | under 1000 ms |`,
    `| cold start to the ready welcome screen (its button faded in) | ${st.welcomeMs} ms${ratio(st.welcomeMs)} | | |`,
    `| cold start to an opened fixture project (flutter-arb) | ${st.projectMs} ms${ratio(st.projectMs)} | | |`,
    `| memory, one window | ${mb(st.oneWindow.kb * 1024)} PSS in ${st.oneWindow.processes} processes | | |`,
    `| memory, two windows | ${mb(st.twoWindows.kb * 1024)} PSS in ${st.twoWindows.processes} processes | | |`,
    ...(st.bundleBytes ? [`| interface bundle (minified JS + CSS) | ${(st.bundleBytes / 1024).toFixed(0)} KB | | under 500 KB |`] : [])]
  : [];
const startupSection = st
  ? ['', '## Start-up and memory', '',
    '`bench/startup.mjs` under Xvfb (software rendering, no GPU): the Release binary started with a fresh data folder,',
    'timed from the process start until the screen itself shows the state (a probe rectangle read with ImageMagick',
    'every few milliseconds): the page\'s light background replacing the window\'s dark one (first paint), the',
    '"Open Folder" button after its staggered entrance, and the format chip of an opened fixture project. The floor',
    '(`bench/webkit_floor`) is the smallest WebKitGTK program: one window, one web view, an inline page with one',
    'block. Best of three cold starts each. Memory is the proportional set size summed over the application and',
    'every WebKit process it started, one second after the page was ready (two windows: opened through',
    'WebKitWebDriver).',
    '', ...startupTable]
  : [];
// The editor on the generated project (bench/editor.mjs).
const editorFile = join(dir, 'editor.json');
const ed = existsSync(editorFile) ? JSON.parse(readFileSync(editorFile, 'utf8')) : null;
const verdict = (ratio, goal) => `${ratio.toFixed(2)}× — goal ${goal}× ${ratio <= goal ? 'met' : 'NOT met'}`;
const editorRows = [];
if (ed?.coldStart) {
  const cs = ed.coldStart;
  const floor = cs.checkMs + (cs.windowMs ?? 0);
  editorRows.push(['cold start with the folder argument to the first editable cell on screen', `${cs.appMs} ms`,
    `\`quillet check\` ${cs.checkMs} ms + bare WebKitGTK window ${cs.windowMs ?? '–'} ms = ${floor} ms`, verdict(cs.appMs / floor, 1.3)]);
}
if (ed?.keystroke) {
  const k = ed.keystroke;
  editorRows.push([`keystroke to the character painted in the cell (median of ${k.samples}; 95th percentile${k.missed ? `; ${k.missed} keystrokes never painted within 3 s` : ''})`,
    `${k.cellMedianMs} ms (${k.cellP95Ms} ms)`, `plain text box in the same page: ${k.plainMedianMs} ms (${k.plainP95Ms} ms)`,
    verdict(k.cellMedianMs / k.plainMedianMs, 2)]);
}
if (ed?.scroll) {
  const sc = ed.scroll;
  editorRows.push([`scrolling the key tree top to bottom (${sc.heightPx.toLocaleString('en-US')} px, ${sc.stepPx} px a frame, ${sc.frames} frames, ${sc.blankFrames} with rows missing from the viewport): 95th-percentile frame interval`,
    `${sc.scrollP95Ms} ms (median ${sc.scrollMedianMs} ms)`, `idle page: ${sc.idleP95Ms} ms (median ${sc.idleMedianMs} ms)`,
    verdict(sc.scrollP95Ms / sc.idleP95Ms, 1.5)]);
}
if (ed?.search) {
  const q = ed.search;
  editorRows.push([`typing "${q.query}" (${q.visibleCount.toLocaleString('en-US')} of ${q.total.toLocaleString('en-US')} keys, ${(100 * q.visibleCount / q.total).toFixed(1)} %) until the filtered tree is drawn, from the last keystroke (from the first)`,
    `${q.fromLastKeyMs} ms (${q.fromFirstKeyMs} ms)`, `the session computing the filter: ${q.sessionMs} ms`, verdict(q.fromLastKeyMs / q.sessionMs, 2)]);
}
if (ed?.memory) {
  const m = ed.memory;
  const grown = (m.afterKb - m.beforeKb) / 1024;
  editorRows.push(['web process memory when the project opens (PSS before → after)', `${(m.beforeKb / 1024).toFixed(0)} MB → ${(m.afterKb / 1024).toFixed(0)} MB: +${grown.toFixed(1)} MB`,
    m.afterAllKb ? `after the measures above: ${(m.afterAllKb / 1024).toFixed(0)} MB` : '', `goal under 50 MB ${grown < 50 ? 'met' : 'NOT met'}`]);
}
const editorSection = editorRows.length
  ? ['', '## Editor', '',
    '`bench/editor.mjs` under Xvfb (software rendering) on the generated ARB project of 50 locales × 20,000 keys. Cold',
    'start: the Release binary started with the folder argument and a fresh data folder, timed until the screen shows',
    'the base row of the first key (its status rail, read off the screen), beside `quillet check FOLDER --json` plus the',
    `bare WebKitGTK window's first paint; best of ${ed.coldStart?.runs?.app?.length ?? 0}, alternated. The rest drives one application through`,
    'WebKitWebDriver: keystrokes are sent one at a time and timed inside the page from the keydown to the first frame',
    'painted after the input event, into a translation cell and into a plain text box the bench adds to the same page',
    '(alternating halves); the tree is scrolled by a fixed step every frame, and its animation-frame intervals set',
    'beside the same page left idle; the query is typed into the search field and timed until the filter bar shows the',
    'new count, against the `filterMs` the session reports for the same filter asked directly with its cache emptied',
    '(median of three); memory is the proportional set size of the web process on the welcome screen and three seconds',
    `after the project opened from the recent list. Machine load (1, 5, 15 minutes) at the start: ${ed.load?.split(' ').slice(0, 3).join(', ') ?? 'unknown'}.`,
    '', '| measure | Quillet | peer / floor | ratio |', '|---|---|---|---|', ...editorRows.map((r) => `| ${r.join(' | ')} |`)]
  : [];
// Start of a headless command (bench/cli_start.sh).
const cliFile = join(dir, 'cli-start.json');
const cli = existsSync(cliFile) ? JSON.parse(readFileSync(cliFile, 'utf8')) : null;
const msOf = (us) => `${(us / 1000).toFixed(1)} ms`;
const cliSection = cli
  ? ['', '## Headless start', '',
    '`bench/cli_start.sh`: `quillet check EMPTY_FOLDER --json` beside `bench/engine_floor`, a program that links the',
    'same engine libraries and exits; alternated in one loop, best wall time of 20 runs each. "before" is an earlier',
    'binary (`QUILLET_BASELINE_BIN`) in the same loop. Goal: within 2× of the floor.',
    '', '| measure | Quillet | floor | ratio |', '|---|---|---|---|',
    `| \`quillet check\` on an empty folder (${cli.libraries} shared libraries loaded) | ${msOf(cli.checkUs)} | ${msOf(cli.floorUs)} | ${(cli.checkUs / cli.floorUs).toFixed(1)}× the floor |`,
    ...(cli.baselineUs ? [`| the same, before (${cli.baselineLibraries} shared libraries) | ${msOf(cli.baselineUs)} | ${msOf(cli.floorUs)} | ${(cli.baselineUs / cli.floorUs).toFixed(1)}× the floor |`] : [])]
  : [];
const md = [
  '# Benchmarks',
  '',
  'Produced by `./dev bench` (Release build, clang), every peer measured in the same run on the same inputs.',
  'Format rows: a generated file of about 20 MB; the floor is the underlying parser alone reading the same bytes',
  '(simdjson for JSON formats, libxml2 for XML formats; for .strings a plain byte scan of statement ends).',
  'Times are steady-state averages over repeated runs. Goals: ARB parse and serialize within 3× of the floor;',
  'ICU message parsing at least 10× formatjs.',
  `Machine: ${cpus().length} × ${cpus()[0]?.model ?? 'unknown CPU'}; ${new Date().toISOString().slice(0, 10)}.`,
  '',
  ...table,
  ...cliSection,
  ...loadSection,
  ...checkSection,
  ...stampsSection,
  ...saveSection,
  ...scanSection,
  ...startupSection,
  ...editorSection,
  '',
].join('\n');
console.log(table.join('\n'));
if (loadTable.length) console.log(`\n${loadTable.join('\n')}`);
if (checkTable.length) console.log(`\n${checkSection.join('\n')}`);
if (saveTable.length) console.log(`\n${saveTable.join('\n')}`);
if (scanTable.length) console.log(`\n${scanTable.join('\n')}`);
if (startupTable.length) console.log(`\n${startupTable.join('\n')}`);
if (editorSection.length) console.log(`\n${editorSection.join('\n')}`);
writeFileSync(mdPath, md);
