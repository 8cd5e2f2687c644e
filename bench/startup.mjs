// Cold start of the real application under Xvfb beside a bare WebKitGTK window (the floor): time to
// the first paint, to the ready welcome screen and to a loaded fixture project, all read off the
// screen itself; and the memory of one and of two windows
// (proportional set size of the application and every WebKit process it started; the two-window
// run is driven through WebKitWebDriver). Writes startup.json into the results folder.
import { readFileSync, readdirSync, writeFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { App, startStack, fixtureCopy, newDataDir, quilletBinary, screenPixels, waitFor, sleep } from '../e2e/lib/webdriver.mjs';

const out = process.argv[2];
if (!out) throw new Error('usage: node bench/startup.mjs RESULTS_DIR  (QUILLET_BIN selects the binary)');

// Resolves once the element exists and the page has painted a frame after it.
const paintedScript = `const done = arguments[arguments.length - 1];
  const sel = arguments[0];
  const tick = () => document.querySelector(sel)
    ? requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())))
    : setTimeout(tick, 5);
  tick();`;

function children(pid) {
  const kids = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(d));
    } catch {
      // gone
    }
  }
  return kids;
}

function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function treePss(root) {
  let total = 0;
  const seen = new Set();
  const walk = (pid) => {
    if (seen.has(pid)) return;
    seen.add(pid);
    total += pssKb(pid);
    for (const c of children(pid)) walk(c);
  };
  walk(root);
  return { kb: total, processes: seen.size };
}

const isAccentBlue = ([r, g, b]) => b > 180 && b - r > 100 && g < 170;

const isLight = ([r, g, b]) => r > 200 && g > 200 && b > 200;

// A binary (no driver) from process start until the screen shows what `ready` looks for in the
// probe rectangle.
async function timeToScreen(display, binary, args, probe, ready) {
  const t0 = Date.now();
  const proc = spawn(binary, args, { stdio: 'ignore', env: { ...process.env, DISPLAY: display } });
  try {
    await waitFor('the screen', () => screenPixels(display, probe).some(ready), { timeout: 30000, interval: 10 });
    return Date.now() - t0;
  } finally {
    proc.kill('SIGKILL');
    await new Promise((r) => proc.once('exit', r));
  }
}

const floorBinary = process.env.QUILLET_WEBKIT_FLOOR;
const stack = await startStack();
const result = { runs: 3 };
try {
  // Probe rectangles in screen coordinates (the menu bar is 25 pixels high). The first paint is the
  // page's own light background replacing the window's dark one; the welcome screen is ready when
  // its "Open Folder" button has faded in; a project when its format chip (accent-blue letters) shows.
  const runs = { floor: [], firstPaint: [], welcome: [], project: [] };
  const background = { x: 1100, y: 700, w: 2, h: 2 };
  for (let i = 0; i < 3; i++) {
    if (floorBinary) runs.floor.push(await timeToScreen(stack.display, floorBinary, [], { x: 600, y: 290, w: 4, h: 4 }, isAccentBlue));
    runs.firstPaint.push(await timeToScreen(stack.display, quilletBinary(), [`--data-dir=${newDataDir()}`], background, isLight));
    runs.welcome.push(await timeToScreen(stack.display, quilletBinary(), [`--data-dir=${newDataDir()}`],
      { x: 600, y: 290, w: 4, h: 4 }, isAccentBlue));
    runs.project.push(await timeToScreen(stack.display, quilletBinary(),
      [`--data-dir=${newDataDir()}`, fixtureCopy('flutter-arb')], { x: 364, y: 62, w: 32, h: 12 }, isAccentBlue));
  }
  if (runs.floor.length) result.floorMs = Math.min(...runs.floor);
  result.firstPaintMs = Math.min(...runs.firstPaint);
  result.welcomeMs = Math.min(...runs.welcome);
  result.projectMs = Math.min(...runs.project);

  const app = await App.start(stack.driver, {});
  await app.executeAsync(paintedScript, ['[data-testid="welcome-screen"]']);
  await sleep(1000);
  const pid = await waitFor('application pid', () => app.pids()[0]);
  result.oneWindow = treePss(pid);
  await app.bridge('open_new_window');
  await waitFor('second window', async () => (await app.windowHandles()).length === 2);
  await sleep(1500);
  result.twoWindows = treePss(pid);
  await app.quit();
  app.removeDataDir();

  const bundleDir = process.env.QUILLET_UI_DIR;
  if (bundleDir) {
    let bytes = 0;
    for (const f of readdirSync(bundleDir)) if (/\.(js|css)$/.test(f)) bytes += statSync(join(bundleDir, f)).size;
    result.bundleBytes = bytes;
  }
} finally {
  stack.stop();
}
writeFileSync(join(out, 'startup.json'), JSON.stringify(result));
console.log(JSON.stringify(result));
