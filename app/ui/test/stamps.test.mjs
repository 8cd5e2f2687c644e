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
      "Create", "Reload project", "Settings",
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

  test("a running view's to-check chip and a paused view's status item are buttons", () => {
    assert.match(R.renderStamps({ state: base }), /<button[^>]*data-testid="stamps-to-check"[^>]*>2 to check<\/button>/);
    const paused = { ...base, status: "refused", statusItem: "Stamps paused", toCheckText: null };
    assert.match(R.renderStamps({ state: paused }), /<button[^>]*title="Source stamps are paused. Click to see why."[^>]*>Stamps paused<\/button>/);
  });
});

describe("stamps in the detail panel and the key tree", () => {
  const stale = {
    status: "stale", label: "Stale", code: "translation_stale",
    message: "Confirmed against \"Hello, {name}!\", now \"Hello there, {name}!\".",
    detail: "The base text changed since this was confirmed. Edit the translation, or accept it if it still fits.",
    was: "Hello, {name}!", now: "Hello there, {name}!", nowLabel: "Now", wholeMessage: false,
    seenBase: "Hello there, {name}!", seenTranslation: "Hallo, {name}!",
  };

  test("a stale cell: its badge titled with the issue message, the texts then and now, and the accept button", () => {
    const html = R.renderStampNote({ stamp: stale });
    assert.match(html, /<span[^>]*title="Confirmed against &quot;Hello, \{name\}!&quot;, now &quot;Hello there, \{name\}!&quot;."[^>]*>Stale<\/span>/);
    const t = text(html);
    for (const s of [stale.detail, "Was Hello, {name}!", "Now Hello there, {name}!", "Accept translation"]) assert.ok(t.includes(s), s);
    assert.match(html, /<button[^>]*aria-label="Accept translation"/);
    assert.ok(!t.includes("Whole message") && !t.includes("This form only."));
  });

  test("busy, failed, a form, an unconfirmed cell and a whole message read as they should", () => {
    const busy = R.renderStampNote({ stamp: stale, state: "busy" });
    assert.ok(text(busy).includes("Accepting…"));
    assert.match(busy, /<button[^>]*disabled=""[^>]*>Accepting…/);
    assert.ok(text(R.renderStampNote({ stamp: stale, state: "failed" })).includes("Not saved yet. Quillet tries again on the next save."));
    assert.ok(text(R.renderStampNote({ stamp: stale, form: true })).includes("accept it if it still fits. This form only."));
    const unconfirmed = { ...stale, status: "unconfirmed", label: "Unconfirmed", was: undefined, nowLabel: "Base",
      detail: "Nobody confirmed this translation against the base text yet.", wholeMessage: true };
    const t = text(R.renderStampNote({ stamp: unconfirmed }));
    for (const s of ["Unconfirmed", "Whole message", "Base Hello there, {name}!"]) assert.ok(t.includes(s), s);
    assert.ok(!t.includes("Was "));
  });

  test("an empty key list: every translation confirmed under the stale filter, else no matches or no keys", () => {
    assert.equal(text(R.renderTreeEmpty({ allConfirmed: true, filtered: true })).replace(/&#x27;/g, "'"),
      "Every translation is confirmed No translation is stale or unconfirmed against today's base text.");
    assert.equal(text(R.renderTreeEmpty({ filtered: true })), "No matches");
    assert.equal(text(R.renderTreeEmpty({ filtered: false })), "No keys");
  });
});
