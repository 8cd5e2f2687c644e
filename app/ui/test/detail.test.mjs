// The detail panel's pieces that need no session: the length meter, the character-width preview
// and the read-only unsupported entry.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadModule } from "./support/bundle.mjs";

let R;
before(async () => {
  R = await loadModule("../test/support/render-entry.tsx");
});

const text = (html) => html.replace(/<[^>]+>/g, " ").replace(/\s+/g, " ").trim();

describe("length meter", () => {
  test("tones: red above the budget, amber from 90 %, the base apart from the other locales", () => {
    const cases = [
      [31, 30, false, "over"],
      [27, 30, false, "near"],
      [30, 30, false, "near"],
      [26, 30, false, "ok"],
      [26, 30, true, "base"],
      [500, null, false, "ok"],
    ];
    for (const [length, limit, base, tone] of cases) assert.equal(R.meterTone(length, limit, base), tone, `${length}/${limit}`);
  });

  test("reads {n}ch, is labelled against its budget, and the bar fills up to 100 %", () => {
    const html = R.renderMeter({ length: 45, limit: 30, bar: true });
    assert.match(html, /aria-label="45 of 30 characters"/);
    assert.match(html, /width:100%/);
    assert.equal(text(html), "45ch");
    assert.match(R.renderMeter({ length: 15, limit: 30, bar: true }), /width:50%/);
    assert.match(R.renderMeter({ length: 4, limit: null }), /aria-label="4 characters"/);
  });

  test("the width preview lists every metered locale with the budget; nothing without a budget member", () => {
    const panel = {
      key: "save",
      budget: { limit: 12, explanation: "Auto: 12ch for a 4ch source (shorter strings expand more)" },
      locales: [
        { locale: "en", isBase: true, length: 4 },
        { locale: "de", isBase: false, length: 9 },
        { locale: "fr", isBase: false },
      ],
    };
    const t = text(R.renderWidthPreview(panel));
    assert.ok(t.startsWith("Character-width preview Budget: 12ch"), t);
    assert.ok(t.includes("en 4ch") && t.includes("de 9ch") && !t.includes("fr"), t);
    assert.equal(R.renderWidthPreview({ ...panel, budget: undefined }), "");
  });
});

describe("unsupported entry", () => {
  test("shows why, the format and each variable's forms, with no text box", () => {
    const html = R.renderUnsupported({
      locale: "fr", dir: "ltr",
      unsupported: {
        message: "Quillet can't edit entries with more than one format variable. Edit this one in Xcode.",
        format: "%#@files@ in %#@folders@",
        variables: [{ name: "files", forms: [{ quantity: "one", value: "%d fichier" }, { quantity: "other", value: "%d fichiers" }] }],
      },
    });
    const t = text(html).replace(/&#x27;/g, "'");
    for (const s of ["Unsupported entry, read only", "Quillet can't edit entries with more than one format variable.", "Format %#@files@ in %#@folders@", "files", "one %d fichier", "other %d fichiers"])
      assert.ok(t.includes(s), s);
    assert.ok(!html.includes("<textarea"));
  });
});

describe("writing plural forms", () => {
  // A host answering from a script: each pluralizeKey answer in turn; flushes always succeed.
  function host(answers, flush = { result: "flushed", version: 7 }) {
    const calls = [];
    const call = async (method, params) => {
      calls.push([method, params]);
      if (method === "save.flush") return flush;
      return answers.shift();
    };
    return { call, calls };
  }
  const forms = { one: "{{count}} file", other: "{{count}} files" };

  test("an edit between the save and the write means another try, for the catalog that save left", async () => {
    const h = host([{ status: "changed" }, { status: "ok", result: { changed: ["en.json"] } }]);
    assert.deepEqual(await R.writePluralForms(h.call, "files", forms, () => true), { kind: "written", result: { changed: ["en.json"] } });
    assert.deepEqual(h.calls.map(([m]) => m), ["save.flush", "catalog.pluralizeKey", "save.flush", "catalog.pluralizeKey"]);
    assert.equal(h.calls[1][1].expectVersion, 7);
  });

  test("three changed catalogs, a refused save, a refusal naming a form, and a closed folder", async () => {
    const changed = host([{ status: "changed" }, { status: "changed" }, { status: "changed" }]);
    assert.deepEqual(await R.writePluralForms(changed.call, "files", forms, () => true),
      { kind: "error", message: "The project changed while writing. Nothing was written. Try again.", field: null });
    assert.equal(changed.calls.length, 6);
    const busy = host([], { result: "busy" });
    assert.equal((await R.writePluralForms(busy.call, "files", forms, () => true)).message,
      "Another Quillet process is still writing to this project, so your latest edits are not saved yet. Nothing was written.");
    const refused = host([{ status: "error", error: { code: "x", message: '"files": the "one" form must use {{count}}.' } }]);
    assert.deepEqual(await R.writePluralForms(refused.call, "files", forms, () => true),
      { kind: "error", message: '"files": the "one" form must use {{count}}.', field: "one" });
    const gone = host([{ status: "ok", result: {} }]);
    assert.deepEqual(await R.writePluralForms(gone.call, "files", forms, () => false), { kind: "closed" });
    assert.equal(gone.calls.length, 1);
  });
});

describe("plural forms added", () => {
  test("names the forms and the file, then each locale that now owes forms", () => {
    const result = { changed: ["public/locales/en/common.json"], forms: ["one", "other"], owedByLocale: { de: ["one", "other"], fr: [] } };
    assert.deepEqual(R.pluralFormsAddedNote("fileCount", result), [
      "fileCount now has one, other in public/locales/en/common.json.",
      "de: one, other",
      "They show as missing in the Issues panel. Translate them there.",
    ]);
    assert.deepEqual(R.pluralFormsAddedNote("fileCount", { forms: ["one", "other"], owedByLocale: { fr: [] } }), [
      "fileCount now has one, other in the base file.",
      "No other locale owes a form for it.",
    ]);
  });
});

describe("list view window", () => {
  test("draws the rows whose estimated place meets the viewport, with overscan, in steps of four, clamped to the list", () => {
    // 72 px rows under a 200 px header, viewport 720 px.
    assert.deepEqual(R.localeWindow(0, 720, 200, 100), { start: 0, end: 16 });
    assert.deepEqual(R.localeWindow(200 + 72 * 50, 720, 200, 100), { start: 40, end: 68 });
    // A scroll of a few pixels asks for the same window.
    assert.deepEqual(R.localeWindow(200 + 72 * 49, 720, 200, 100), { start: 40, end: 68 });
    assert.deepEqual(R.localeWindow(200 + 72 * 49 + 30, 720, 200, 100), { start: 40, end: 68 });
    assert.deepEqual(R.localeWindow(1e6, 720, 200, 100), { start: 100, end: 100 });
  });
});
