// What the application benchmarks read off a running application: its processes and their
// proportional set size, and how long a binary takes until the screen itself shows a state.
import { readFileSync, readdirSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { screenPixels, waitFor } from '../e2e/lib/webdriver.mjs';

// An async script: resolves once the element exists and the page has painted a frame after it.
export const paintedScript = `const done = arguments[arguments.length - 1];
  const sel = arguments[0];
  const tick = () => document.querySelector(sel)
    ? requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())))
    : setTimeout(tick, 5);
  tick();`;

export function children(pid) {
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

export function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

export function treePss(root) {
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

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// The WebKit web processes (one per page) below an application process.
export function webProcesses(root) {
  const out = [];
  const walk = (pid) => {
    for (const c of children(pid)) {
      if (/^WebKitWebProces/.test(commandName(c))) out.push(c);
      walk(c);
    }
  };
  walk(root);
  return out;
}

export const isAccentBlue = ([r, g, b]) => b > 180 && b - r > 100 && g < 170;

export const isLight = ([r, g, b]) => r > 200 && g > 200 && b > 200;

// A binary (no driver) from process start until the screen shows what `ready` looks for in the
// probe rectangle.
export async function timeToScreen(display, binary, args, probe, ready, { timeout = 30000 } = {}) {
  const t0 = Date.now();
  const proc = spawn(binary, args, { stdio: 'ignore', env: { ...process.env, DISPLAY: display } });
  try {
    await waitFor('the screen', () => screenPixels(display, probe).some(ready), { timeout, interval: 10 });
    return Date.now() - t0;
  } finally {
    proc.kill('SIGKILL');
    await new Promise((r) => proc.once('exit', r));
  }
}
