import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadModule } from "./support/bundle.mjs";
import { failure, fakeHost, tick } from "./support/host.mjs";

let B, C, M, S;
before(async () => {
  [B, C, M, S] = await Promise.all([
    loadModule("bridge.ts"),
    loadModule("controller.ts"),
    loadModule("stores/memory.ts"),
    loadModule("stores/settings.ts"),
  ]);
});

const PROJECT = {
  folderName: "shop",
  folderPath: "/w/shop",
  name: null,
  format: "arb",
  projectType: "flutter",
  baseLocale: "en",
  localeCount: 2,
  keyCount: 10,
  completionPercent: null,
  locales: [
    { locale: "en", keyCount: 10, isBase: true },
    { locale: "de", keyCount: 8, isBase: false },
  ],
  loadErrors: [{ fileName: "fr.arb", message: "Unexpected token" }],
  warnings: [],
};

const FLUTTER = { id: "flutter", label: "Flutter", failureHint: "Flutter project detected, but your .arb files weren't found in a standard location." };

async function started(answers = {}) {
  const host = fakeHost(answers);
  const bridge = new B.Bridge(host.transport);
  const stores = M.createMemoryStores();
  const c = new C.Controller(bridge, stores, S.createSettingsStores(() => null));
  let automation = false;
  await c.start(() => (automation = true));
  const emit = async (event, payload) => {
    bridge.emit(event, payload, "s-1");
    await tick();
  };
  return { host, bridge, stores, c, emit, automation: () => automation };
}

const openError = (over = {}) => ({
  folderPath: "/w/app",
  message: "",
  source: "picker",
  notFound: false,
  detectedProjectType: null,
  offerChooseFolder: false,
  ...over,
});

describe("start", () => {
  test("greets the host, reads the session state and the recent list", async () => {
    const recents = [{ folderPath: "/w/a", openedAt: 1, exists: true }];
    const { host, stores, automation } = await started({ "recent.list": () => recents });
    assert.deepEqual(host.methods(), ["session.hello", "session.state", "recent.list"]);
    assert.equal(stores.ui.get().hello.version, "1.6.2");
    assert.deepEqual(stores.ui.get().recents, recents);
    assert.equal(automation(), false);
  });

  test("automation sessions install the test hook; a reloaded page picks up an open project", async () => {
    const { stores, automation } = await started({
      "session.hello": () => ({ sessionId: "s-1", label: "main", version: "1.6.2", productName: "Quillet", automation: true, debug: false }),
      "session.state": () => ({ phase: "project", project: PROJECT, error: null }),
    });
    assert.equal(automation(), true);
    assert.equal(stores.editor.get().project.folderName, "shop");
    assert.equal(stores.editor.get().loadErrors.length, 1);
  });
});

