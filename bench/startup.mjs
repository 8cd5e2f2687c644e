// Cold start of the real application under Xvfb beside a bare WebKitGTK window (the floor): time to
// the first paint, to the ready welcome screen and to a loaded fixture project, all read off the
// screen itself; and the memory of one and of two windows
// (proportional set size of the application and every WebKit process it started; the two-window
// run is driven through WebKitWebDriver). Writes startup.json into the results folder.
import { readdirSync, writeFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { App, startStack, fixtureCopy, newDataDir, quilletBinary, sleep, waitFor } from '../e2e/lib/webdriver.mjs';
import { isAccentBlue, isLight, paintedScript, timeToScreen, treePss } from './app_probe.mjs';

const out = process.argv[2];
if (!out) throw new Error('usage: node bench/startup.mjs RESULTS_DIR  (QUILLET_BIN selects the binary)');

const floorBinary = process.env.QUILLET_WEBKIT_FLOOR;
const stack = await startStack();
const result = { runs: 3 };
try {
  // Probe rectangles in screen coordinates (the menu bar is 25 pixels high). The first paint is the
  // page's own light background replacing the window's dark one; the welcome screen is ready when
  // its "Open Folder" button has faded in; a project when its format chip (accent-blue letters) shows.
  const runs = { floor: [], firstPaint: [], welcome: [], project: [] };
  const background = { x: 1100, y: 700, w: 2, h: 2 };
  for (let i = 0; i < 3; i++) {
    if (floorBinary) runs.floor.push(await timeToScreen(stack.display, floorBinary, [], { x: 600, y: 290, w: 4, h: 4 }, isAccentBlue));
    runs.firstPaint.push(await timeToScreen(stack.display, quilletBinary(), [`--data-dir=${newDataDir()}`], background, isLight));
    runs.welcome.push(await timeToScreen(stack.display, quilletBinary(), [`--data-dir=${newDataDir()}`],
      { x: 600, y: 290, w: 4, h: 4 }, isAccentBlue));
    runs.project.push(await timeToScreen(stack.display, quilletBinary(),
      [`--data-dir=${newDataDir()}`, fixtureCopy('flutter-arb')], { x: 364, y: 62, w: 32, h: 12 }, isAccentBlue));
  }
  if (runs.floor.length) result.floorMs = Math.min(...runs.floor);
  result.firstPaintMs = Math.min(...runs.firstPaint);
  result.welcomeMs = Math.min(...runs.welcome);
  result.projectMs = Math.min(...runs.project);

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

  const bundleDir = process.env.QUILLET_UI_DIR;
  if (bundleDir) {
    let bytes = 0;
    for (const f of readdirSync(bundleDir)) if (/\.(js|css)$/.test(f)) bytes += statSync(join(bundleDir, f)).size;
    result.bundleBytes = bytes;
  }
} finally {
  stack.stop();
}
writeFileSync(join(out, 'startup.json'), JSON.stringify(result));
console.log(JSON.stringify(result));
