// The welcome screen, bad input at start, and the bridge's and page's guard rails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, startStack, sleep } from '../lib/webdriver.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(() => stack?.stop());

async function withApp(options, fn) {
  const app = await App.start(stack.driver, options);
  try {
    return await fn(app);
  } finally {
    await app.quit();
    app.removeDataDir();
  }
}

test('the welcome screen shows its texts', async () => {
  await withApp({}, async (app) => {
    await app.waitForElement('[data-testid="welcome-screen"]');
    // The parts fade in one after another; the footer is the last.
    const text = await app.waitForText('[data-testid="welcome-screen"]', 'About Quillet');
    for (const expected of ['Quillet', 'all locales · side by side · no cloud', 'ARB', '.strings', '.xcstrings',
      'XML', 'i18next JSON', 'Open Folder', 'Local only', 'BYOK AI', 'No account', 'open', 'shortcuts',
      'Changes are saved automatically to source files', 'About Quillet']) {
      assert.ok(text.includes(expected), `welcome screen lacks "${expected}":\n${text}`);
    }
    // No project was ever opened with this data folder, so there are no recent projects.
    assert.deepEqual(await app.findAll('[data-testid="recent-row"]'), []);
    const title = await app.cmd('GET', '/title');
    assert.equal(title, 'Quillet');
    await sleep(600); // let the staggered entrance finish before the picture
    await app.screenshot('welcome');
  });
});

test('a folder argument that cannot be opened is reported on the welcome screen', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'quillet-e2e-bad-'));
  const file = join(scratch, 'notes.txt');
  writeFileSync(file, 'not a project');
  const empty = join(scratch, 'empty');
  const cases = [
    { name: 'missing folder', arg: join(scratch, 'does-not-exist'), expect: /Could not open folder|does not exist|not found/i },
    { name: 'a file', arg: file, expect: /.+/ },
    { name: 'a folder without localization files', arg: scratch, expect: /no localization files found/i },
  ];
  void empty;
  for (const c of cases) {
    await withApp({ args: [c.arg] }, async (app) => {
      const shown = await app.waitForText('[data-testid="welcome-error"]', c.expect);
      assert.match(shown, c.expect, c.name);
      // The window is still the working welcome screen.
      await app.waitForElement('[data-testid="welcome-open-folder"]');
    });
  }
});

test('the bridge answers bad requests with errors and keeps working', async () => {
  await withApp({}, async (app) => {
    await app.waitForElement('[data-testid="welcome-screen"]');
    const unknown = await app.bridge('no.such.method', {});
    assert.equal(unknown.ok, false);
    assert.equal(unknown.code, 'UNKNOWN_METHOD');
    const badTypes = await app.bridge('pid_alive', { pid: 'one' });
    assert.equal(badTypes.ok, false);
    assert.equal(badTypes.code, 'BAD_PARAMS');
    const huge = await app.bridge('recent.remove', { folderPath: 'x'.repeat(2 * 1024 * 1024) });
    assert.equal(huge.ok, false);
    assert.equal(huge.code, 'TOO_LARGE');
    const hello = await app.bridge('session.hello', {});
    assert.equal(hello.ok, true);
    assert.equal(hello.result.productName, 'Quillet');
    assert.equal(hello.result.version, '1.6.2');
  });
});

test('a second folder picker request while one is open answers as cancelled', async () => {
  await withApp({}, async (app) => {
    await app.waitForElement('[data-testid="welcome-screen"]');
    // The first picker stays open (nobody answers it); its reply would come only when it closes.
    await app.execute(`window.webkit.messageHandlers.bridge.postMessage({ id: 'first', method: 'project.pickFolder', params: {} });
      return null;`);
    await sleep(500);
    const second = await app.bridge('project.pickFolder', {});
    assert.deepEqual(second, { ok: true, result: { picked: false } });
  });
});

test('the page cannot navigate away from the bundled interface', async () => {
  await withApp({}, async (app) => {
    await app.waitForElement('[data-testid="welcome-screen"]');
    const before = await app.url();
    assert.match(before, /^quillet:\/\/app\//);
    // A loopback address: if the block failed, nothing outside this machine would be contacted.
    await app.execute('window.location.href = "http://127.0.0.1:9/elsewhere"; return null;');
    await sleep(800);
    assert.equal(await app.url(), before);
    await app.waitForElement('[data-testid="welcome-screen"]');
  });
});

test('an error while drawing shows the error panel', async () => {
  await withApp({}, async (app) => {
    await app.waitForElement('[data-testid="welcome-screen"]');
    await app.execute('window.__quilletTest.crash(); return null;');
    const panel = await app.waitForText('[data-testid="error-panel"]', 'Something went wrong');
    assert.match(panel, /Your work is auto-saved/);
    assert.match(panel, /Reload app/);
  });
});
