// The editor as a translator uses it: find a key, type into its cells and watch the file on disk,
// keys added, renamed, removed and converted, outside changes and a held save lock. Controls are
// found by their accessible names and visible texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, Keys, startStack, fixtureCopy, sleep, waitFor } from '../lib/webdriver.mjs';

// Save locks live under a state folder of this file's own, so a test can plant one.
const stateHome = mkdtempSync(join(tmpdir(), 'quillet-e2e-state-'));
process.env.QUILLET_STATE_HOME = stateHome;

let stack;
before(async () => { stack = await startStack(); });
after(() => stack?.stop());

const read = (path) => readFileSync(path, 'utf8');

async function openProject(folder) {
  const app = await App.start(stack.driver, { args: [folder] });
  await app.waitForElement('[aria-label="Project keys"]', 20000);
  return app;
}

// The time from `since` until `path` reads `expected` (fails after `limit` ms).
async function fileBecomes(path, expected, limit, since = Date.now()) {
  try {
    await waitFor(`${path} to change`, () => read(path) === expected, { timeout: limit, interval: 20 });
  } catch (e) {
    assert.equal(read(path), expected, e.message);
  }
  return Date.now() - since;
}

test('typing in a cell writes exactly that value; Escape reverts it; Tab walks the locales and stops', async () => {
  const folder = fixtureCopy('flutter-arb');
  const de = join(folder, 'lib/l10n/app_de.arb');
  const original = read(de);
  const app = await openProject(folder);
  try {
    // The first check of the project has landed when the status bar counts its issues.
    await app.waitForPageText(/\d+ errors/, 20000);
    await app.selectKey('appTitle');
    const cell = await app.cell('appTitle', 'de');
    assert.equal(await app.valueOf(cell), 'Quillet-Demo');
    await app.clickEl(cell);
    await app.typeEl(cell, 'X');
    const typedAt = Date.now();
    const expected = original.replace('"appTitle": "Quillet-Demo"', '"appTitle": "Quillet-DemoX"');
    assert.notEqual(expected, original);
    const took = await fileBecomes(de, expected, 3000, typedAt);
    assert.ok(took <= 1000, `the edit reached the disk after ${took} ms`);

    // Escape puts the value the cell had when it was opened back, and that reaches the disk too.
    await app.clickEl(await app.cell('appTitle', 'en'));
    const again = await app.cell('appTitle', 'de');
    await app.clickEl(again);
    await app.typeEl(again, 'YZ');
    await fileBecomes(de, original.replace('"appTitle": "Quillet-Demo"', '"appTitle": "Quillet-DemoXYZ"'), 3000);
    await app.typeEl(again, Keys.Escape);
    await fileBecomes(de, expected, 3000);
    assert.equal(await app.valueOf(await app.cell('appTitle', 'de')), 'Quillet-DemoX');

    // Base first: en, then de; past de the focus leaves the cells rather than wrapping.
    const en = await app.cell('appTitle', 'en');
    await app.clickEl(en);
    assert.equal(await app.activeLabel(), 'appTitle — en');
    await app.typeEl(en, Keys.Tab);
    assert.equal(await app.activeLabel(), 'appTitle — de');
    await app.typeEl(await app.cell('appTitle', 'de'), Keys.Tab);
    await sleep(100);
    assert.notEqual(await app.activeLabel(), 'appTitle — en');
    assert.notEqual(await app.activeLabel(), 'appTitle — de');
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('search, the issues filter, the missing-locale filter and collapsing a group', async () => {
  const folder = fixtureCopy('web-i18next');
  const app = await openProject(folder);
  try {
    const all = await waitFor('the key rows', async () => {
      const keys = await app.treeKeys();
      return keys.length >= 5 ? keys : null;
    });

    const search = await app.byName('Search keys', 'input');
    await app.typeEl(search, 'network');
    await waitFor('the search to narrow the tree', async () => (await app.treeKeys()).length === 1);
    assert.match((await app.treeKeys())[0], /errors\.network$/);
    const total = (await app.pageText()).match(/Showing 1 of (\d+) keys/);
    assert.ok(total, 'the active-filter bar counts the shown keys');
    await app.clickEl(await app.button('Remove “network” filter'));
    await waitFor('the tree to come back', async () => (await app.treeKeys()).length === all.length);

    await app.clickEl(await app.button('Filters'));
    await app.clickEl(await app.findXPath('//label[normalize-space(.)="Show only issues"]/input'));
    await waitFor('the issues filter', async () => (await app.pageText()).includes('Issues'));
    const withIssues = await app.treeKeys();
    assert.ok(withIssues.length < all.length && withIssues.length > 0, `issues filter: ${withIssues}`);
    await app.clickEl(await app.button('Filters (active)'));
    await app.clickEl(await app.button('Remove Issues filter'));

    await app.clickEl(await app.button('Filters'));
    const select = await app.findXPath('//label[span[normalize-space(.)="Missing in locale"]]/select');
    await app.clickEl(await app.findXPath('//label[span[normalize-space(.)="Missing in locale"]]/select/option[normalize-space(.)="de"]'));
    assert.ok(select);
    await waitFor('the missing-locale chip', async () => (await app.pageText()).includes('Missing · de'));
    const missing = await app.treeKeys();
    assert.ok(missing.length < all.length, `missing in de: ${missing}`);
    await app.clickEl(await app.button('Filters (active)'));
    await app.clickEl(await app.button('Remove Missing · de filter'));
    await waitFor('all keys again', async () => (await app.treeKeys()).length === all.length);

    // A group row folds its keys away and opens them again.
    const group = await app.findXPath('//button[@aria-expanded="true" and .//span[normalize-space(.)="buttons"]]');
    await app.clickEl(group);
    await waitFor('the group to fold', async () => (await app.treeKeys()).every((k) => !/buttons\./.test(k)));
    await app.clickEl(await app.findXPath('//button[@aria-expanded="false" and .//span[normalize-space(.)="buttons"]]'));
    await waitFor('the group to open', async () => (await app.treeKeys()).length === all.length);
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('add a key (and the dotted-path refusal), rename it, remove it', async () => {
  const folder = fixtureCopy('web-i18next');
  const en = join(folder, 'public/locales/en/common.json');
  const app = await openProject(folder);
  try {
    await app.bridge('test.menu', { id: 'add-key' });
    const name = await app.waitForElement('input[placeholder="newKeyName"]');
    await app.clickEl(await app.findXPath('//select[@aria-label="Package"]/option[normalize-space(.)="common"]'));
    await app.typeEl(name, 'buttons.save.label' + Keys.Enter);
    const refusal = await waitFor('the refusal', async () => (await app.findAllXPath('//form[@aria-label="add-key-form"]//*[@role="alert"]')).length && app.text('form[aria-label="add-key-form"] [role="alert"]'));
    assert.ok(refusal.length > 0);
    assert.ok(!read(en).includes('"label"'));

    await app.execute('document.querySelector("input[placeholder=newKeyName]").select();');
    await app.typeEl(name, 'buttons.retry' + Keys.Enter);
    await waitFor('the new key in the file', () => /"retry": ""/.test(read(en)), { timeout: 5000 });
    const title = await app.byName('Click to rename key (in common package)', 'input');
    assert.equal(await app.valueOf(title), 'buttons.retry');

    // Rename: a dotted name is fine in i18next as long as no path collides.
    await app.clickEl(title);
    await app.execute('document.activeElement.select();');
    await app.typeEl(title, 'buttons.tryAgain' + Keys.Enter);
    await waitFor('the renamed key in the file', () => /"tryAgain": ""/.test(read(en)) && !/"retry"/.test(read(en)), { timeout: 5000 });

    const row = await app.findXPath('//*[@role="treeitem" and contains(@data-key, "buttons.tryAgain")]');
    await app.clickEl(row);
    await app.clickEl(await app.findXPath('//*[@role="treeitem" and contains(@data-key, "buttons.tryAgain")]//button[@aria-label="Remove this key from all locales"]'));
    await app.waitForPageText(/Remove key .*buttons\.tryAgain\? It will be deleted from all 2 locale files\. This cannot be undone\./);
    await app.clickEl(await app.findXPath('//dialog//button[normalize-space(.)="Remove Key"]'));
    await waitFor('the key gone from the file', () => !/tryAgain/.test(read(en)), { timeout: 5000 });
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

// A small Android app with a regional French next to French.
function androidProject() {
  const root = join(mkdtempSync(join(tmpdir(), 'quillet-e2e-android-')), 'notes');
  const res = join(root, 'app/src/main/res');
  const xml = (body) => `<?xml version="1.0" encoding="utf-8"?>\n<resources>\n${body}</resources>\n`;
  const files = {
    values: '    <string name="greeting">Hello</string>\n    <string name="farewell">Goodbye</string>\n    <string name="item_count">%d items</string>\n',
    'values-fr': '    <string name="greeting">Bonjour</string>\n    <string name="farewell">Au revoir</string>\n    <string name="item_count">%d éléments</string>\n',
    'values-fr-rCA': '    <string name="farewell">Salut</string>\n',
  };
  for (const [dir, body] of Object.entries(files)) {
    mkdirSync(join(res, dir), { recursive: true });
    writeFileSync(join(res, dir, 'strings.xml'), xml(body));
  }
  writeFileSync(join(root, 'settings.gradle.kts'), 'include(":app")\n');
  return { root, res };
}

test('a regional locale shows its parent until typed into; converting a key to plural and back', async () => {
  const { root, res } = androidProject();
  const ca = join(res, 'values-fr-rCA/strings.xml');
  const base = join(res, 'values/strings.xml');
  const app = await openProject(root);
  try {
    await app.selectKey('greeting');
    await app.waitForPageText('Bonjour');
    const cell = await app.cell('greeting', 'fr-rCA');
    assert.equal(await app.valueOf(cell), '');
    await app.clickEl(cell);
    await app.typeEl(cell, 'Allô');
    await waitFor('the regional file to hold its own text', () => read(ca).includes('<string name="greeting">Allô</string>'), { timeout: 5000 });
    await app.clickEl(await app.cell('greeting', 'en'));
    await waitFor('the cell to keep its own value', async () => (await app.valueOf(await app.cell('greeting', 'fr-rCA'))) === 'Allô');

    await app.selectKey('item_count');
    await app.clickEl(await app.button('Convert to plural'));
    await app.waitForPageText('The current translation value will become the \'other\' plural form.');
    await app.clickEl(await app.findXPath('//dialog//button[normalize-space(.)="Convert to plural"]'));
    await waitFor('plurals in the base file', () => /<plurals name="item_count">/.test(read(base)), { timeout: 5000 });
    assert.match(read(base), /<item quantity="other">%d items<\/item>/);
    await app.waitForElement('textarea[aria-label="item_count — en — other"]');

    await app.clickEl(await app.button('Convert to string'));
    await app.clickEl(await app.findXPath('//dialog//button[normalize-space(.)="Convert to string"]'));
    await waitFor('a string again', () => read(base).includes('<string name="item_count">%d items</string>'), { timeout: 5000 });
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('an outside change while a cell is unsaved opens the save-conflict dialog; both buttons do what they say', async () => {
  const folder = fixtureCopy('flutter-arb');
  const de = join(folder, 'lib/l10n/app_de.arb');
  const original = read(de);
  const outside = original.replace('"greeting": "Hallo, {name}!"', '"greeting": "Servus, {name}!"');
  const app = await openProject(folder);
  try {
    for (const resolution of ['Keep my edits', 'Reload from disk']) {
      await app.selectKey('appTitle');
      const cell = await app.cell('appTitle', 'de');
      await app.clickEl(cell);
      const mine = resolution === 'Keep my edits' ? 'Mine' : 'Lost';
      await app.typeEl(cell, mine);
      // Before the save's timer runs out, someone else writes the file.
      writeFileSync(de, read(de).replace(/"greeting": "[^"]*"/, `"greeting": "${resolution === 'Keep my edits' ? 'Servus' : 'Grüß Gott'}, {name}!"`));
      await app.waitForPageText('A file changed on disk', 15000);
      await app.waitForPageText('Your unsaved edits to it have not been written.');
      await app.clickEl(await app.findXPath(`//dialog//button[normalize-space(.)="${resolution}"]`));
      if (resolution === 'Keep my edits') {
        await waitFor('my edit on disk', () => read(de).includes(`"appTitle": "Quillet-Demo${mine}"`), { timeout: 5000 });
      } else {
        await waitFor('the outside text kept', () => read(de).includes('Grüß Gott'), { timeout: 5000 });
        await sleep(800);
        assert.ok(!read(de).includes(mine), 'reload dropped the unsaved edit');
        await app.selectKey('greeting');
        await waitFor('the page to show the outside text', async () => (await app.valueOf(await app.cell('greeting', 'de'))) === 'Grüß Gott, {name}!');
      }
      await waitFor('the dialog to close', async () => !(await app.pageText()).includes('Something outside Quillet changed this file'));
    }
    assert.notEqual(outside, original);
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('a save lock held by another live process: the waiting note, Clear Lock, and closing asks first', async () => {
  const folder = fixtureCopy('flutter-arb');
  const de = join(folder, 'lib/l10n/app_de.arb');
  const holder = spawn('sleep', ['120'], { stdio: 'ignore' });
  // Every project this file opens has its own state folder; this one is the folder that appears.
  const projects = join(stateHome, 'Quillet', 'projects');
  const earlier = new Set(existsSync(projects) ? readdirSync(projects) : []);
  const app = await openProject(folder);
  try {
    await app.selectKey('appTitle');
    let cell = await app.cell('appTitle', 'de');
    await app.clickEl(cell);
    await app.typeEl(cell, '1');
    await waitFor('the first save', () => read(de).includes('"appTitle": "Quillet-Demo1"'), { timeout: 5000 });
    // The project's state folder exists now; another process takes its save lock.
    const fresh = readdirSync(projects).filter((d) => !earlier.has(d));
    assert.equal(fresh.length, 1, `new state folders: ${fresh}`);
    const dir = fresh[0];
    const lock = join(projects, dir, 'apply.lock');
    writeFileSync(lock, JSON.stringify({ pid: holder.pid, startedAt: String(Date.now()) }));

    await app.typeEl(cell, '2');
    await app.waitForPageText('Waiting for another Quillet write…', 20000);
    assert.ok(read(de).includes('"appTitle": "Quillet-Demo1"'));
    await app.clickEl(await app.button('Clear lock'));
    await app.waitForPageText('Clear the save lock?');
    await app.waitForPageText(`Process ${holder.pid} holds this project's save lock.`);
    await app.clickEl(await app.findXPath('//dialog//button[normalize-space(.)="Clear Lock"]'));
    await waitFor('the forced save', () => read(de).includes('"appTitle": "Quillet-Demo12"'), { timeout: 10000 });
    await app.waitForPageText(/Saved/);

    // The lock is taken again; an edit cannot be saved, and closing asks before discarding it.
    await sleep(300);
    writeFileSync(lock, JSON.stringify({ pid: holder.pid, startedAt: String(Date.now()) }));
    cell = await app.cell('appTitle', 'de');
    await app.clickEl(cell);
    await app.typeEl(cell, '3');
    await app.bridge('test.menu', { id: 'close-project' });
    await app.waitForPageText('Unsaved edits', 20000);
    await app.waitForPageText('Another Quillet process is still writing to this project, so your latest edits are not saved yet. Continue anyway and lose them?');
    await app.clickEl(await app.findXPath('//dialog//button[normalize-space(.)="Keep Editing"]'));
    await sleep(300);
    assert.equal(await app.valueOf(await app.cell('appTitle', 'de')), 'Quillet-Demo123', 'the project stays open with the edit');
    assert.ok(!read(de).includes('Quillet-Demo123'));
  } finally {
    holder.kill();
    await app.quit();
    app.removeDataDir();
  }
});

test('a count without plural forms gets them through the issues panel\'s dialog', async () => {
  const folder = fixtureCopy('web-i18next');
  const en = join(folder, 'public/locales/en/common.json');
  writeFileSync(en, read(en).replace('"friend": "A friend",', '"friend": "A friend",\n  "items": "{{count}} items",'));
  const app = await openProject(folder);
  try {
    const add = await waitFor('the issue row\'s button', () => app.button('Add plural forms…'), { timeout: 20000 });
    await app.clickEl(add);
    await app.waitForPageText('Add plural forms');
    await app.waitForPageText('so a count of 1 reads "1 items"');
    const write = await app.findXPath('//dialog//button[normalize-space(.)="Write plural forms"]');
    assert.equal(await app.cmd('GET', `/element/${write}/property/disabled`), true, 'empty forms cannot be written');
    await app.typeEl(await app.byName('one', 'input'), '{{count}} item');
    await app.typeEl(await app.byName('other', 'input'), '{{count}} items');
    await app.clickEl(write);
    await waitFor('the forms in the base file', () => {
      const json = JSON.parse(read(en));
      return json.items_one === '{{count}} item' && json.items_other === '{{count}} items';
    }, { timeout: 10000 });
    await waitFor('the dialog to close', async () => !(await app.pageText()).includes('Write plural forms'));
    // The note says what was written and who owes forms now, until dismissed.
    const note = await app.waitForPageText('Plural forms added');
    assert.ok(/common:items now has one, other in public\/locales\/en\/common\.json\./.test(note), note);
    assert.ok(note.includes('de: one, other') && note.includes('They show as missing in the Issues panel. Translate them there.'), note);
    await app.clickEl(await app.button('Dismiss'));
    await waitFor('the note gone', async () => !(await app.pageText()).includes('Plural forms added'));
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});