describe("opening from the welcome screen", () => {
  test("loading sets busy and clears the previous outcome; opened shows the project", async () => {
    const { stores, emit } = await started();
    stores.welcome.set({ busy: false, error: "old", offerFolder: "/x", detectedType: FLUTTER, notFoundPath: "/y" });
    await emit("project.loading", { folderName: "shop" });
    assert.deepEqual(stores.welcome.get(), { busy: true, error: null, offerFolder: null, detectedType: null, notFoundPath: null, members: [] });
    await emit("project.opened", PROJECT);
    assert.equal(stores.welcome.get().busy, false);
    assert.equal(stores.editor.get().project, PROJECT);
    assert.deepEqual(stores.editor.get().loadErrors, PROJECT.loadErrors);
  });

  const failures = [
    ["the engine's message, no offer", openError({ message: "Boom" }), { error: "Boom", offerFolder: null, notFoundPath: null }],
    ["an empty message", openError(), { error: "Failed to load project", offerFolder: null, notFoundPath: null }],
    [
      "an offer of the localization folder choice",
      openError({ message: "No localization files found. Add a quillet.yaml with a path field pointing to your localization folder.", offerChooseFolder: true }),
      { error: "No localization files found. Add a quillet.yaml with a path field pointing to your localization folder.", offerFolder: "/w/app", notFoundPath: null },
    ],
    ["a recent folder that is gone", openError({ source: "recent", notFound: true, message: "x" }), { error: null, offerFolder: null, notFoundPath: "/w/app" }],
    ["any failed recent open", openError({ source: "recent", message: "x" }), { error: null, offerFolder: null, notFoundPath: "/w/app" }],
  ];
  for (const [name, err, expected] of failures) {
    test(`a failed open with ${name}`, async () => {
      const { stores, emit } = await started();
      await emit("project.loading", { folderName: "app" });
      await emit("project.openFailed", err);
      const w = stores.welcome.get();
      assert.deepEqual({ error: w.error, offerFolder: w.offerFolder, notFoundPath: w.notFoundPath }, expected);
      assert.equal(w.busy, false);
      assert.equal(stores.ui.get().detectedNotice, null);
    });
  }

  test("a detected project type shows the notice, then the folder choice; cancelling shows the hint and keeps the offer", async () => {
    const { host, stores, emit, c } = await started({
      "project.chooseLocalizationFolder": () => {
        throw failure("FAILED", FLUTTER.failureHint);
      },
    });
    await emit("project.openFailed", openError({ detectedProjectType: FLUTTER, message: "No localization files found." }));
    assert.deepEqual(stores.ui.get().detectedNotice, FLUTTER);
    assert.equal(stores.welcome.get().error, null, "nothing shows before the folder choice");
    assert.equal(host.methods().includes("project.chooseLocalizationFolder"), false);
    await c.acknowledgeDetectedNotice();
    assert.equal(stores.ui.get().detectedNotice, null);
    assert.equal(host.methods().at(-1), "project.chooseLocalizationFolder");
    assert.equal(stores.welcome.get().error, FLUTTER.failureHint);
    assert.equal(stores.welcome.get().offerFolder, "/w/app");
  });

  test("a dropped folder keeps the drop overlay until its open ends", async () => {
    const { stores, emit } = await started();
    await emit("drop.hover", { active: true });
    await emit("drop.hover", { active: false });
    await emit("project.loading", { folderName: "shop", source: "drag_drop" });
    assert.equal(stores.drop.get().active, true);
    await emit("project.opened", PROJECT);
    assert.equal(stores.drop.get().active, false);
    await emit("project.loading", { folderName: "app", source: "drag_drop" });
    await emit("project.openFailed", openError({ source: "drag_drop" }));
    assert.equal(stores.drop.get().active, false);
    // Other opens never show it.
    await emit("project.loading", { folderName: "shop", source: "picker" });
    assert.equal(stores.drop.get().active, false);
  });

  test("a failed open while a project is open changes nothing", async () => {
    const { stores, emit } = await started();
    await emit("project.opened", PROJECT);
    await emit("project.loading", { folderName: "other" });
    await emit("project.openFailed", openError({ message: "Boom", offerChooseFolder: true }));
    assert.equal(stores.editor.get().project, PROJECT);
    assert.equal(stores.welcome.get().error, null);
    assert.equal(stores.welcome.get().busy, false);
  });

  test("a refused recent open shows the host's text", async () => {
    const { stores, c } = await started({
      "project.openRecent": () => {
        throw failure("FAILED", "That folder is not in the recent projects list.");
      },
    });
    await c.openRecent("/nowhere");
    assert.equal(stores.welcome.get().error, "That folder is not in the recent projects list.");
  });

  test("opening is ignored while busy", async () => {
    const { host, c, emit } = await started();
    await emit("project.loading", { folderName: "a" });
    await c.openFolder();
    await c.openRecent("/w/a");
    assert.equal(host.methods().some((m) => m.startsWith("project.")), false);
  });

  test("removing a recent project asks the host, clears its not-found mark and reloads the list", async () => {
    let list = [{ folderPath: "/w/gone", openedAt: 1, exists: false }];
    const { host, stores, c, emit } = await started({
      "recent.list": () => list,
      "recent.remove": ({ folderPath }) => {
        list = list.filter((r) => r.folderPath !== folderPath);
        return null;
      },
    });
    await emit("project.openFailed", openError({ source: "recent", notFound: true, folderPath: "/w/gone" }));
    await c.removeRecent("/w/gone");
    assert.deepEqual(host.calls.find((x) => x.method === "recent.remove").params, { folderPath: "/w/gone" });
    assert.equal(stores.welcome.get().notFoundPath, null);
    assert.deepEqual(stores.ui.get().recents, []);
  });

  test("closing returns to the welcome screen with fresh recents", async () => {
    let list = [];
    const { stores, emit } = await started({ "recent.list": () => list });
    await emit("project.opened", PROJECT);
    list = [{ folderPath: "/w/shop", openedAt: 5, exists: true }];
    await emit("project.closed", null);
    await tick();
    assert.equal(stores.editor.get().project, null);
    assert.deepEqual(stores.editor.get().loadErrors, []);
    assert.deepEqual(stores.ui.get().recents, list);
  });
});

