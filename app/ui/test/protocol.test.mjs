// The page and the host must agree on every method and event name.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { compareLists, extractLists } from "./support/protocol-lists.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TS_FILE = path.resolve(HERE, "../src/protocol.ts");
const HPP_FILE = path.resolve(HERE, "../../protocol.hpp");
const read = (p) => readFileSync(p, "utf8");

describe("protocol list reader", () => {
  const expected = { methods: ["session.hello", "recent.remove", "test.menu"], events: ["menu", "drop.hover"] };

  test("reads the host's table form", () => {
    assert.deepEqual(extractLists(read(path.join(HERE, "fixtures/protocol-sample.hpp"))), expected);
  });

  test("reads the page's array form", () => {
    assert.deepEqual(extractLists(read(path.join(HERE, "fixtures/protocol-sample.ts"))), expected);
  });

  test("missing markers are an error, not an empty list", () => {
    assert.throws(() => extractLists('const x = ["a"];', "x.ts"), /markers .*protocol:methods-begin.* not found/);
  });

  test("differences are reported on each side, with duplicates", () => {
    assert.deepEqual(compareLists(["a", "b", "b"], ["b", "c"]), { onlyInA: ["a"], onlyInB: ["c"], duplicates: ["b"] });
  });
});

test("page and host list the same methods and events", () => {
  if (!existsSync(HPP_FILE)) {
    assert.fail(`app/protocol.hpp does not exist (looked for ${path.relative(process.cwd(), HPP_FILE)}): the host's protocol table is needed to check the page's lists against it`);
  }
  const host = extractLists(read(HPP_FILE), "app/protocol.hpp");
  const page = extractLists(read(TS_FILE), "app/ui/src/protocol.ts");
  const problems = [];
  for (const kind of ["methods", "events"]) {
    const d = compareLists(page[kind], host[kind]);
    if (d.onlyInA.length) problems.push(`${kind} only in app/ui/src/protocol.ts: ${d.onlyInA.join(", ")}`);
    if (d.onlyInB.length) problems.push(`${kind} only in app/protocol.hpp: ${d.onlyInB.join(", ")}`);
    if (d.duplicates.length) problems.push(`${kind} listed twice: ${d.duplicates.join(", ")}`);
  }
  assert.deepEqual(problems, [], problems.join("\n"));
});
