// Hostile and unusual text rendered inertly and edited exactly; screenshots of the grid and list
// views in both themes with the issues panel on the right and at the bottom.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, startStack, fixtureCopy, sleep, waitFor } from '../lib/webdriver.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(() => stack?.stop());

const LONG = Array.from({ length: 1000 }, (_, i) => `word${i % 10}-xy`).join('').slice(0, 10000);
const VALUES = {
  html: '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>',
  rtl: 'مرحبا بالعالم',
  emoji: '👩🏽‍💻 café 🇩🇪',
  combining: 'é ñ',
  control: 'tab\there\u0007bell',
  long: LONG,
};

function hostileProject() {
  const root = join(mkdtempSync(join(tmpdir(), 'quillet-e2e-hostile-')), 'web');
  for (const locale of ['en', 'ar']) {
    mkdirSync(join(root, 'public/locales', locale), { recursive: true });
    const values = locale === 'en' ? VALUES : { html: VALUES.html, rtl: VALUES.rtl };
    writeFileSync(join(root, 'public/locales', locale, 'common.json'), JSON.stringify(values, null, 2) + '\n');
  }
  writeFileSync(join(root, 'package.json'), JSON.stringify({ name: 'web', dependencies: { i18next: '23.0.0' } }, null, 2) + '\n');
  return root;
}

test('script-looking, right-to-left, emoji, control and 10,000-character values render as text and edit exactly', async () => {
  const root = hostileProject();
  const en = join(root, 'public/locales/en/common.json');
  const app = await App.start(stack.driver, { args: [root] });
  try {
    await app.waitForElement('[aria-label="Project keys"]', 20000);
    const keyOf = (suffix) =>
      waitFor(`a row for ${suffix}`, () =>
        app.execute('return [...document.querySelectorAll("[role=treeitem]")].map((e) => e.dataset.key).find((k) => k.endsWith(arguments[0])) || null;', [suffix]));
    for (const [name, value] of Object.entries(VALUES)) {
      const key = await keyOf(name);
      assert.ok(key, `a row for ${name}`);
      await app.clickEl(await app.findXPath(`//*[@role="treeitem" and @data-key=${JSON.stringify(key)}]`));
      const cell = await waitFor(`the ${name} cell`, () => app.cell(key, 'en'));
      assert.equal(await app.valueOf(cell), value, name);
    }
    // Nothing the values say ran or became markup.
    assert.equal(await app.execute('return window.__pwned === undefined && document.querySelectorAll("img, script:not([src])").length === 0;'), true);

    const rtlKey = await keyOf('rtl');
    await app.clickEl(await app.findXPath(`//*[@role="treeitem" and @data-key=${JSON.stringify(rtlKey)}]`));
    const ar = await waitFor('the Arabic cell', () => app.cell(rtlKey, 'ar'));
    assert.equal(await app.cmd('GET', `/element/${ar}/attribute/dir`), 'rtl');
    assert.equal(await app.cmd('GET', `/element/${await app.cell(rtlKey, 'en')}/attribute/dir`), 'ltr');

    // One character typed at the end of the long value lands exactly.
    const longKey = await keyOf('long');
    await app.clickEl(await app.findXPath(`//*[@role="treeitem" and @data-key=${JSON.stringify(longKey)}]`));
    const cell = await waitFor('the long cell', () => app.cell(longKey, 'en'));
    await app.clickEl(cell);
    await app.execute('const t = document.activeElement; t.setSelectionRange(t.value.length, t.value.length);');
    await app.typeEl(cell, 'Z');
    await waitFor('the long value saved', () => JSON.parse(readFileSync(en, 'utf8')).long === LONG + 'Z', { timeout: 5000 });
    const saved = JSON.parse(readFileSync(en, 'utf8'));
    for (const [name, value] of Object.entries(VALUES)) if (name !== 'long') assert.equal(saved[name], value, name);
    // The page kept its width: nothing scrolls sideways.
    assert.equal(await app.execute('return document.documentElement.scrollWidth <= window.innerWidth;'), true);
    await app.screenshot('hostile-values');
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('screenshots: grid and list, light and dark, issues panel right and bottom', async () => {
  const folder = fixtureCopy('flutter-arb');
  const app = await App.start(stack.driver, { args: [folder] });
  try {
    await app.waitForElement('[aria-label="Project keys"]', 20000);
    await app.waitForPageText(/\d+ errors/, 20000);
    await app.clickEl(await app.findXPath('//*[@role="treeitem" and @data-key="itemCount"]'));
    await waitFor('the plural rows', () => app.cell('itemCount', 'en', 'other'));
    for (const theme of ['light', 'dark']) {
      await app.execute(`document.documentElement.classList.toggle("dark", ${theme === 'dark'});`);
      for (const orientation of ['right', 'bottom']) {
        await app.bridge('test.menu', { id: `view-issues-${orientation}` });
        for (const view of ['grid', 'list']) {
          await app.clickEl(await app.button(view === 'grid' ? 'Grid view' : 'List view'));
          await waitFor('the issues panel', async () => (await app.findAll('aside[aria-label="Validation issues"]')).length === 1);
          await sleep(250);
          await app.screenshot(`editor-${view}-${theme}-issues-${orientation}`);
        }
      }
    }
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('screenshots: a text key with its length meter and width preview, both themes and the three densities', async () => {
  const folder = fixtureCopy('flutter-arb');
  const app = await App.start(stack.driver, { args: [folder] });
  try {
    await app.waitForElement('[aria-label="Project keys"]', 20000);
    await app.waitForPageText(/\d+ errors/, 20000);
    for (const density of ['compact', 'cozy', 'spacious']) {
      // The appearance store is read when the page loads; the session keeps the project across it.
      await app.execute(`localStorage.setItem('quillet-appearance', JSON.stringify({ version: 0, state: { density: ${JSON.stringify(density)} } })); location.reload();`);
      await sleep(300);
      await app.waitForElement('[aria-label="Project keys"]', 20000);
      assert.equal(await app.execute('return document.body.classList.contains(arguments[0]);', [`density-${density}`]), true);
      await app.clickEl(await app.findXPath('//*[@role="treeitem" and @data-key="greeting"]'));
      await waitFor('the greeting cells', () => app.cell('greeting', 'de'));
      await app.findXPath('//section[@aria-label="Character-width preview"]');
      const meter = await app.findXPath('//section[@aria-label="de"]//*[@role="meter"]');
      assert.match(await app.cmd('GET', `/element/${meter}/attribute/aria-label`), /^\d+ of \d+ characters$/);
      const themes = density === 'cozy' ? ['light', 'dark'] : ['light'];
      for (const theme of themes) {
        await app.execute(`document.documentElement.classList.toggle("dark", ${theme === 'dark'});`);
        for (const view of density === 'cozy' ? ['grid', 'list'] : ['grid']) {
          await app.clickEl(await app.button(view === 'grid' ? 'Grid view' : 'List view'));
          await sleep(250);
          await app.screenshot(`editor-text-${view}-${density}-${theme}`);
        }
        await app.clickEl(await app.button('Grid view'));
      }
      await app.execute('document.documentElement.classList.toggle("dark", false);');
    }
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});
