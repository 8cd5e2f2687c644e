// A scripted host behind the page's transport: answers per method and records every request.
export function fakeHost(answers = {}) {
  const calls = [];
  const host = {
    calls,
    answers: { "session.hello": () => HELLO, "session.state": () => ({ phase: "welcome", project: null, error: null }), "recent.list": () => [], ...answers },
    methods: () => calls.map((c) => c.method),
    transport: async (req) => {
      calls.push(req);
      const a = host.answers[req.method];
      if (a === undefined) return { ok: true, result: null };
      try {
        return { ok: true, result: await a(req.params) };
      } catch (err) {
        return { ok: false, code: err.code ?? "FAILED", message: err.message };
      }
    },
  };
  return host;
}

export function failure(code, message) {
  return Object.assign(new Error(message), { code });
}

export const HELLO = {
  sessionId: "s-1",
  label: "main",
  version: "1.6.2",
  productName: "Quillet",
  automation: false,
  debug: false,
};

export const tick = () => new Promise((r) => setImmediate(r));
