import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadModule } from "./support/bundle.mjs";
import { MemoryStorage, ThrowingStorage, captureConsole } from "./support/fakes.mjs";

let S; // stores/settings
let M; // stores/memory

before(async () => {
  S = await loadModule("stores/settings.ts");
  M = await loadModule("stores/memory.ts");
});

const record = (state, version = 0) => JSON.stringify({ state, version });

function storesWith(shared = {}, windowEntries = {}) {
  const places = { shared: new MemoryStorage(shared), window: new MemoryStorage(windowEntries) };
  return { places, stores: S.createSettingsStores((place) => places[place]) };
}

describe("persisted stores: reading", () => {
  test("empty storage gives every default", () => {
    const { stores } = storesWith();
    assert.deepEqual(stores.app.get(), S.APP_SETTINGS_DEFAULTS);
    assert.deepEqual(stores.theme.get(), { theme: "system" });
    assert.deepEqual(stores.appearance.get(), {
      density: "cozy",
      showLocaleFlags: false,
      tabularNumsEverywhere: true,
      zebraStriping: false,
    });
    assert.equal(stores.sidebar.get().groupingMode, "nested");
    assert.deepEqual(stores.issuesPanel.get(), { open: {}, orientation: "right" });
  });

  test("stored fields win, missing fields take defaults, unknown fields are kept", () => {
    const { stores } = storesWith({
      "quillet-appearance": record({ density: "compact", futureOption: { a: 1 } }),
    });
    const a = stores.appearance.get();
    assert.equal(a.density, "compact");
    assert.equal(a.tabularNumsEverywhere, true, "a field the old record lacks takes its default");
    assert.deepEqual(a.futureOption, { a: 1 });
  });

  test("unknown fields survive the next write", () => {
    const { stores, places } = storesWith({ "quillet-theme": record({ theme: "dark", extra: 7 }) });
    stores.theme.set((s) => ({ ...s, theme: "light" }));
    assert.deepEqual(JSON.parse(places.shared.getItem("quillet-theme")), {
      state: { theme: "light", extra: 7 },
      version: 0,
    });
  });

  test("a record of another version is not used and is logged", async () => {
    let stores;
    const errors = await captureConsole("error", () => {
      ({ stores } = storesWith({ "quillet-theme": record({ theme: "dark" }, 1) }));
    });
    assert.equal(stores.theme.get().theme, "system");
    assert.ok(errors.some((l) => l.includes("quillet-theme")), errors.join("\n"));
  });

  const fallbacks = [
    ["malformed JSON", "{not json"],
    ["a record without state", JSON.stringify({ version: 0 })],
    ["state that is not an object", JSON.stringify({ state: "dark", version: 0 })],
    ["state that is an array", JSON.stringify({ state: ["dark"], version: 0 })],
    ["a bare string", JSON.stringify("dark")],
    ["an unknown theme value", record({ theme: "blue" })],
    ["a theme of the wrong type", record({ theme: 1 })],
  ];
  for (const [name, text] of fallbacks) {
    test(`theme falls back to "system" on ${name}`, async () => {
      await captureConsole("error", () => {
        const { stores } = storesWith({ "quillet-theme": text });
        assert.equal(stores.theme.get().theme, "system");
      });
    });
  }

  test("appearance values of the wrong kind take their defaults", () => {
    const { stores } = storesWith({
      "quillet-appearance": record({ density: "huge", zebraStriping: "yes", showLocaleFlags: true }),
    });
    const a = stores.appearance.get();
    assert.equal(a.density, "cozy");
    assert.equal(a.zebraStriping, false);
    assert.equal(a.showLocaleFlags, true);
  });

  test("issues panel orientation outside right/bottom reads as right", () => {
    const { stores } = storesWith({}, { "quillet-issues-panel": record({ orientation: "left", open: { "/p": true } }) });
    assert.deepEqual(stores.issuesPanel.get(), { orientation: "right", open: { "/p": true } });
  });

  test("window stores read window storage, shared stores shared storage", () => {
    const { stores } = storesWith(
      { "quillet-sidebar": record({ groupingMode: "flat" }) },
      { "quillet-theme": record({ theme: "dark" }) },
    );
    assert.equal(stores.sidebar.get().groupingMode, "nested");
    assert.equal(stores.theme.get().theme, "system");
  });
});

