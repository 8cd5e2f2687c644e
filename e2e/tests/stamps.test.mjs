// Source stamps as a translator meets them: turned on from the editor, a base text changed, exactly
// its translations flagged, accepted, and the stamps file on disk read back by `quillet check` with
// every cell current. Controls are found by their accessible names and visible texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, startStack, fixtureCopy, quilletBinary, sleep, waitFor } from '../lib/webdriver.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(() => stack?.stop());

const read = (path) => readFileSync(path, 'utf8');

// The accept buttons drawn, by the locale section that holds each.
async function acceptButtonLocales(app) {
  return app.execute(`return [...document.querySelectorAll('button[aria-label="Accept translation"]')]
    .map((b) => b.closest('section') && b.closest('section').getAttribute('aria-label'));`);
}

// What a second reader of the committed files sees: the headless check's stamps summary.
function checkStamps(folder) {
  let out;
  try {
    out = execFileSync(quilletBinary(), ['check', folder, '--json'], { encoding: 'utf8' });
  } catch (e) {
    out = e.stdout; // issues of other kinds may set the exit status
  }
  return JSON.parse(out).stamps;
}

test('stamps turned on in the editor flag exactly the changed base text\'s translations; accepting commits them current', async () => {
  const folder = fixtureCopy('flutter-arb');
  const enPath = join(folder, 'lib/l10n/app_en.arb');
  const dePath = join(folder, 'lib/l10n/app_de.arb');
  const stampsPath = join(folder, '.quillet/source-stamps.json');
  const app = await App.start(stack.driver, { args: [folder] });
  try {
    await app.waitForElement('[aria-label="Project keys"]', 20000);
    await app.waitForPageText(/\d+ errors/, 20000);
    const enBefore = read(enPath);
    const deBefore = read(dePath);

    // Turned on from the editor: the confirmation names what it writes and counts the stamps.
    await app.clickEl(await app.findXPath('//label[normalize-space(.)="Track stale translations"]/input'));
    await app.waitForPageText('Turn on source stamps?');
    assert.ok((await app.pageText()).includes('5 translations in 1 locale get a stamp now.'));
    await app.clickEl(await app.button('Turn on'));
    await waitFor('the stamps file and the flag', () => existsSync(stampsPath) && /sourceStamps: true/.test(read(join(folder, 'quillet.yaml'))), { timeout: 5000 });
    await app.waitForPageText('Edits you save in Quillet confirm the translation.');
    const stampsOn = read(stampsPath);
    assert.deepEqual(checkStamps(folder).verdictCounts, { current: 5, stale: 0, 'stale-edited': 0, unconfirmed: 0 });

    // The base text of one key changes.
    await app.clickEl(await app.findXPath('//*[@role="treeitem" and @data-key="greeting"]'));
    const en = await waitFor('the greeting cells', () => app.cell('greeting', 'en'));
    await app.clickEl(en);
    await app.execute('const t = document.activeElement; t.setSelectionRange(5, 5);');
    await app.typeEl(en, ' there');
    await waitFor('the base text on disk', () => read(enPath).includes('"greeting": "Hello there, {name}!"'), { timeout: 5000 });
    await app.clickEl(await app.findXPath('//h2[starts-with(normalize-space(.), "Keys")]'));

    // Exactly its translation is flagged: one to check, one key under the stale filter, one badge.
    const chip = await waitFor('the to-check chip', () => app.button('1 to check'), { timeout: 10000 });
    await app.clickEl(chip);
    await waitFor('the stale filter', async () => JSON.stringify(await app.treeKeys()) === '["greeting"]');
    const text = await app.pageText();
    for (const s of ['Stale or unconfirmed', 'Showing 1 of 8 keys', '1 to check', 'Stale',
      'The base text changed since this was confirmed. Edit the translation, or accept it if it still fits.'])
      assert.ok(text.includes(s), s);
    assert.deepEqual(await acceptButtonLocales(app), ['de']);
    const badge = await app.findXPath('//section[@aria-label="de"]//span[normalize-space(.)="Stale"]');
    assert.equal(await app.cmd('GET', `/element/${badge}/attribute/title`), 'Confirmed against "Hello, {name}!", now "Hello there, {name}!".');
    for (const theme of ['light', 'dark']) {
      await app.execute(`document.documentElement.classList.toggle("dark", ${theme === 'dark'});`);
      await sleep(200);
      await app.screenshot(`stamps-stale-${theme}`);
    }
    await app.execute('document.documentElement.classList.toggle("dark", false);');

    // Accepted: the stamps file is committed again and nothing is left to check.
    await app.clickEl(await app.button('Accept translation'));
    await waitFor('the stamps file rewritten', () => read(stampsPath) !== stampsOn, { timeout: 5000 });
    await app.waitForPageText('Every translation is confirmed', 10000);
    assert.deepEqual(await acceptButtonLocales(app), []);
    assert.deepEqual(checkStamps(folder).verdictCounts, { current: 5, stale: 0, 'stale-edited': 0, unconfirmed: 0 });

    // The locale files changed only by the edit.
    assert.equal(read(dePath), deBefore);
    assert.equal(read(enPath), enBefore.replace('"greeting": "Hello, {name}!"', '"greeting": "Hello there, {name}!"'));
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('the paused banner: "Settings" goes to the stamps setting, "Reload project" picks up the stamps file made meanwhile', async () => {
  const folder = fixtureCopy('flutter-arb');
  writeFileSync(join(folder, 'quillet.yaml'), 'sourceStamps: true\n');
  const app = await App.start(stack.driver, { args: [folder] });
  try {
    await app.waitForElement('[aria-label="Project keys"]', 20000);
    await app.waitForPageText('Source stamps are paused', 20000);
    assert.ok((await app.pageText()).includes('.quillet/source-stamps.json does not exist, but quillet.yaml turns source stamps on.'));
    await app.screenshot('stamps-paused-banner');

    await app.clickEl(await app.button('Settings'));
    await waitFor('the stamps setting focused', async () =>
      (await app.execute('const e = document.activeElement; return e && e.closest("label") && e.closest("label").textContent;')) === 'Track stale translations');

    // The command line makes the file, as the banner says; the reload finds it and stamps resume.
    execFileSync(quilletBinary(), ['accept', folder, '--all'], { encoding: 'utf8' });
    await app.clickEl(await app.button('Reload project'));
    await waitFor('the banner gone', async () => !(await app.pageText()).includes('Source stamps are paused'), { timeout: 10000 });
    const text = await app.pageText();
    assert.ok(!text.includes('Stamps paused'));
    assert.ok(text.includes('Edits you save in Quillet confirm the translation.'));
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});