describe("quit and window close", () => {
  test("quit acknowledges first, then closes the window", async () => {
    const { host, emit } = await started();
    await emit("quit-requested", null);
    await tick();
    assert.deepEqual(host.methods().slice(3), ["ack_quit", "close_window"]);
  });

  test("the window manager's close runs the leave flow without acknowledging a quit", async () => {
    const { host, emit } = await started();
    await emit("close-requested", null);
    assert.deepEqual(host.methods().slice(3), ["close_window"]);
  });

  test("a second request while leaving is acknowledged but closes only once", async () => {
    let release;
    const { host, bridge } = await started({ close_window: () => new Promise((r) => (release = () => r(null))) });
    bridge.emit("quit-requested", null, "s-1");
    await tick();
    bridge.emit("quit-requested", null, "s-1");
    bridge.emit("close-requested", null, "s-1");
    await tick();
    release();
    await tick();
    assert.deepEqual(host.methods().slice(3), ["ack_quit", "close_window", "ack_quit"]);
  });

  test("failing acknowledgement still leaves; a failed close lets a later request try again", async () => {
    let closes = 0;
    const { host, emit } = await started({
      ack_quit: () => {
        throw failure("FAILED", "unknown window");
      },
      close_window: () => {
        closes++;
        throw failure("FAILED", "unknown window");
      },
    });
    await emit("quit-requested", null);
    await tick();
    await emit("close-requested", null);
    assert.equal(closes, 2);
    assert.ok(host.methods().includes("ack_quit"));
  });
});

describe("workspace roots", () => {
  test("the member folders a workspace offers open by name, and a new open clears them", async () => {
    const { host, stores, c, emit } = await started();
    await emit("project.openFailed", openError({ message: "No localization files found.", workspaceMembers: ["packages/app", "apps/web"] }));
    assert.deepEqual(stores.welcome.get().members, ["packages/app", "apps/web"]);
    await c.openMember("apps/web");
    assert.deepEqual(host.calls.at(-1), { id: host.calls.at(-1).id, method: "project.openMember", params: { member: "apps/web" } });
    await emit("project.loading", { folderName: "web", source: "picker" });
    assert.deepEqual(stores.welcome.get().members, []);
  });

  test("a Flutter workspace shows its members instead of the detected-type notice", async () => {
    const { stores, emit } = await started();
    await emit("project.openFailed", openError({ detectedProjectType: FLUTTER, workspaceMembers: ["packages/app"] }));
    assert.equal(stores.ui.get().detectedNotice, null);
    assert.deepEqual(stores.welcome.get().members, ["packages/app"]);
    assert.equal(stores.welcome.get().error, FLUTTER.failureHint);
    assert.equal(stores.welcome.get().offerFolder, "/w/app", "choosing a folder by hand stays possible");
  });
});

describe("leaving with unsaved edits", () => {
  test("quitting with a project open saves first, then closes", async () => {
    const { host, emit } = await started({ "session.leave": () => ({ result: "flushed" }) });
    await emit("project.opened", PROJECT);
    const n = host.calls.length;
    await emit("quit-requested", null);
    await tick();
    assert.deepEqual(host.methods().slice(n), ["ack_quit", "session.leave", "close_window"]);
  });

  test("edits that could not be saved are only lost when the user says so", async () => {
    const busy = "Another Quillet process is still writing to this project, so your latest edits are not saved yet.";
    const { host, stores, c, emit } = await started({ "session.leave": () => ({ result: "busy", reason: busy }) });
    await emit("project.opened", PROJECT);
    await emit("close-requested", null);
    await tick();
    assert.deepEqual(stores.ui.get().unsavedEdits, { reason: busy, caller: "quit" });
    c.resolveUnsaved(false);
    await tick();
    assert.equal(stores.ui.get().unsavedEdits, null);
    assert.equal(host.methods().includes("close_window"), false, "Keep Open keeps the window");

    await emit("close-requested", null);
    await tick();
    c.resolveUnsaved(true);
    await tick();
    assert.equal(host.methods().at(-1), "close_window");
  });

  test("closing a project the session could not save asks, then discards only on request", async () => {
    const calls = [];
    const { stores, c, emit } = await started({
      "project.close": (p) => {
        calls.push(p);
        return p.discardEdits ? { done: true } : { done: false, flush: "failed", reason: "Your latest edits could not be saved." };
      },
    });
    await emit("project.opened", PROJECT);
    const closing = c.closeProject();
    await tick();
    assert.deepEqual(stores.ui.get().unsavedEdits, { reason: "Your latest edits could not be saved.", caller: "close" });
    c.resolveUnsaved(true);
    await closing;
    assert.deepEqual(calls, [{}, { discardEdits: true }]);
  });
});

