// The editor on a large generated project under Xvfb, each figure beside its peer or floor measured
// in the same run:
//   cold start with the folder argument until the first editable cell is on screen, beside
//     `quillet check` loading the same project plus a bare WebKitGTK window's first paint;
//   keystroke to the character painted in a cell (median of 100), beside the same keystrokes into
//     a plain text box the bench puts into the same page;
//   scrolling the key tree from top to bottom: 95th-percentile frame interval beside an idle page's;
//   typing a query that matches about 1 % of the keys until the filtered tree is drawn, beside the
//     session's own time for that filter (the `filterMs` of its answer, asked directly);
//   the web process's proportional set size before and after the project opens.
// Writes editor.json into the results folder.
//   node bench/editor.mjs RESULTS_DIR PROJECT_DIR   (QUILLET_BIN, QUILLET_WEBKIT_FLOOR)
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App, startStack, newDataDir, quilletBinary, sleep, waitFor } from '../e2e/lib/webdriver.mjs';
import { isAccentBlue, paintedScript, pssKb, timeToScreen, webProcesses } from './app_probe.mjs';

const [out, projectArg] = process.argv.slice(2);
if (!out || !projectArg) throw new Error('usage: node bench/editor.mjs RESULTS_DIR PROJECT_DIR');
const project = resolve(projectArg);
const QUERY = process.env.QUILLET_BENCH_QUERY ?? 'n10';
const KEYSTROKES = 100;
const SCROLL_STEP = 600; // pixels per frame: about one viewport of the tree
const COLD_RUNS = Number(process.env.QUILLET_BENCH_COLD_RUNS ?? 3);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : 0;
};
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : 0;
};
const round = (x, d = 1) => Number(x.toFixed(d));
const progress = (what) => console.error(`[bench] editor: ${what}`);
// An element found through WebDriver, as a script argument.
const ref = (id) => ({ 'element-6066-11e4-a52e-4f735466cecf': id });

// The base row's status rail (mint) in the detail panel: drawn with the first editable cell.
const isMint = ([r, g, b]) => r < 90 && g > 130 && g < 190 && b > 110 && b < 170 && g - r > 70;

function checkMs() {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(quilletBinary(), ['check', project, '--json'], { stdio: ['ignore', 'ignore', 'ignore'] });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status === null || r.status > 1) throw new Error(`quillet check failed (${r.status ?? r.signal})`);
  return ms;
}

// The app's recent list holds the project, so the page can open it like a user from the welcome screen.
function dataDirWithRecent() {
  const dir = newDataDir();
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'app-store.json'), JSON.stringify({
    recentProjects: [{ folderPath: project, openedAt: Date.now(), localeCount: 0, keyCount: 0 }],
  }));
  return dir;
}

// Resolves when the detail panel shows an editable cell and a frame has been painted after it.
const cellPaintedScript = `const done = arguments[arguments.length - 1];
  const tick = () => document.querySelector('textarea[aria-label*=" — "]')
    ? requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0))
    : setTimeout(tick, 10);
  tick();`;

// Keystroke to paint inside the page: the keydown's time, then the first frame after its input
// event has been painted (a task queued from that frame's animation callback runs after the paint).
// Listened for on the document, by the box's accessible name, so that a redrawn box still counts.
const instrumentScript = `const samples = {};
  let t0 = 0;
  document.addEventListener('keydown', () => { t0 = performance.now(); }, true);
  document.addEventListener('input', (e) => {
    const name = e.target && e.target.getAttribute && e.target.getAttribute('aria-label');
    if (!name) return;
    const start = t0;
    requestAnimationFrame(() => setTimeout(() => (samples[name] = samples[name] || []).push(performance.now() - start), 0));
  }, true);
  window.__benchKeys = samples;
  return true;`;

const countOf = (app, name) => app.execute('return (window.__benchKeys[arguments[0]] || []).length;', [name]);

