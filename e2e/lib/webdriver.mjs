// A small WebDriver client for the real application: an X server of our own (Xvfb), WebKitWebDriver
// on a loopback port, and sessions that start `quillet --automation` with a throw-away data folder.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { cpSync, mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const fixtures = join(repoRoot, 'tests', 'fixtures', 'projects');
export const artifacts = join(repoRoot, 'e2e', 'artifacts');

export function quilletBinary() {
  const fromEnv = process.env.QUILLET_BIN;
  if (fromEnv) return resolve(fromEnv);
  return join(repoRoot, 'build', 'debug', 'host', 'quillet');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// Xvfb picks a free display itself and tells us its number on a pipe.
export async function startDisplay() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const display = await new Promise((res, rej) => {
    let out = '';
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) res(`:${out.trim()}`);
    });
    proc.once('exit', (code) => rej(new Error(`Xvfb exited (${code}): ${stderr}`)));
  });
  return { display, stop: () => proc.kill('SIGTERM') };
}

export async function startDriver(display) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, DISPLAY: display, ASAN_OPTIONS: 'detect_leaks=0' },
  });
  let log = '';
  proc.stdout.on('data', (d) => { log += d; });
  proc.stderr.on('data', (d) => { log += d; });
  const base = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', async () => (await fetch(`${base}/status`)).ok, { timeout: 10000 });
  return { base, log: () => log, stop: () => proc.kill('SIGTERM') };
}

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value || {};
    const err = new Error(`${method} ${path}: ${v.error || res.status}: ${v.message || ''}`);
    err.webdriverError = v.error;
    throw err;
  }
  return json.value;
}

export const Keys = { Escape: '\uE00C', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Backspace: '\uE003' };

function xpathLiteral(s) {
  if (!s.includes('"')) return `"${s}"`;
  if (!s.includes("'")) return `'${s}'`;
  return `concat("${s.split('"').join('", \'"\', "')}")`;
}

// A fixture project copied to a scratch folder: opening a project may write its quillet.yaml.
export function fixtureCopy(name) {
  const dir = join(mkdtempSync(join(tmpdir(), 'quillet-e2e-project-')), name);
  cpSync(join(fixtures, name), dir, { recursive: true });
  return dir;
}

export function newDataDir() {
  return mkdtempSync(join(tmpdir(), 'quillet-e2e-'));
}

// One running application, driven through one WebDriver session.
export class App {
  static async start(driver, { dataDir = newDataDir(), args = [], env = {} } = {}) {
    const caps = {
      capabilities: {
        alwaysMatch: {
          browserName: 'quillet',
          'webkitgtk:browserOptions': {
            binary: quilletBinary(),
            args: ['--automation', `--data-dir=${dataDir}`, ...args],
          },
        },
      },
    };
    const started = Date.now();
    const value = await call(driver.base, 'POST', '/session', caps);
    const app = new App(driver, value.sessionId, dataDir);
    app.startedAt = started;
    void env;
    return app;
  }

  constructor(driver, id, dataDir) {
    this.driver = driver;
    this.id = id;
    this.dataDir = dataDir;
  }

  cmd(method, path, body) {
    return call(this.driver.base, method, `/session/${this.id}${path}`, body);
  }

  async quit() {
    try {
      await call(this.driver.base, 'DELETE', `/session/${this.id}`);
    } catch {
      // the application may have ended on its own
    }
  }

