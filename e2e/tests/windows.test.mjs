// Windows and the quit handshake, driven through the test-only menu request (WebDriver key actions
// reach the page, not the native menu's accelerators).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { App, startStack, waitFor, sleep } from '../lib/webdriver.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(() => stack?.stop());

async function twoWindows(app) {
  await app.waitForElement('[data-testid="welcome-screen"]');
  const first = (await app.windowHandles())[0];
  const reply = await app.bridge('test.menu', { id: 'new-window' });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  const handles = await waitFor('a second window', async () => {
    const h = await app.windowHandles();
    return h.length === 2 ? h : null;
  });
  const second = handles.find((h) => h !== first);
  await app.switchTo(second);
  await app.waitForElement('[data-testid="welcome-screen"]');
  return { first, second };
}

test('a second window opens from the menu and both quit through the handshake', async () => {
  const app = await App.start(stack.driver, {});
  try {
    const { first } = await twoWindows(app);
    await app.switchTo(first);
    assert.ok(app.pids().length > 0, 'application is running');
    await app.bridge('test.menu', { id: 'quit' }).catch(() => null);
    // Both windows acknowledge, close themselves, and the last close ends the process.
    await waitFor('the application to exit', () => app.pids().length === 0, { timeout: 5000 });
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});

test('a window that never acknowledges is destroyed by the watchdog while another finishes', async () => {
  const app = await App.start(stack.driver, {});
  try {
    const { first, second } = await twoWindows(app);
    // The second window's page stops answering quit requests; the first acknowledges but holds
    // its leave flow open (as a slow save would).
    await app.execute('window.__quilletTest.ignoreQuit(); return null;');
    await app.switchTo(first);
    await app.execute('window.__quilletTest.holdLeave(); return null;');
    const asked = Date.now();
    await app.bridge('test.menu', { id: 'quit' });
    await waitFor('the unresponsive window to be destroyed', async () => {
      const h = await app.windowHandles();
      return h.length === 1 && h[0] === first;
    }, { timeout: 5000 });
    const waited = Date.now() - asked;
    assert.ok(waited >= 1400, `destroyed after ${waited} ms, before the 1.5 s watchdog`);
    assert.ok(app.pids().length > 0, 'the acknowledged window keeps the process alive');
    void second;
    await sleep(300);
    assert.ok(app.pids().length > 0, 'still alive while the leave flow is held');
    await app.execute('window.__quilletTest.releaseLeave(); return null;').catch(() => null);
    await waitFor('the application to exit', () => app.pids().length === 0, { timeout: 5000 });
  } finally {
    await app.quit();
    app.removeDataDir();
  }
});
