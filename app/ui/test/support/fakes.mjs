// Small stand-ins for browser objects.

export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    this.map.set(k, String(v));
  }
  removeItem(k) {
    this.map.delete(k);
  }
}

/** A storage whose every access throws, as a sandboxed page sees it. */
export class ThrowingStorage {
  getItem() {
    throw new Error("SecurityError");
  }
  setItem() {
    throw new Error("SecurityError");
  }
  removeItem() {
    throw new Error("SecurityError");
  }
}

export function fakeElement() {
  const classes = new Set();
  return {
    classList: {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
      toggle(c, force) {
        const on = force === undefined ? !classes.has(c) : force;
        if (on) classes.add(c);
        else classes.delete(c);
        return on;
      },
    },
    style: {},
    classes,
  };
}

/** matchMedia for "(prefers-color-scheme: dark)" whose answer the test can flip. */
export function fakeMatchMedia(dark) {
  const listeners = new Set();
  const mql = {
    get matches() {
      return state.dark;
    },
    addEventListener: (_t, l) => listeners.add(l),
    removeEventListener: (_t, l) => listeners.delete(l),
  };
  const state = {
    dark,
    queries: [],
    listeners,
    matchMedia(q) {
      state.queries.push(q);
      return mql;
    },
    flip(next) {
      state.dark = next;
      for (const l of [...listeners]) l({ matches: next });
    },
  };
  return state;
}

/** Captures console output of one kind while fn runs. */
export async function captureConsole(kind, fn) {
  const original = console[kind];
  const lines = [];
  console[kind] = (...args) => lines.push(args.map(String).join(" "));
  try {
    await fn();
  } finally {
    console[kind] = original;
  }
  return lines;
}