describe("application settings: parallelism", () => {
  const cases = [
    [20, 8],
    [12, 8],
    [8, 8],
    [3.7, 3],
    [1, 1],
    [0, 1],
    [-4, 1],
    ["x", 2],
    ["4", 2],
    [null, 2],
    [true, 2],
  ];
  for (const [stored, expected] of cases) {
    test(`stored ${JSON.stringify(stored)} reads as ${expected}`, () => {
      const { stores } = storesWith({ "quillet-app-settings": record({ aiParallelism: stored }) });
      assert.equal(stores.app.get().aiParallelism, expected);
    });
  }

  test("non-finite numbers read as 2", () => {
    for (const v of [NaN, Infinity, -Infinity]) assert.equal(S.normalizeParallelism(v), 2, String(v));
  });

  test("setters store the normalised value and raise the matching flags", () => {
    let s = S.APP_SETTINGS_DEFAULTS;
    s = S.appSettings.setParallelism(s, 99);
    assert.equal(s.aiParallelism, 8);
    s = S.appSettings.setProvider(s, "anthropic");
    assert.equal(s.hasAiProviderBeenSet, true);
    assert.equal(s.hasAiModelBeenSet, false);
    s = S.appSettings.setModel(s, "m");
    assert.equal(s.hasAiModelBeenSet, true);
    s = S.appSettings.setBaseUrl(s, "");
    assert.equal(s.localLlmBaseUrl, S.APP_SETTINGS_DEFAULTS.localLlmBaseUrl, "an empty URL stores the default");
    assert.equal(s.hasBaseUrlBeenSet, true);
  });
});

describe("persisted stores: writing", () => {
  test("every change writes {state, version: 0}", () => {
    const { stores, places } = storesWith();
    stores.appearance.set((s) => ({ ...s, zebraStriping: true }));
    const saved = JSON.parse(places.shared.getItem("quillet-appearance"));
    assert.equal(saved.version, 0);
    assert.equal(saved.state.zebraStriping, true);
    assert.equal(saved.state.density, "cozy");
  });

  test("a change reaches subscribers with the previous record", () => {
    const { stores } = storesWith();
    const seen = [];
    stores.theme.subscribe((s, prev) => seen.push([prev.theme, s.theme]));
    stores.theme.set({ theme: "dark" });
    assert.deepEqual(seen, [["system", "dark"]]);
  });

  test("unavailable storage keeps the store in memory and warns on each change", async () => {
    const stores = S.createSettingsStores(() => null);
    const warnings = await captureConsole("warn", () => {
      stores.theme.set({ theme: "dark" });
      stores.theme.set({ theme: "light" });
    });
    assert.equal(stores.theme.get().theme, "light");
    assert.equal(warnings.length, 2);
  });

  test("storage that throws on every access gives defaults and never throws to the caller", async () => {
    const bad = new ThrowingStorage();
    const stores = S.createSettingsStores(() => bad);
    assert.equal(stores.theme.get().theme, "system");
    await captureConsole("warn", () => stores.theme.set({ theme: "dark" }));
    assert.equal(stores.theme.get().theme, "dark");
  });
});

describe("raw stored values", () => {
  test("keybinding overrides: only string chords of an object's overrides", () => {
    const table = [
      [undefined, {}],
      ["{broken", {}],
      ["[]", {}],
      [JSON.stringify({ overrides: [] }), {}],
      [JSON.stringify({ overrides: { "palette.open": "mod+k", bad: 3 } }), { "palette.open": "mod+k" }],
    ];
    for (const [text, expected] of table) {
      const st = new MemoryStorage(text === undefined ? {} : { "quillet-keybindings": text });
      assert.deepEqual(S.readKeybindingOverrides(st), expected, String(text));
    }
    assert.deepEqual(S.readKeybindingOverrides(new ThrowingStorage()), {});
  });

  test("palette recents: strings only, at most five", () => {
    const table = [
      ["{}", []],
      ["nope", []],
      [JSON.stringify(["a", 1, "b"]), ["a", "b"]],
      [JSON.stringify(["1", "2", "3", "4", "5", "6"]), ["1", "2", "3", "4", "5"]],
    ];
    for (const [text, expected] of table) {
      assert.deepEqual(S.readPaletteRecents(new MemoryStorage({ "quillet-palette-recents": text })), expected, text);
    }
  });

  test("dismissed update version is a raw string, removed when cleared", () => {
    const st = new MemoryStorage();
    assert.equal(S.readDismissedVersion(st), null);
    S.writeDismissedVersion(st, "1.7.0");
    assert.equal(st.getItem("quillet:update-dismissed-version"), "1.7.0");
    assert.equal(S.readDismissedVersion(st), "1.7.0");
    S.writeDismissedVersion(st, null);
    assert.equal(S.readDismissedVersion(st), null);
    assert.equal(S.readDismissedVersion(new ThrowingStorage()), null);
  });
});

describe("update state", () => {
  test("starts from the shared dismissed version; setting it writes or removes the raw value", () => {
    const { stores, places } = storesWith({ "quillet:update-dismissed-version": "1.7.0" });
    assert.deepEqual(stores.update.get(), { availableVersion: null, updateDialogOpen: false, dismissedVersion: "1.7.0" });
    stores.update.setDismissedVersion("1.8.0");
    assert.equal(places.shared.getItem("quillet:update-dismissed-version"), "1.8.0");
    assert.equal(stores.update.get().dismissedVersion, "1.8.0");
    stores.update.setDismissedVersion(null);
    assert.equal(places.shared.getItem("quillet:update-dismissed-version"), null);
    assert.equal(stores.update.get().dismissedVersion, null);
  });
});

