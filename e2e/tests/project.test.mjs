// Opening a fixture project from the command line and from the recent list; settings that survive
// a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { App, startStack, fixtureCopy, newDataDir, sleep, displayShot, screenPixels, waitFor } from '../lib/webdriver.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(() => stack?.stop());

test('a project opens from the command line and again from the recent list', async () => {
  const dataDir = newDataDir();
  const folder = fixtureCopy('flutter-arb');
  let app = await App.start(stack.driver, { dataDir, args: [folder] });
  try {
    await app.waitForElement('[aria-label="Project keys"]');
    const status = await app.text('footer[aria-label="Status"]');
    assert.match(status, /2 locales/);
    const keys = Number(status.match(/(\d+) keys/)?.[1]);
    assert.ok(keys > 0, `key count ${keys}`);
    assert.match(await app.pageText(), /flutter-arb\s*ARB/);
    assert.ok(!(await app.pageText()).includes('could not be loaded'));
    await sleep(300);
    await app.screenshot('project');
    displayShot(stack.display, 'project-window');
  } finally {
    await app.quit();
  }

  app = await App.start(stack.driver, { dataDir });
  try {
    await app.waitForElement('[data-testid="recent-row"]');
    const rows = await app.findAll('[data-testid="recent-row"]');
    assert.equal(rows.length, 1);
    await app.waitForText('[data-testid="recent-counts"]', /2 locales · \d+ keys/);
    await app.click('[data-testid="recent-row"]');
    await app.waitForElement('[aria-label="Project keys"]');
    assert.match(await app.text('footer[aria-label="Status"]'), /2 locales/);
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('a project with unreadable files opens with its load errors shown', async () => {
  // The i18next fixture is fine; break a copy of it so one file does not parse.
  const { writeFileSync, readdirSync, statSync } = await import('node:fs');
  const copy = fixtureCopy('web-i18next');
  const findJson = (dir) => {
    for (const e of readdirSync(dir)) {
      const p = join(dir, e);
      if (statSync(p).isDirectory()) { const f = findJson(p); if (f) return f; } else if (p.endsWith('.json') && p.includes('/de/')) return p;
    }
    return null;
  };
  const victim = findJson(copy);
  assert.ok(victim, 'fixture has a German JSON file');
  writeFileSync(victim, '{ "broken": ');
  const app = await App.start(stack.driver, { args: [copy] });
  try {
    await app.waitForElement('[aria-label="Project keys"]');
    const banner = await app.waitForPageText(/1 file could not be loaded\n.*\.json: .+/);
    assert.ok(banner.length > 0);
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

const menuBar = () => screenPixels(stack.display, { x: 900, y: 10, w: 4, h: 4 });
const isLight = ([r, g, b]) => r > 200 && g > 200 && b > 200;
const isDark = ([r, g, b]) => r < 40 && g < 40 && b < 40;

test('the theme setting survives a restart', async () => {
  const dataDir = newDataDir();
  let app = await App.start(stack.driver, { dataDir });
  try {
    await app.waitForElement('[data-testid="welcome-screen"]');
    assert.equal(await app.execute('return document.documentElement.classList.contains("dark");'), false);
    // The native menu bar (top of the screen, right of its items) follows the page's theme.
    await waitFor('a light menu bar', () => menuBar().every(isLight));
    await app.execute('localStorage.setItem("quillet-theme", JSON.stringify({ state: { theme: "dark" }, version: 0 })); return null;');
  } finally {
    await app.quit();
  }
  app = await App.start(stack.driver, { dataDir });
  try {
    await app.waitForElement('[data-testid="welcome-screen"]');
    assert.equal(await app.execute('return document.documentElement.classList.contains("dark");'), true);
    const bg = await app.execute('return document.documentElement.style.backgroundColor;');
    assert.match(bg, /rgb\(11, 15, 20\)|#0b0f14/i);
    await waitFor('a dark menu bar', () => menuBar().every(isDark));
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});
