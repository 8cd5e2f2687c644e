import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadModule } from "./support/bundle.mjs";
import { HELLO, failure, fakeHost } from "./support/host.mjs";

let B;
before(async () => {
  B = await loadModule("bridge.ts");
});

describe("requests", () => {
  test("each request carries a fresh id, the method and an object of params", async () => {
    const host = fakeHost({ "recent.remove": () => null });
    const bridge = new B.Bridge(host.transport);
    await bridge.call("recent.list");
    await bridge.call("recent.remove", { folderPath: "/p" });
    assert.deepEqual(
      host.calls.map((c) => [c.method, c.params]),
      [
        ["recent.list", {}],
        ["recent.remove", { folderPath: "/p" }],
      ],
    );
    assert.notEqual(host.calls[0].id, host.calls[1].id);
  });

  test("an ok:false reply becomes a BridgeError with its code and message", async () => {
    const host = fakeHost({ "project.openRecent": () => { throw failure("FAILED", "That folder is not in the recent projects list."); } });
    const bridge = new B.Bridge(host.transport);
    await assert.rejects(bridge.call("project.openRecent", { folderPath: "/x" }), (err) => {
      assert.ok(err instanceof B.BridgeError);
      assert.equal(err.code, "FAILED");
      assert.equal(err.message, "That folder is not in the recent projects list.");
      return true;
    });
  });

  test("transport failures and malformed replies are BridgeErrors too", async () => {
    const rejecting = new B.Bridge(() => Promise.reject(new Error("handler gone")));
    await assert.rejects(rejecting.call("recent.list"), { name: "BridgeError", code: "TRANSPORT", message: "handler gone" });
    const garbled = new B.Bridge(async () => "nonsense");
    await assert.rejects(garbled.call("recent.list"), { code: "TRANSPORT" });
  });

  test("the default transport posts to the webkit handler, else an injected one, else refuses", async () => {
    const posted = [];
    const webkitWin = { webkit: { messageHandlers: { bridge: { postMessage: async (m) => (posted.push(m), { ok: true, result: 5 }) } } } };
    assert.equal(await new B.Bridge(B.defaultTransport(webkitWin)).call("get_device_id"), 5);
    assert.equal(posted[0].method, "get_device_id");

    const injected = { __quilletTransport: async () => ({ ok: true, result: "x" }) };
    assert.equal(await new B.Bridge(B.defaultTransport(injected)).call("get_device_id"), "x");

    await assert.rejects(new B.Bridge(B.defaultTransport({})).call("get_device_id"), { code: "UNAVAILABLE" });
  });
});

describe("events", () => {
  test("events before hello wait for it and are then filtered by session", async () => {
    let releaseHello;
    const host = fakeHost({ "session.hello": () => new Promise((r) => (releaseHello = () => r(HELLO))) });
    const bridge = new B.Bridge(host.transport);
    const seen = [];
    bridge.on("menu", (p) => seen.push(p.id));
    const hello = bridge.hello();
    bridge.emit("menu", { id: "early" }, "s-1");
    bridge.emit("menu", { id: "stale" }, "s-0");
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(seen, [], "nothing is delivered before the session is known");
    releaseHello();
    await hello;
    bridge.emit("menu", { id: "late" }, "s-1");
    bridge.emit("menu", { id: "no-session" });
    assert.deepEqual(seen, ["early", "late"]);
  });

  test("hello is asked once; unsubscribed handlers stop; a throwing handler does not stop the others", async () => {
    const host = fakeHost();
    const bridge = new B.Bridge(host.transport);
    await Promise.all([bridge.hello(), bridge.hello()]);
    assert.equal(host.methods().filter((m) => m === "session.hello").length, 1);
    const seen = [];
    const off = bridge.on("drop.hover", (p) => seen.push(["a", p.active]));
    bridge.on("drop.hover", () => {
      throw new Error("boom");
    });
    bridge.on("drop.hover", (p) => seen.push(["b", p.active]));
    const origError = console.error;
    console.error = () => {};
    try {
      bridge.emit("drop.hover", { active: true }, "s-1");
      off();
      bridge.emit("drop.hover", { active: false }, "s-1");
    } finally {
      console.error = origError;
    }
    assert.deepEqual(seen, [
      ["a", true],
      ["b", true],
      ["b", false],
    ]);
  });
});
