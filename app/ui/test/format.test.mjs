import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadModule } from "./support/bundle.mjs";

let F;
before(async () => {
  F = await loadModule("format.ts");
});

describe("recent project rows", () => {
  test("path shortening keeps paths of up to three segments", () => {
    const table = [
      ["/home/ana/app", "/home/ana/app"],
      ["/home/ana/code/app", "…/code/app"],
      ["/home/ana/code/mobile/app/", "…/mobile/app"],
      ["app", "app"],
      ["C:\\Users\\ana\\src\\app", "…/src/app"],
      ["/a/b", "/a/b"],
    ];
    for (const [input, expected] of table) assert.equal(F.shortenPath(input), expected, input);
  });

  test("name is the record's name, else the last path segment", () => {
    assert.equal(F.recentName({ name: "Shop", folderPath: "/x/y" }), "Shop");
    assert.equal(F.recentName({ name: null, folderPath: "/x/my-app" }), "my-app");
    assert.equal(F.recentName({ folderPath: "/x/my-app/" }), "my-app");
    assert.equal(F.recentName({ name: "", folderPath: "C:\\work\\shop" }), "shop");
  });

  test("counts line shows only the stored parts", () => {
    const table = [
      [{ localeCount: 3, keyCount: 120, completionPercent: 87 }, "3 locales · 120 keys · 87%"],
      [{ localeCount: 3, keyCount: 120 }, "3 locales · 120 keys"],
      [{ keyCount: 0, completionPercent: 100 }, "0 keys · 100%"],
      [{ localeCount: null, keyCount: null, completionPercent: null }, ""],
      [{ localeCount: 1 }, "1 locales"],
    ];
    for (const [record, expected] of table) assert.equal(F.countsLine(record), expected, JSON.stringify(record));
  });

  test("the percentage is marked complete only at 100", () => {
    const kind = (p) => F.countsParts({ completionPercent: p }).at(-1).kind;
    assert.equal(kind(100), "complete");
    assert.equal(kind(99), "partial");
    assert.equal(kind(0), "partial");
    assert.equal(F.countsParts({ localeCount: 2 })[0].kind, "plain");
  });

  test("format chips use each format's short label", () => {
    const table = [
      ["arb", "ARB"],
      ["ios-strings", "STR"],
      ["android-xml", "XML"],
      ["i18next-json", "JSON"],
      ["xcstrings", "XCS"],
      ["yaml", null],
      [null, null],
      [undefined, null],
      ["toString", null],
    ];
    for (const [id, label] of table) assert.equal(F.displayLabel(id), label, String(id));
  });

  test("recent rows step 50 ms apart for at most 8 steps", () => {
    assert.deepEqual([0, 1, 7, 8, 9, 20].map(F.recentRowDelayStep), [0, 1, 7, 8, 8, 8]);
  });
});

describe("time since opened", () => {
  const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
  const s = 1000;
  const m = 60 * s;
  const h = 60 * m;
  const d = 24 * h;
  const table = [
    [0, "just now"],
    [59 * s, "just now"],
    [60 * s, "1m ago"],
    [59 * m + 59 * s, "59m ago"],
    [60 * m, "1h ago"],
    [23 * h + 59 * m, "23h ago"],
    [24 * h, "1d ago"],
    [6 * d + 23 * h, "6d ago"],
    [-5 * s, "just now"],
  ];
  for (const [ago, expected] of table) {
    test(`${ago / 1000}s ago reads "${expected}"`, () => assert.equal(F.timeSince(now - ago, now), expected));
  }

  test("a week or more shows the local date", () => {
    const opened = new Date(2026, 0, 5, 23, 30).getTime();
    assert.equal(F.timeSince(opened, now), "2026-01-05");
    assert.equal(F.timeSince(now - 7 * d, now), "2026-06-08");
  });
});

test("load-error heading is singular for one file", () => {
  assert.equal(F.loadErrorHeading(1), "1 file could not be loaded");
  assert.equal(F.loadErrorHeading(2), "2 files could not be loaded");
});
