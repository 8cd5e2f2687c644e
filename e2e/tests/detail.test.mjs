// The detail panel beyond plain texts: a select message edited branch by branch with "Add branch",
// an issue repaired by rule from the issues panel, folded list rows, an entry shown read-only, and
// a long list of locales drawn as it scrolls. Controls are found by their accessible names and
// visible texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, startStack, fixtureCopy, sleep, waitFor } from '../lib/webdriver.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(() => stack?.stop());

const read = (path) => readFileSync(path, 'utf8');

async function openProject(folder) {
  const app = await App.start(stack.driver, { args: [folder] });
  await app.waitForElement('[aria-label="Project keys"]', 20000);
  await app.waitForPageText(/\d+ errors/, 20000);
  return app;
}

test('a select message is edited branch by branch; a branch is added; a bad branch name is refused', async () => {
  const folder = fixtureCopy('flutter-arb');
  const en = join(folder, 'lib/l10n/app_en.arb');
  const app = await openProject(folder);
  try {
    await app.selectKey('gender');
    assert.ok((await app.pageText()).includes('3 of 3 branches'));
    const female = await app.cell('gender', 'en', 'female');
    assert.equal(await app.valueOf(female), 'She replied');
    await app.clickEl(female);
    await app.execute('const t = document.activeElement; t.setSelectionRange(t.value.length, t.value.length);');
    await app.typeEl(female, ' first');
    await waitFor('the branch in the file', () => read(en).includes('female {She replied first}'), { timeout: 5000 });
    assert.ok(read(en).includes('"gender": "{sex, select, male {He replied} female {She replied first} other {They replied}}"'));

    const name = await app.byName('New branch for en', 'input');
    await app.typeEl(name, 'two words');
    await app.clickEl(await app.button('Add branch'));
    await app.waitForPageText("That name can't be used in this message.");
    const again = await app.byName('New branch for en', 'input');
    await app.clickEl(again);
    await app.execute('const t = document.activeElement; t.select();');
    await app.typeEl(again, 'neutral');
    await app.clickEl(await app.button('Add branch'));
    const neutral = await waitFor('the new branch cell', () => app.cell('gender', 'en', 'neutral'));
    await app.clickEl(neutral);
    await app.typeEl(neutral, 'They said');
    await waitFor('the new branch in the file', () => read(en).includes('neutral {They said}'), { timeout: 5000 });
    assert.ok(!(await app.pageText()).includes("That name can't be used in this message."));
    await app.clickEl(await app.findXPath('//h2[starts-with(normalize-space(.), "Keys")]'));
    for (const theme of ['light', 'dark']) {
      await app.execute(`document.documentElement.classList.toggle("dark", ${theme === 'dark'});`);
      await sleep(200);
      await app.screenshot(`editor-select-${theme}`);
    }
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('the issues panel repairs a renamed placeholder by rule', async () => {
  const folder = fixtureCopy('flutter-arb');
  const de = join(folder, 'lib/l10n/app_de.arb');
  const original = read(de);
  const app = await openProject(folder);
  try {
    await app.selectKey('greeting');
    const cell = await app.cell('greeting', 'de');
    await app.clickEl(cell);
    await app.execute('const t = document.activeElement; t.setSelectionRange(7, 13);');
    await app.typeEl(cell, '{nom}');
    assert.equal(await app.valueOf(cell), 'Hallo, {nom}!');
    await app.clickEl(await app.findXPath('//h2[starts-with(normalize-space(.), "Keys")]'));
    // The new error stays off disk; its row offers the repair.
    const fix = await waitFor('the row\'s repair', () =>
      app.findXPath('//aside[@aria-label="Validation issues"]//button[@aria-label="Fix placeholder mismatch"]'), { timeout: 10000 });
    assert.equal(read(de), original);
    await app.clickEl(fix);
    await waitFor('the repaired cell', async () => (await app.valueOf(await app.cell('greeting', 'de'))) === 'Hallo, {name}!');
    await waitFor('the row gone', async () =>
      (await app.findAllXPath('//aside[@aria-label="Validation issues"]//button[@aria-label="Fix placeholder mismatch"]')).length === 0, { timeout: 10000 });
    await app.waitForPageText(/Saved/, 5000);
    assert.equal(read(de), original);
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('in the list view a plural row folds to its header, Tab passes it by, and it opens again', async () => {
  const folder = fixtureCopy('flutter-arb');
  const app = await openProject(folder);
  try {
    await app.selectKey('itemCount');
    await app.clickEl(await app.button('List view'));
    await waitFor('the list view', async () => (await app.findAllXPath('//button[@aria-pressed="true" and normalize-space(.)="List view"]')).length === 1);
    await app.clickEl(await app.button('Collapse de'));
    await waitFor('the German forms folded', async () => (await app.findAllXPath('//textarea[starts-with(@aria-label, "itemCount — de")]')).length === 0);
    assert.ok((await app.pageText()).includes('3 forms'));
    // The folded row holds no cell to move to: Tab past the last shown row closes the cell.
    const en = await app.cell('itemCount', 'en', 'other');
    await app.clickEl(en);
    assert.equal(await app.activeLabel(), 'itemCount — en — other');
    await app.typeEl(en, '\uE004');
    assert.notEqual(await app.activeLabel(), 'itemCount — en — other');
    await app.clickEl(await app.button('Expand de'));
    assert.equal(await app.valueOf(await app.cell('itemCount', 'de', 'other')), '# Einträge');
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('an entry Quillet cannot edit is marked in the tree and shown read-only with its format and variables', async () => {
  const folder = fixtureCopy('apple-lproj');
  const app = await App.start(stack.driver, { args: [folder] });
  try {
    await app.waitForElement('[aria-label="Project keys"]', 20000);
    await app.typeEl(await app.byName('Search keys', 'input'), 'folders');
    const row = await app.findXPath('//*[@role="treeitem" and @data-key="files.in.folders"]');
    const chip = await app.findXPath('//*[@role="treeitem" and @data-key="files.in.folders"]//span[normalize-space(.)="UNSUPPORTED"]');
    assert.match(await app.cmd('GET', `/element/${chip}/attribute/title`), /^Quillet can't edit this entry/);
    await app.clickEl(row);
    const section = await app.findXPath('//section[@aria-label="fr"]//section[@aria-label="Unsupported entry, read only"]');
    const text = await app.cmd('GET', `/element/${section}/text`);
    for (const s of ["Quillet can't edit entries with more than one format variable. Edit this one in Xcode.", '%#@files@ dans %#@folders@', 'folders'])
      assert.ok(text.includes(s), s);
    assert.equal((await app.findAllXPath('//textarea[starts-with(@aria-label, "files.in.folders — ")]')).length, 0);
    for (const theme of ['light', 'dark']) {
      await app.execute(`document.documentElement.classList.toggle("dark", ${theme === 'dark'});`);
      await sleep(200);
      await app.screenshot(`editor-unsupported-${theme}`);
    }
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

// An i18next project with one file per locale for many locales.
function manyLocales(codes) {
  const root = join(mkdtempSync(join(tmpdir(), 'quillet-e2e-locales-')), 'web');
  for (const code of codes) {
    mkdirSync(join(root, 'public/locales', code), { recursive: true });
    writeFileSync(join(root, 'public/locales', code, 'common.json'), JSON.stringify({ title: `Title ${code}` }, null, 2) + '\n');
  }
  writeFileSync(join(root, 'package.json'), JSON.stringify({ name: 'web', dependencies: { i18next: '23.0.0' } }, null, 2) + '\n');
  return root;
}

test('a list of many locales draws the rows near the viewport and the rest as it scrolls', async () => {
  const codes = ['en', ...'af am ar az be bg bn bs ca cs cy da de el es et eu fa fi fr ga gl gu he hi hr hu hy id is it ja ka kk km kn ko lo lt lv mk ml mn mr ms my nb ne nl pa pl pt ro ru si sk sl sq sr sv sw ta te th tr uk ur uz vi zh zu'.split(' ')];
  const folder = manyLocales(codes);
  const app = await App.start(stack.driver, { args: [folder] });
  try {
    await app.waitForElement('[aria-label="Project keys"]', 20000);
    await app.selectKey('common:title');
    await app.clickEl(await app.button('List view'));
    const drawn = async () => (await app.findAllXPath('//main[@aria-label="Translations"]//section')).length;
    await waitFor('the list view', async () => (await drawn()) > 0);
    assert.ok((await drawn()) < codes.length / 2, `drawn rows: ${await drawn()}`);
    assert.equal((await app.findAllXPath('//textarea[@aria-label="common:title — zu"]')).length, 0);
    await app.execute('const m = document.querySelector(\'main[aria-label="Translations"]\'); m.scrollTop = m.scrollHeight;');
    const last = await waitFor('the last locale drawn', async () => (await app.findAllXPath('//textarea[@aria-label="common:title — zu"]'))[0]);
    assert.equal(await app.valueOf(last), 'Title zu');
    assert.ok((await drawn()) < codes.length / 2);
    // A row drawn late edits like any other: exactly its file changes.
    const zuPath = join(folder, 'public/locales/zu/common.json');
    const cyBefore = read(join(folder, 'public/locales/cy/common.json'));
    await app.clickEl(last);
    await app.typeEl(last, '!');
    await waitFor('the edit on disk', () => read(zuPath).includes('"title": "Title zu!"'), { timeout: 5000 });
    assert.equal(read(join(folder, 'public/locales/cy/common.json')), cyBefore);
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});
