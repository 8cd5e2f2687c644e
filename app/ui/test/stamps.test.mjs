// The source-stamps pieces of the interface, rendered from the session's stamps state.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadModule } from "./support/bundle.mjs";

let R;
before(async () => {
  R = await loadModule("../test/support/render-entry.tsx");
});

const text = (html) => html.replace(/<[^>]+>/g, " ").replace(/\s+/g, " ").trim();

const base = {
  status: "ready", sourceStamps: true, reason: null, message: null, bannerHidden: false, banner: null,
  statusItem: null, settingsHelp: "Edits you save in Quillet confirm the translation.",
  verdictCounts: { current: 3, stale: 2 }, toCheck: 2, toCheckText: "2 to check", pendingAccepts: 0, inFlight: false,
};

describe("source stamps", () => {
  test("a paused view shows the banner, the status item and the setting's help", () => {
    const paused = {
      ...base, status: "refused", reason: "absent", toCheck: 0, toCheckText: null,
      banner: { title: "Source stamps are paused", text: ".quillet/source-stamps.json does not exist, but quillet.yaml turns source stamps on. Create it now, or run quillet accept --all.", offerCreate: true },
      statusItem: "Stamps paused",
      settingsHelp: "Paused: the stamps file does not exist. See the message above the editor.",
    };
    const t = text(R.renderStamps({ state: paused }));
    for (const s of [
      "Source stamps are paused",
      "Create it now, or run quillet accept --all.",
      "Create",
      "Stamps paused",
      "Source stamps", "Track stale translations",
      "Paused: the stamps file does not exist. See the message above the editor.",
    ]) assert.ok(t.includes(s), s);
    assert.ok(!R.renderStamps({ state: { ...paused, bannerHidden: true } }).includes("stamps-banner"));
    assert.ok(!R.renderStamps({ state: { ...paused, banner: { ...paused.banner, offerCreate: false } } }).includes("stamps-banner-create"));
  });

  test("a running view shows the to-check chip and a checked toggle; off shows neither", () => {
    const on = R.renderStamps({ state: base });
    assert.ok(text(on).includes("2 to check"));
    assert.match(on, /<input[^>]*type="checkbox"[^>]*checked=""/);
    assert.ok(!on.includes("stamps-banner"));
    const off = R.renderStamps({ state: { ...base, status: "off", sourceStamps: false, toCheckText: null, settingsHelp: null } });
    assert.ok(!off.includes("stamps-to-check"));
    assert.doesNotMatch(off, /checked=""/);
  });

  test("the confirmations name what they write and show the counts", () => {
    const preview = { kind: "ready", countsText: "5 translations in 1 locale get a stamp now.\n1 already has a stamp and keeps it. A stale one stays stale." };
    const enable = text(R.renderStamps({ state: base, confirm: { mode: "enable", preview } }));
    for (const s of ["Turn on source stamps?", "This writes .quillet/source-stamps.json, then adds sourceStamps: true to quillet.yaml. Commit both files.",
      "5 translations in 1 locale get a stamp now.", "1 already has a stamp and keeps it.", "Cancel", "Turn on"]) assert.ok(enable.includes(s), s);
    const create = text(R.renderStamps({ state: base, confirm: { mode: "create", preview } }));
    for (const s of ["Create the stamps file?", "If a teammate has the file, pull it instead: this file is new, and theirs would conflict with it.", "Create"])
      assert.ok(create.includes(s), s);
  });

  test("the outcome texts of turning stamps on", () => {
    assert.equal(R.stampsOutcomeText({ kind: "not-loaded" }, "enable"),
      "This project did not fully load, so its translations cannot be stamped. Fix what the message above the editor names, then turn this on.");
    assert.equal(R.stampsOutcomeText({ kind: "config", reason: "absent" }, "enable"),
      "quillet.yaml does not exist, so stamps cannot be turned on here. Run quillet init, or create the file, then turn this on.");
    assert.equal(R.stampsOutcomeText({ kind: "recount" }, "create"),
      "The project changed while this was open, so the counts above are new. Check them, then create the file.");
    assert.equal(R.stampsOutcomeText({ kind: "on" }, "enable"), null);
  });
});
