// A small observable store: a record replaced (never mutated) by named operations, with
// subscribers notified after each replacement.
import { useCallback, useRef, useSyncExternalStore } from "react";

export interface Store<T> {
  get(): T;
  set(next: T | ((prev: T) => T)): void;
  subscribe(listener: (state: T, prev: T) => void): () => void;
}

export function createStore<T>(initial: T, onChange?: (state: T) => void): Store<T> {
  let state = initial;
  const listeners = new Set<(state: T, prev: T) => void>();
  return {
    get: () => state,
    set(next) {
      const prev = state;
      const value = typeof next === "function" ? (next as (p: T) => T)(prev) : next;
      if (Object.is(value, prev)) return;
      state = value;
      onChange?.(state);
      for (const l of [...listeners]) l(state, prev);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** Subscribes to a store; with a selector the component reruns only when the selected value changes. */
export function useStore<T>(store: Store<T>): T;
export function useStore<T, S>(store: Store<T>, selector: (state: T) => S): S;
export function useStore<T, S>(store: Store<T>, selector?: (state: T) => S): S | T {
  const sel = useRef(selector);
  sel.current = selector;
  const getSnapshot = useCallback(() => {
    const s = store.get();
    return sel.current ? sel.current(s) : s;
  }, [store]);
  return useSyncExternalStore(store.subscribe, getSnapshot, getSnapshot);
}
