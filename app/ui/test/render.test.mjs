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

describe("workspace", () => {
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
  const SAVE = { saveStatus: "saved", lastSavedAt: null, dirtyLocales: [], waitingForLock: false, lockHolder: null, lockReclaimed: null, saveConflict: null };

  test("shows the identity, the search field, the status bar counts and no key yet", () => {
    const html = R.renderWorkspace({ project, loadErrors: [] });
    const t = text(html);
    assert.ok(t.includes("Shop app XCS"), t);
    assert.ok(html.includes('placeholder="Search keys…"'));
    assert.ok(html.includes('aria-label="Project keys"'));
    assert.ok(t.includes("2 locales 12 keys No issues"), t);
    assert.ok(t.includes("Select a key"));
    assert.ok(html.includes('title="Reload from disk (Ctrl+R)"'));
    assert.ok(t.includes("Saved"));
    assert.ok(!t.includes("could not be loaded"));
  });

  test("load errors show a banner with one line per file", () => {
    const one = R.renderWorkspace({ project, loadErrors: [{ fileName: "fr.json", message: "Unexpected token" }] });
    assert.ok(text(one).includes("1 file could not be loaded fr.json: Unexpected token"));
    const two = R.renderWorkspace({
      project,
      loadErrors: [
        { fileName: "a", message: "x" },
        { fileName: "b", message: "y" },
      ],
    });
    assert.ok(text(two).includes("2 files could not be loaded"));
    assert.ok(!text(R.renderWorkspace({ project, loadErrors: [{ fileName: "a", message: "x" }], bannerHidden: true })).includes("could not be loaded"));
  });

  test("issue counts, the lock wait and a conflict read as the status bar words them", () => {
    const issues = { version: 1, total: 3, counts: { error: 1, warning: 2, info: 0 }, completion: { percent: 40, cells: 10, filled: 4, locales: {} } };
    const t1 = text(R.renderWorkspace({ project, loadErrors: [], editor: { issues, save: { ...SAVE, saveStatus: "saving", waitingForLock: true } } }));
    assert.ok(t1.includes("40%"), t1);
    assert.ok(t1.includes("1 error 2 warnings"), t1);
    assert.ok(t1.includes("Waiting for another Quillet write… Clear lock"), t1);
    const t2 = text(R.renderWorkspace({ project, loadErrors: [], editor: { save: { ...SAVE, saveConflict: { path: "de.json", open: false } } } }));
    assert.ok(t2.includes("File changed on disk"), t2);
    const t3 = text(R.renderWorkspace({ project, loadErrors: [], editor: { save: { ...SAVE, saveStatus: "error" } } }));
    assert.ok(t3.includes("Error saving"), t3);
  });

  test("the active-filter bar names each filter with its remove button", () => {
    const html = R.renderWorkspace({ project, loadErrors: [], filters: { query: "a very long search text here", showOnlyIssues: true, localeFilter: "de" } });
    const t = text(html);
    assert.ok(t.includes("“a very long searc…”"), t);
    assert.ok(html.includes('aria-label="Remove Issues filter"'));
    assert.ok(html.includes('aria-label="Remove Missing · de filter"'));
    assert.ok(t.includes("clear"));
  });

  test("the add-key form and the remove-key confirmation", () => {
    const html = R.renderWorkspace({
      project,
      loadErrors: [],
      editor: { info: { supportsNativePlural: true, flutterGen: true } },
      workspace: { addKeyOpen: true, addKeyError: "Key must use camelCase" },
    });
    assert.ok(text(html).includes("gen l10n"));
    assert.ok(html.includes('placeholder="newKeyName"'));
    assert.ok(text(html).includes("Plural key"));
    assert.ok(text(html).includes("Key must use camelCase Add Cancel"));
  });
});
