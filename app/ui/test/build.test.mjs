// The bundle as the host embeds it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { before, describe, test } from "node:test";
import { buildUi, BUNDLE_LIMIT } from "../build.mjs";
import { tempDir } from "./support/bundle.mjs";

describe("built interface", () => {
  let out, result;
  before(async () => {
    out = tempDir("out-");
    result = await buildUi(out, { log: () => {} });
  });
  const read = (f) => readFileSync(path.join(out, f), "utf8");

  test("the start-up theme script loads before the style sheet and the app", () => {
    const html = read("index.html");
    const theme = html.indexOf('<script src="theme.js"></script>');
    const css = html.indexOf('<link rel="stylesheet" href="app.css">');
    const app = html.indexOf('<script src="app.js"');
    assert.ok(theme > 0 && theme < css && css < app, html);
  });

  test("no inline script, no remote address, no eval in the page", () => {
    const html = read("index.html");
    for (const m of html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) {
      assert.match(m[1], /src="[a-z]+\.js"/, "every script is a file");
      assert.equal(m[2].trim(), "", "no inline code");
    }
    assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//);
    assert.doesNotMatch(read("app.js"), /\beval\(|new Function\(/);
  });

  test("the resource list names every file, relative to the output folder", () => {
    const xml = read("ui.gresource.xml");
    assert.match(xml, /<gresources>\s*<gresource prefix="\/app">/);
    const listed = [...xml.matchAll(/<file>([^<]+)<\/file>/g)].map((m) => m[1]).sort();
    assert.deepEqual(listed, ["app.css", "app.js", "icon.svg", "index.html", "theme.js"]);
    assert.deepEqual(listed, [...result.files].sort());
  });

  test("bundle stays within its budget", () => {
    assert.ok(result.js + result.css < BUNDLE_LIMIT, `${result.js + result.css} bytes`);
  });
});