// Keystrokes sent to the focused element one at a time, each awaited until its frame was painted.
async function typeKeystrokes(app, name, n) {
  const before = await countOf(app, name);
  let missed = 0;
  for (let i = 0; i < n; i++) {
    const want = before + i + 1 - missed;
    await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }] }] });
    const ok = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const name = arguments[0], want = arguments[1], until = performance.now() + 3000;
      const tick = () => ((window.__benchKeys[name] || []).length >= want ? done(true) : performance.now() > until ? done(false) : setTimeout(tick, 2));
      tick();`, [name, want]);
    if (!ok) missed++;
  }
  const samples = await app.execute('return window.__benchKeys[arguments[0]] || [];', [name]);
  return { samples: samples.slice(before), missed };
}

async function keystrokes(app) {
  // A translation cell of the active key (the second text box: the base comes first).
  const cell = await waitFor('a translation cell', async () => {
    const all = await app.findAllXPath('//main[@aria-label="Translations"]//textarea[contains(@aria-label, " — ")]');
    return all[1];
  }, { timeout: 30000 });
  const label = await app.cmd('GET', `/element/${cell}/attribute/aria-label`);
  await app.execute(`const t = document.createElement('textarea');
    t.setAttribute('aria-label', 'Plain text box');
    t.style.cssText = 'position:fixed;right:24px;bottom:48px;width:240px;height:40px;z-index:50';
    document.body.appendChild(t);`);
  await app.execute(instrumentScript);
  const cellSamples = [];
  const plainSamples = [];
  let missed = 0;
  // Alternated halves, so both boxes meet the same background work.
  for (let round = 0; round < 2; round++) {
    await app.clickEl(await app.byName(label, 'textarea'));
    const c = await typeKeystrokes(app, label, KEYSTROKES / 2);
    cellSamples.push(...c.samples);
    await app.clickEl(await app.byName('Plain text box', 'textarea'));
    const p = await typeKeystrokes(app, 'Plain text box', KEYSTROKES / 2);
    plainSamples.push(...p.samples);
    missed += c.missed + p.missed;
  }
  // The cell's old value back on disk (Escape reverts and writes once).
  await app.clickEl(await app.byName(label, 'textarea'));
  await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
  await app.execute("document.querySelector('textarea[aria-label=\"Plain text box\"]').remove();");
  return {
    cell: label,
    cellMedianMs: round(median(cellSamples), 2),
    cellP95Ms: round(percentile(cellSamples, 95), 2),
    plainMedianMs: round(median(plainSamples), 2),
    plainP95Ms: round(percentile(plainSamples, 95), 2),
    samples: cellSamples.length,
    plainSamples: plainSamples.length,
    missed,
  };
}

// The tree scrolled by a fixed step per frame from top to bottom, every frame's time recorded, and
// the frames whose viewport was not covered by drawn rows counted; then the same page left idle
// for as many frames.
const scrollScript = `const done = arguments[arguments.length - 1];
  const step = arguments[0];
  const tree = document.querySelector('[role="tree"][aria-label="Project keys"]');
  tree.scrollTop = 0;
  const times = [];
  let blank = 0;
  // From the rows' own offsets (inline styles), so that the check forces no layout.
  const covered = () => {
    const rows = tree.querySelectorAll('[role="treeitem"], button[aria-expanded]');
    if (rows.length === 0) return false;
    const top = (r) => parseFloat(r.style.top);
    const last = rows[rows.length - 1];
    return top(rows[0]) <= tree.scrollTop && top(last) + parseFloat(last.style.height) >= tree.scrollTop + tree.clientHeight;
  };
  const frame = (t) => {
    times.push(t);
    if (!covered()) blank++;
    if (tree.scrollTop + tree.clientHeight >= tree.scrollHeight - 1) {
      const n = times.length;
      const idle = [];
      const idleFrame = (u) => {
        idle.push(u);
        if (idle.length <= n) requestAnimationFrame(idleFrame);
        else done({ times, idle, blank, height: tree.scrollHeight });
      };
      requestAnimationFrame(idleFrame);
      return;
    }
    tree.scrollTop += step;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

const intervals = (ts) => ts.slice(1).map((t, i) => t - ts[i]);

async function scrolling(app) {
  const r = await app.executeAsync(scrollScript, [SCROLL_STEP]);
  const scroll = intervals(r.times);
  const idle = intervals(r.idle);
  return {
    frames: r.times.length,
    heightPx: r.height,
    stepPx: SCROLL_STEP,
    blankFrames: r.blank,
    scrollP95Ms: round(percentile(scroll, 95), 2),
    scrollMedianMs: round(median(scroll), 2),
    idleP95Ms: round(percentile(idle, 95), 2),
    idleMedianMs: round(median(idle), 2),
  };
}

// Requests that fill the session's small cache of row lists with other filters, so that the next
// request for the measured query computes it again.
async function evictRows(app) {
  for (let i = 0; i < 5; i++)
    await app.bridge('view.rows', { filters: { query: `zz-evict-${i}-${Date.now()}` }, start: 0, count: 1 });
}

// Typing the query into the search field until the tree shows its rows ("Showing n of total keys"
// in the filter bar, painted); measured from the last keystroke and from the first.
const searchWatchScript = `const el = arguments[0], want = arguments[1];
  const s = { keys: [], drawn: 0 };
  el.addEventListener('keydown', () => s.keys.push(performance.now()), true);
  const bar = () => document.querySelector('[aria-label="Active filters"]');
  const tick = () => {
    const b = bar();
    if (b && b.textContent.includes(want)) {
      setTimeout(() => { s.drawn = performance.now(); }, 0);
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__benchSearch = s;
  return true;`;

async function search(app) {
  const runs = [];
  const search = await app.byName('Search keys', 'input');
  for (let i = 0; i < 3; i++) {
    // The session alone: the same filter computed again, asked directly.
    await evictRows(app);
    const direct = await app.bridge('view.rows', { filters: { query: QUERY }, start: 0, count: 60 });
    if (!direct.ok) throw new Error(`view.rows: ${JSON.stringify(direct)}`);
    const { filterMs, visibleCount, total } = direct.result;
    await evictRows(app);
    // The page: typed into the search field.
    const want = `Showing ${visibleCount} of ${total} keys`;
    await app.execute(searchWatchScript, [ref(search), want]);
    await app.typeEl(search, QUERY);
    const s = await waitFor('the filtered tree', async () => {
      const v = await app.execute('return window.__benchSearch;');
      return v.drawn ? v : null;
    }, { timeout: 30000, interval: 20 });
    runs.push({
      sessionMs: filterMs,
      fromLastKeyMs: s.drawn - s.keys[s.keys.length - 1],
      fromFirstKeyMs: s.drawn - s.keys[0],
      visibleCount,
      total,
    });
    // Cleared for the next run (Escape empties the field).
    await app.cmd('POST', `/element/${search}/value`, { text: '\uE00C' });
    await waitFor('the whole tree back', async () => !(await app.pageText()).includes('Showing '), { timeout: 30000 });
  }
  const best = (f) => round(median(runs.map(f)), 1);
  return {
    query: QUERY,
    visibleCount: runs[0].visibleCount,
    total: runs[0].total,
    sessionMs: best((r) => r.sessionMs),
    fromLastKeyMs: best((r) => r.fromLastKeyMs),
    fromFirstKeyMs: best((r) => r.fromFirstKeyMs),
    runs: runs.map((r) => ({ sessionMs: round(r.sessionMs), fromLastKeyMs: round(r.fromLastKeyMs), fromFirstKeyMs: round(r.fromFirstKeyMs) })),
  };
}

const floorBinary = process.env.QUILLET_WEBKIT_FLOOR;
// Written after every stage, so a failing stage keeps the figures before it.
const save = () => writeFileSync(join(out, 'editor.json'), JSON.stringify(result));
const stack = await startStack();
const result = { project, load: execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).trim() };
try {
  // Cold start, alternated with its two floors.
  const runs = { app: [], check: [], window: [] };
  for (let i = 0; i < COLD_RUNS; i++) {
    progress(`cold start ${i + 1} of ${COLD_RUNS}`);
    runs.check.push(checkMs());
    if (floorBinary) runs.window.push(await timeToScreen(stack.display, floorBinary, [], { x: 600, y: 290, w: 4, h: 4 }, isAccentBlue));
    const dataDir = newDataDir();
    try {
      runs.app.push(await timeToScreen(stack.display, quilletBinary(), [`--data-dir=${dataDir}`, project],
        { x: 296, y: 120, w: 34, h: 220 }, isMint, { timeout: 180000 }));
    } finally {
      rmSync(dataDir, { recursive: true, force: true });
    }
  }
  progress(`cold start: ${JSON.stringify(runs)}`);
  result.coldStart = {
    appMs: Math.min(...runs.app),
    checkMs: Math.round(Math.min(...runs.check)),
    windowMs: runs.window.length ? Math.min(...runs.window) : null,
    runs,
  };
  save();

  // One application, driven like a user: the welcome screen, then the project from the recent list.
  progress('memory');
  const app = await App.start(stack.driver, { dataDir: dataDirWithRecent() });
  try {
    // Opening 134 MB of locale files takes longer than a script may wait by default.
    await app.cmd('POST', '/timeouts', { script: 600000 });
    await app.executeAsync(paintedScript, ['[data-testid="welcome-screen"]']);
    await sleep(1500);
    const pid = await waitFor('application pid', () => app.pids()[0]);
    const [web] = await waitFor('the web process', () => webProcesses(pid).length && webProcesses(pid));
    const before = pssKb(web);
    await app.bridge('project.openRecent', { folderPath: project });
    await app.executeAsync(cellPaintedScript);
    await app.waitForPageText(/\d[\d,]* (errors|warnings)|No issues/, 120000);
    await sleep(3000);
    const after = pssKb(web);
    result.memory = { beforeKb: before, afterKb: after };
    save();

    progress('keystrokes');
    result.keystroke = await keystrokes(app);
    save();
    progress('scrolling');
    result.scroll = await scrolling(app);
    save();
    progress('search');
    result.search = await search(app);
    save();
    result.memory.afterAllKb = pssKb(web);
  } finally {
    await app.quit();
    app.removeDataDir();
  }
} finally {
  stack.stop();
}
writeFileSync(join(out, 'editor.json'), JSON.stringify(result));
console.log(JSON.stringify(result, null, 1));
