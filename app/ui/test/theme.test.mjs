import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import vm from "node:vm";
import { loadModule, scriptText } from "./support/bundle.mjs";
import { MemoryStorage, fakeElement, fakeMatchMedia } from "./support/fakes.mjs";

describe("start-up theme script", () => {
  let script;
  before(async () => {
    script = await scriptText("theme-boot.ts");
  });

  // Runs the script as the page would, with the globals the test supplies.
  function run({ stored, systemDark, storage, noMatchMedia }) {
    const root = fakeElement();
    const media = fakeMatchMedia(systemDark);
    const ctx = {
      document: { documentElement: root },
      localStorage: storage ?? new MemoryStorage(stored === undefined ? {} : { "quillet-theme": stored }),
    };
    if (!noMatchMedia) ctx.matchMedia = media.matchMedia;
    vm.runInNewContext(script, ctx);
    return { dark: root.classes.has("dark"), bg: root.style.backgroundColor };
  }

  const rec = (state) => JSON.stringify({ state, version: 0 });
  const DARK = { dark: true, bg: "#0B0F14" };
  const LIGHT = { dark: false, bg: "#F4F7FB" };
  const UNPAINTED = { dark: false, bg: undefined };

  const cases = [
    ["no record, system dark", { systemDark: true }, DARK],
    ["no record, system light", { systemDark: false }, LIGHT],
    ["dark chosen, system light", { stored: rec({ theme: "dark" }), systemDark: false }, DARK],
    ["light chosen, system dark", { stored: rec({ theme: "light" }), systemDark: true }, LIGHT],
    ["system chosen, system dark", { stored: rec({ theme: "system" }), systemDark: true }, DARK],
    ["record without state, system dark", { stored: JSON.stringify({ version: 0 }), systemDark: true }, DARK],
    ["unknown theme value follows the system", { stored: rec({ theme: "sepia" }), systemDark: true }, DARK],
    ["malformed text", { stored: "{oops", systemDark: true }, UNPAINTED],
    [
      "storage that throws",
      {
        systemDark: true,
        storage: {
          getItem() {
            throw new Error("denied");
          },
        },
      },
      UNPAINTED,
    ],
    ["no matchMedia while following the system", { stored: rec({ theme: "system" }), noMatchMedia: true }, UNPAINTED],
    ["no matchMedia but dark chosen", { stored: rec({ theme: "dark" }), noMatchMedia: true }, DARK],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.deepEqual(run(input), expected));
  }

  test("no storage object at all leaves the page light and unpainted", () => {
    const root = fakeElement();
    vm.runInNewContext(script, { document: { documentElement: root }, matchMedia: fakeMatchMedia(true).matchMedia });
    assert.equal(root.classes.has("dark"), false);
    assert.equal(root.style.backgroundColor, undefined);
  });
});

describe("theme while running", () => {
  let T;
  before(async () => {
    T = await loadModule("theme.ts");
  });

  test("explicit choices set or clear the dark class and the background", () => {
    const root = fakeElement();
    const media = fakeMatchMedia(true);
    T.applyTheme("light", root, media.matchMedia)();
    assert.equal(root.classes.has("dark"), false);
    assert.equal(root.style.backgroundColor, "#F4F7FB");
    T.applyTheme("dark", root, media.matchMedia);
    assert.equal(root.classes.has("dark"), true);
    assert.equal(root.style.backgroundColor, "#0B0F14");
    assert.equal(media.listeners.size, 0, "an explicit choice does not follow the system");
  });

  test("system follows preference changes until the theme changes", () => {
    const root = fakeElement();
    const media = fakeMatchMedia(false);
    const stop = T.applyTheme("system", root, media.matchMedia);
    assert.equal(root.classes.has("dark"), false);
    media.flip(true);
    assert.equal(root.classes.has("dark"), true, "turns dark without a reload");
    assert.equal(root.style.backgroundColor, "#0B0F14");
    stop();
    T.applyTheme("light", root, media.matchMedia);
    media.flip(true);
    assert.equal(root.classes.has("dark"), false, "no longer follows after switching to light");
  });

  test("tabular figures and density classes follow the appearance", () => {
    const body = fakeElement();
    const a = { density: "compact", showLocaleFlags: false, tabularNumsEverywhere: true, zebraStriping: false };
    T.applyAppearance(a, body);
    assert.deepEqual([...body.classes].sort(), ["density-compact", "ql-tabular-nums"]);
    T.applyAppearance({ ...a, density: "spacious", tabularNumsEverywhere: false, zebraStriping: true }, body);
    assert.deepEqual([...body.classes].sort(), ["density-spacious", "ql-zebra"]);
  });
});