describe("menu and keys", () => {
  test("menu items act on this window's state", async () => {
    const { host, stores, emit } = await started();
    await emit("menu", { id: "about" });
    assert.equal(stores.ui.get().aboutOpen, true);
    stores.ui.set((s) => ({ ...s, aboutOpen: false }));
    await emit("menu", { id: "about-help" });
    assert.equal(stores.ui.get().aboutOpen, true);

    await emit("menu", { id: "close-project" });
    assert.equal(host.methods().includes("project.close"), false, "nothing to close without a project");
    await emit("menu", { id: "open-folder" });
    assert.equal(host.methods().at(-1), "project.pickFolder");
    await emit("project.opened", PROJECT);
    await emit("menu", { id: "close-project" });
    assert.equal(host.methods().at(-1), "project.close");

    const before = host.calls.length;
    for (const id of ["preferences", "documentation", "no-such-item"]) await emit("menu", { id });
    assert.equal(host.calls.length, before, "items without a feature here are ignored");

    await emit("menu", { id: "reload-project" });
    assert.equal(host.methods().at(-1), "project.reload");
    await emit("menu", { id: "add-key" });
    assert.equal(stores.workspace.get().addKeyOpen, true);
  });

  test("page shortcuts mirror the menu", async () => {
    const table = [
      [{ key: "o", ctrlKey: true }, true, "project.pickFolder"],
      [{ key: "O", ctrlKey: true }, true, "project.pickFolder"],
      [{ key: "n", metaKey: true }, true, "open_new_window"],
      [{ key: "w", ctrlKey: true }, true, "project.close"],
      [{ key: "o", ctrlKey: true, shiftKey: true }, false, null],
      [{ key: "o", ctrlKey: true, altKey: true }, false, null],
      [{ key: "o" }, false, null],
      [{ key: "r", ctrlKey: true }, false, null],
      [{ key: "k", ctrlKey: true }, false, null],
    ];
    for (const [ev, taken, method] of table) {
      const { host, c, emit } = await started();
      await emit("project.opened", PROJECT);
      const n = host.calls.length;
      const e = { ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...ev };
      assert.equal(c.handleKey(e), taken, JSON.stringify(ev));
      await tick();
      await tick();
      // Opening another folder saves the open project first.
      const after = host.calls.slice(n).map((x) => x.method).filter((m) => m !== "session.leave");
      assert.equal(after[0] ?? null, method, JSON.stringify(ev));
    }
  });
});

describe("update check from About", () => {
  const cases = [
    ["a package-managed install", () => false, "Updates are managed by your package manager"],
    ["an install the updater could serve", () => true, "Could not check for updates"],
    [
      "a failing support query (counts as supported)",
      () => {
        throw failure("FAILED", "x");
      },
      "Could not check for updates",
    ],
  ];
  for (const [name, answer, text] of cases) {
    test(name, async () => {
      const { c } = await started({ updater_supported: answer });
      assert.equal(await c.checkForUpdates(), text);
    });
  }

  test("a second press while checking does nothing", async () => {
    let release;
    const { c } = await started({ updater_supported: () => new Promise((r) => (release = () => r(false))) });
    const first = c.checkForUpdates();
    assert.equal(await c.checkForUpdates(), null);
    await tick();
    release();
    assert.equal(await first, "Updates are managed by your package manager");
  });
});

