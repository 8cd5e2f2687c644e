// Persisted stores: written after every change as {state, version: 0}; read back laid over the
// defaults field by field. Stored fields we do not define are kept, so a newer release's data
// survives a round trip through an older one.
import { createStore, type Store } from "./store";

export type Place = "shared" | "window";

export const STORE_VERSION = 0;

/** Resolves a storage place; null when the page may not use it (private mode, sandbox, tests). */
export type StorageLookup = (place: Place) => Storage | null;

export function browserStorage(place: Place): Storage | null {
  try {
    const s = place === "shared" ? globalThis.localStorage : globalThis.sessionStorage;
    if (!s) return null;
    // Some engines expose the object but throw on use.
    const probe = "__quillet_probe__";
    s.setItem(probe, probe);
    s.removeItem(probe);
    return s;
  } catch {
    return null;
  }
}

export interface PersistOptions<T extends object> {
  key: string;
  place: Place;
  defaults: T;
  /** Repairs field values read from storage; gets the merged record. */
  validate?: (state: T) => T;
  storage?: StorageLookup;
}

export function readPersisted<T extends object>(opts: PersistOptions<T>, storage: Storage | null): T {
  const { key, defaults, validate } = opts;
  const fix = (s: T) => (validate ? validate(s) : s);
  if (!storage) return fix({ ...defaults });
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return fix({ ...defaults });
  }
  if (text === null) return fix({ ...defaults });
  let record: unknown;
  try {
    record = JSON.parse(text);
  } catch {
    console.error(`[Quillet] Ignoring unreadable stored "${key}"`);
    return fix({ ...defaults });
  }
  if (typeof record !== "object" || record === null) return fix({ ...defaults });
  const { state, version } = record as { state?: unknown; version?: unknown };
  if (version !== STORE_VERSION) {
    console.error(`[Quillet] Ignoring stored "${key}": version ${JSON.stringify(version)}, expected ${STORE_VERSION}`);
    return fix({ ...defaults });
  }
  if (typeof state !== "object" || state === null || Array.isArray(state)) return fix({ ...defaults });
  return fix({ ...defaults, ...(state as Partial<T>) });
}

export function createPersistedStore<T extends object>(opts: PersistOptions<T>): Store<T> {
  const storage = (opts.storage ?? browserStorage)(opts.place);
  const initial = readPersisted(opts, storage);
  return createStore(initial, (state) => {
    if (!storage) {
      console.warn(`[Quillet] Storage unavailable: "${opts.key}" is kept in memory only`);
      return;
    }
    try {
      storage.setItem(opts.key, JSON.stringify({ state, version: STORE_VERSION }));
    } catch (err) {
      console.warn(`[Quillet] Could not persist "${opts.key}":`, err);
    }
  });
}

/** Reads a raw stored text without ever throwing. */
export function readRaw(storage: Storage | null, key: string): string | null {
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function readJson(storage: Storage | null, key: string): unknown {
  const text = readRaw(storage, key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