  // The pids of the application process (found by its unique data folder).
  pids() {
    try {
      const out = execFileSync('pgrep', ['-f', '--', `--data-dir=${this.dataDir}`], { encoding: 'utf8' });
      return out.split('\n').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  }

  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  // A bridge request as the page would send it; resolves to the reply object.
  bridge(method, params = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.bridge.postMessage({ id: 'e2e-' + Date.now(), method: arguments[0], params: arguments[1] })
         .then((r) => done(r), (e) => done({ rejected: String(e && e.message || e) }));`,
      [method, params],
    );
  }

  // A single element the page is about to draw: the page renders after its bridge replies, so a
  // lookup retries "no such element" for a moment instead of failing on the first try.
  async findOne(using, value, timeout = 5000) {
    const until = Date.now() + timeout;
    for (;;) {
      try {
        const v = await this.cmd('POST', '/element', { using, value });
        return Object.values(v)[0];
      } catch (err) {
        if (err.webdriverError !== 'no such element' || Date.now() >= until) throw err;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  }

  async find(css) {
    return this.findOne('css selector', css);
  }

  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => Object.values(e)[0]);
  }

  async findXPath(xpath) {
    return this.findOne('xpath', xpath);
  }

  async findAllXPath(xpath) {
    const v = await this.cmd('POST', '/elements', { using: 'xpath', value: xpath });
    return v.map((e) => Object.values(e)[0]);
  }

  // A control by its accessible name as the page writes it: aria-label, else its own text.
  byName(name, tag = '*') {
    const q = xpathLiteral(name);
    return this.findXPath(`//${tag}[@aria-label=${q} or (not(@aria-label) and normalize-space(.)=${q})]`);
  }

  // A button by its accessible name or its title.
  button(name) {
    const q = xpathLiteral(name);
    return this.findXPath(`//button[@aria-label=${q} or @title=${q} or (not(@aria-label) and normalize-space(.)=${q})]`);
  }

  // The editable cell "{key} — {locale}" (with " — {quantity}" for a form).
  cell(key, locale, quantity) {
    return this.byName(quantity ? `${key} — ${locale} — ${quantity}` : `${key} — ${locale}`, 'textarea');
  }

  // The keys of the tree rows drawn, in order.
  treeKeys() {
    return this.execute('return [...document.querySelectorAll("[role=treeitem]")].map((e) => e.getAttribute("data-key"));');
  }

  // Clicks a key's row and waits for its panel's text boxes.
  async selectKey(key) {
    await this.clickEl(await this.findXPath(`//*[@role="treeitem" and @data-key=${xpathLiteral(key)}]`));
    await waitFor(`panel of ${key}`, async () =>
      (await this.findAllXPath(`//textarea[starts-with(@aria-label, ${xpathLiteral(`${key} — `)})]`)).length > 0);
  }

  // Visible text anywhere in the page.
  async pageText() {
    return this.execute('return document.body.innerText;');
  }

  async waitForPageText(pattern, timeout = 10000) {
    return waitFor(`page text ${pattern}`, async () => {
      const t = await this.pageText();
      return (typeof pattern === 'string' ? t.includes(pattern) : pattern.test(t)) ? t : null;
    }, { timeout });
  }

  async clickEl(el) {
    return this.cmd('POST', `/element/${el}/click`, {});
  }

  async typeEl(el, text) {
    return this.cmd('POST', `/element/${el}/value`, { text });
  }

  async valueOf(el) {
    return this.cmd('GET', `/element/${el}/property/value`);
  }

  async activeLabel() {
    return this.execute('return document.activeElement && document.activeElement.getAttribute("aria-label");');
  }

  async text(css) {
    const el = await this.find(css);
    return this.cmd('GET', `/element/${el}/text`);
  }

  async click(css) {
    const el = await this.find(css);
    return this.cmd('POST', `/element/${el}/click`, {});
  }

  waitForText(css, pattern, timeout = 10000) {
    return waitFor(`${css} to read ${pattern}`, async () => {
      const t = await this.text(css);
      return (typeof pattern === 'string' ? t.includes(pattern) : pattern.test(t)) ? t : null;
    }, { timeout });
  }

  waitForElement(css, timeout = 10000) {
    return waitFor(`element ${css}`, () => this.find(css), { timeout });
  }

  windowHandles() {
    return this.cmd('GET', '/window/handles');
  }

  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }

  url() {
    return this.cmd('GET', '/url');
  }

  async screenshot(name) {
    const b64 = await this.cmd('GET', '/screenshot');
    mkdirSync(artifacts, { recursive: true });
    const file = join(artifacts, `${name}.png`);
    writeFileSync(file, Buffer.from(b64, 'base64'));
    return file;
  }

  removeDataDir() {
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}

// The whole X display (native menu bar included), as the user would see it.
export function displayShot(display, name) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  execFileSync('import', ['-display', display, '-window', 'root', file]);
  return file;
}

// The pixels of a small screen rectangle, each as [r, g, b].
export function screenPixels(display, { x, y, w, h }) {
  const out = execFileSync('import', ['-display', display, '-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '-depth', '8', 'txt:-'],
    { encoding: 'utf8' });
  return [...out.matchAll(/#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/gi)].map((m) => [1, 2, 3].map((i) => parseInt(m[i], 16)));
}

// Display and driver shared by one test file.
export async function startStack() {
  const x = await startDisplay();
  const driver = await startDriver(x.display);
  return {
    display: x.display,
    driver,
    stop() {
      driver.stop();
      x.stop();
    },
  };
}