describe("workspace", () => {
  const busy = "Another Quillet process is still writing to this project, so your latest edits are not saved yet.";

  test("the direct reload asks before losing edits it could not save, and only then discards them", async () => {
    const { host, stores, c, emit } = await started({
      "project.reload": (p) => (p.discardEdits ? { done: true, reloaded: true } : { done: false, reason: busy }),
    });
    await emit("project.opened", PROJECT);
    const staying = c.reloadProject();
    await tick();
    assert.deepEqual(stores.ui.get().unsavedEdits, { reason: busy, caller: "reload" });
    c.resolveUnsaved(false);
    await staying;
    assert.deepEqual(
      host.calls.filter((r) => r.method === "project.reload").map((r) => r.params),
      [{}],
      "Keep Editing reloads nothing",
    );
    const going = c.reloadProject();
    await tick();
    c.resolveUnsaved(true);
    await going;
    assert.deepEqual(host.calls.filter((r) => r.method === "project.reload").at(-1).params, { discardEdits: true });
  });

  test("catalog, save and issue events reach the editor state; a new project starts clean", async () => {
    const { stores, c, emit } = await started();
    await emit("project.opened", PROJECT);
    c.setActiveKey("greeting");
    await emit("catalog.changed", { version: 7, keys: null, keyCount: 11, activeKey: "greeting" });
    await emit("save.status", { saveStatus: "saving", lastSavedAt: null, dirtyLocales: ["de"], waitingForLock: true, lockHolder: null, lockReclaimed: null, saveConflict: null });
    await emit("issues.changed", { version: 3, total: 1, counts: { error: 1, warning: 0, info: 0 } });
    let s = stores.editor.get();
    assert.equal(s.catalogVersion, 7);
    assert.equal(s.project.keyCount, 11);
    assert.equal(s.save.waitingForLock, true);
    assert.equal(s.issues.total, 1);
    // An older answer never lowers the version.
    await emit("catalog.changed", { version: 5, keys: ["x"], activeKey: null });
    assert.equal(stores.editor.get().catalogVersion, 7);
    await emit("project.opened", { ...PROJECT, folderPath: "/w/other" });
    s = stores.editor.get();
    assert.equal(s.activeKey, null);
    assert.equal(s.save.waitingForLock, false);
  });

  test("cells write through the operation of their kind without waiting", async () => {
    const { host, c, emit } = await started();
    await emit("project.opened", PROJECT);
    c.writeCell("de", "greeting", "Hallo");
    c.writeCell("de", "items", "Dinge", "other");
    await tick();
    const writes = host.calls.filter((r) => r.method.startsWith("catalog.update"));
    assert.deepEqual(
      writes.map((r) => [r.method, r.params]),
      [
        ["catalog.updateTranslation", { locale: "de", key: "greeting", value: "Hallo" }],
        ["catalog.updatePluralTranslation", { locale: "de", key: "items", quantity: "other", value: "Dinge" }],
      ],
    );
  });

  test("the add-key form shows the session's refusal and closes on success", async () => {
    const { stores, c, emit } = await started({
      "view.addKey": (p) => (p.name === "taken" ? { error: 'Key "taken" already exists' } : { error: null, key: p.name }),
    });
    await emit("project.opened", PROJECT);
    c.openAddKey();
    assert.equal(await c.addKey("taken", false), false);
    assert.equal(stores.workspace.get().addKeyError, 'Key "taken" already exists');
    assert.equal(stores.workspace.get().addKeyOpen, true);
    assert.equal(await c.addKey("fresh", false), true);
    assert.equal(stores.workspace.get().addKeyOpen, false);
    assert.equal(stores.editor.get().activeKey, "fresh");
  });
});

describe("code generation", () => {
  test("a missing flutter names the PATH; other failures are cut to 200 characters", () => {
    assert.equal(C.codeGenError("not_found: shell=/bin/zsh; PATH=/usr/bin"), "flutter not found — check your PATH (shell=/bin/zsh; PATH=/usr/bin)");
    assert.equal(C.codeGenError("not_found"), "flutter not found — check your PATH");
    assert.equal(C.codeGenError("x".repeat(300)).length, 200);
  });

  test("running, then done, then idle again", async () => {
    const { stores, c, emit } = await started({ run_flutter_gen: () => ({ ok: true, stdout: "", stderr: "" }) });
    await emit("project.opened", PROJECT);
    const run = c.runCodeGen();
    assert.equal(stores.workspace.get().codeGen.status, "running");
    await run;
    assert.equal(stores.workspace.get().codeGen.status, "done");
  });
});
