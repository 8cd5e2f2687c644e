// Markup of the screens for a given store state, rendered without a browser.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadModule } from "./support/bundle.mjs";

let R;
before(async () => {
  R = await loadModule("../test/support/render-entry.tsx");
});

const now = Date.now();
const RECENTS = [
  { folderPath: "/home/ana/code/shop/app", openedAt: now - 5 * 60_000, localeCount: 4, keyCount: 210, completionPercent: 100, name: "Shop", format: "arb", exists: true },
  { folderPath: "/home/ana/gone", openedAt: now - 3 * 3_600_000, exists: true },
  { folderPath: "/srv/x", openedAt: now, exists: true },
  { folderPath: "/srv/y", openedAt: now, exists: true },
  { folderPath: "/srv/z", openedAt: now, exists: true },
  { folderPath: "/srv/sixth", openedAt: now, exists: true },
];

const text = (html) => html.replace(/<[^>]+>/g, " ").replace(/\s+/g, " ");

describe("welcome screen", () => {
  test("lists the fixed texts, the formats and at most five recent projects", () => {
    const html = R.renderWelcome({ recents: RECENTS, welcome: { notFoundPath: "/home/ana/gone" } });
    const t = text(html);
    for (const s of [
      "Quillet",
      "all locales · side by side · no cloud",
      "ARB", ".strings", ".xcstrings", "XML", "i18next JSON",
      "Open Folder",
      "Local only", "BYOK AI", "No account",
      "Recent Projects",
      "Changes are saved automatically to source files",
      "About Quillet",
    ]) assert.ok(t.includes(s), s);
    assert.equal((html.match(/data-testid="recent-row"/g) ?? []).length, 5);
    assert.ok(!html.includes("/srv/sixth"));
    assert.ok(t.includes("Shop ARB"));
    assert.ok(t.includes("…/shop/app"));
    assert.ok(t.includes("4 locales · 210 keys · 100%"));
    assert.match(html, /count-complete[^>]*>100%/);
    assert.ok(t.includes("5m ago"));
    assert.ok(html.includes('aria-label="Remove Shop from recents"'));
    assert.ok(t.includes("gone /home/ana/gone Folder not found Remove from list"), t);
  });

  test("busy shows a disabled Opening… with a spinner; errors show with the folder offer", () => {
    const busy = R.renderWelcome({ welcome: { busy: true } });
    assert.match(busy, /<button[^>]*disabled=""[^>]*data-testid="welcome-open-folder"[^>]*><span class="spinner"[^>]*><\/span>Opening…/);
    const failed = R.renderWelcome({ welcome: { error: "No localization files found.", offerFolder: "/w/app" } });
    assert.ok(text(failed).includes("No localization files found. Choose localization folder"));
    const noOffer = R.renderWelcome({ welcome: { error: "Boom" } });
    assert.ok(!noOffer.includes("Choose localization folder"));
  });

  test("no recent projects hides the section", () => {
    assert.ok(!R.renderWelcome({}).includes("Recent Projects"));
  });
});

describe("project view", () => {
  const project = {
    folderName: "shop",
    folderPath: "/w/shop",
    name: "Shop app",
    format: "xcstrings",
    projectType: "ios",
    baseLocale: "en",
    localeCount: 2,
    keyCount: 12,
    completionPercent: null,
    locales: [
      { locale: "en", keyCount: 12, isBase: true },
      { locale: "de", keyCount: 9, isBase: false },
    ],
    loadErrors: [],
    warnings: [],
  };

  test("shows name, format chip, counts and one row per locale", () => {
    const html = R.renderProject({ project, loadErrors: [] });
    const t = text(html);
    assert.match(html, /data-testid="project-name"[^>]*>Shop app</);
    assert.match(html, /data-testid="project-format"[^>]*>XCS</);
    assert.match(html, /data-testid="project-locale-count"[^>]*>2</);
    assert.match(html, /data-testid="project-key-count"[^>]*>12</);
    assert.ok(t.includes("en base 12"));
    assert.ok(t.includes("de 9"));
    assert.ok(!html.includes("load-error-banner"));
  });

  test("load errors show a banner with one line per file", () => {
    const one = R.renderProject({ project, loadErrors: [{ fileName: "fr.json", message: "Unexpected token" }] });
    assert.ok(text(one).includes("1 file could not be loaded fr.json: Unexpected token"));
    const two = R.renderProject({
      project,
      loadErrors: [
        { fileName: "a", message: "x" },
        { fileName: "b", message: "y" },
      ],
    });
    assert.ok(text(two).includes("2 files could not be loaded"));
    assert.ok(!R.renderProject({ project, loadErrors: [{ fileName: "a", message: "x" }], bannerHidden: true }).includes("load-error-banner"));
  });
});
