// Cold start of the real application under Xvfb: time to the first painted welcome screen and to a
// loaded fixture project, and the memory of one and of two windows (proportional set size of the
// application and every WebKit process it started). Writes startup.json into the results folder.
import { readFileSync, readdirSync, writeFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { App, startStack, fixtureCopy, waitFor, sleep } from '../e2e/lib/webdriver.mjs';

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

async function coldStart(driver, args, selector) {
  const app = await App.start(driver, { args });
  try {
    const t0 = app.startedAt;
    await app.executeAsync(paintedScript, [selector]);
    return { ms: Date.now() - t0, app };
  } catch (e) {
    await app.quit();
    throw e;
  }
}

const stack = await startStack();
const result = { runs: 3 };
try {
  const welcome = [];
  const project = [];
  for (let i = 0; i < 3; i++) {
    const w = await coldStart(stack.driver, [], '[data-testid="welcome-screen"]');
    welcome.push(w.ms);
    await w.app.quit();
    w.app.removeDataDir();
    const p = await coldStart(stack.driver, [fixtureCopy('flutter-arb')], '[data-testid="project-view"]');
    project.push(p.ms);
    await p.app.quit();
    p.app.removeDataDir();
  }
  result.welcomeMs = Math.min(...welcome);
  result.projectMs = Math.min(...project);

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

  const bundleDir = join(process.env.QUILLET_UI_DIR || '', '');
  if (process.env.QUILLET_UI_DIR) {
    let bytes = 0;
    for (const f of readdirSync(bundleDir)) if (/\.(js|css)$/.test(f)) bytes += statSync(join(bundleDir, f)).size;
    result.bundleBytes = bytes;
  }
} finally {
  stack.stop();
}
writeFileSync(join(out, 'startup.json'), JSON.stringify(result));
console.log(JSON.stringify(result));