describe("project layout", () => {
  const L = () => S.layout;
  const base = () => S.SIDEBAR_DEFAULTS;

  test("detail view defaults to grid up to 6 locales, list from 7, unless chosen", () => {
    assert.equal(L().detailView(base(), "/p", 6), "grid");
    assert.equal(L().detailView(base(), "/p", 7), "list");
    const chosen = L().setDetailView(base(), "/p", "grid");
    assert.equal(L().detailView(chosen, "/p", 7), "grid");
    assert.equal(L().detailView(chosen, "/other", 7), "list");
  });

  test("sizes default per folder", () => {
    assert.equal(L().sidebarWidth(base(), "/p"), 280);
    assert.equal(L().issuesPanelWidth(base(), "/p"), 280);
    assert.equal(L().issuesPanelHeight(base(), "/p"), 220);
    assert.equal(L().sidebarCollapsed(base(), "/p"), false);
    const s = L().setSidebarWidth(base(), "/p", 333);
    assert.equal(L().sidebarWidth(s, "/p"), 333);
    assert.equal(L().sidebarWidth(s, "/q"), 280);
  });

  test("toggling a group adds then removes it; operations never mutate", () => {
    const s0 = base();
    const s1 = L().toggleGroup(s0, "/p", "home");
    const s2 = L().toggleGroup(L().toggleGroup(s1, "/p", "settings"), "/p", "home");
    assert.deepEqual(L().collapsedGroups(s1, "/p"), ["home"]);
    assert.deepEqual(L().collapsedGroups(s2, "/p"), ["settings"]);
    assert.deepEqual(s0.collapsedGroups, {});
  });

  test("resetting a folder removes it from every map and leaves others", () => {
    let s = base();
    for (const f of ["/p", "/q"]) {
      s = L().toggleGroup(s, f, "g");
      s = L().setDetailView(s, f, "list");
      s = L().setSidebarWidth(s, f, 300);
      s = L().setIssuesPanelWidth(s, f, 300);
      s = L().setIssuesPanelHeight(s, f, 300);
      s = L().toggleSidebarCollapsed(s, f);
    }
    const r = L().resetFolder(s, "/p");
    for (const k of ["collapsedGroups", "detailView", "sidebarWidths", "issuesPanelWidths", "issuesPanelHeights", "sidebarCollapsed"]) {
      assert.equal("/p" in r[k], false, k);
      assert.equal("/q" in r[k], true, k);
    }
  });

  test("issues panel toggling starts from the caller's default", () => {
    const P = S.issuesPanel;
    const s0 = S.ISSUES_PANEL_DEFAULTS;
    assert.equal(P.isOpen(s0, "/p", true), true);
    const s1 = P.toggle(s0, "/p", true);
    assert.equal(P.isOpen(s1, "/p", true), false);
    assert.equal(P.isOpen(P.toggle(s0, "/p", false), "/p", true), true);
  });
});

describe("editor state", () => {
  const project = { folderName: "p", folderPath: "/p", locales: [], loadErrors: [], warnings: [] };

  test("setting a project keeps viewMode and loadErrors; closing clears project and loadErrors", () => {
    let s = { ...M.EDITOR_DEFAULTS, viewMode: "settings", loadErrors: [{ fileName: "a", message: "b" }] };
    s = M.editorOps.setProject(s, project, { id: "flutter", label: "Flutter", failureHint: "h" });
    assert.equal(s.project, project);
    assert.equal(s.viewMode, "settings");
    assert.equal(s.loadErrors.length, 1);
    assert.equal(s.detectedProjectType.id, "flutter");
    const closed = M.editorOps.closeProject(s);
    assert.equal(closed.project, null);
    assert.equal(closed.detectedProjectType, null);
    assert.deepEqual(closed.loadErrors, []);
    assert.equal(closed.viewMode, "settings");
  });
});

describe("list view folds", () => {
  test("rows start expanded; folds are kept per project in window storage; another project starts over", () => {
    const { places, stores } = storesWith();
    const id = S.listRows.id("itemCount", "de", false);
    assert.equal(id, "itemCount::de");
    assert.equal(S.listRows.id("gender", "de", true), "select::gender::de");
    assert.equal(S.listRows.expanded(stores.listRows.get(), "/p", id), true);
    stores.listRows.set((s) => S.listRows.toggle(s, "/p", id));
    assert.equal(S.listRows.expanded(stores.listRows.get(), "/p", id), false);
    assert.deepEqual(JSON.parse(places.window.getItem("ql-expanded-plural-keys-lv")).state, { folder: "/p", collapsed: [id] });
    // The same project opened again keeps its folds; another one does not.
    assert.equal(S.listRows.expanded(S.listRows.forProject(stores.listRows.get(), "/p"), "/p", id), false);
    const other = S.listRows.forProject(stores.listRows.get(), "/q");
    assert.deepEqual(other, { folder: "/q", collapsed: [] });
    assert.equal(S.listRows.expanded(stores.listRows.get(), "/q", id), true);
    stores.listRows.set((s) => S.listRows.toggle(s, "/p", id));
    assert.equal(S.listRows.expanded(stores.listRows.get(), "/p", id), true);
  });
});
