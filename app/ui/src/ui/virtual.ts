// Fixed-height row windows: which rows a scrolled viewport draws, and the session's answers for
// them kept only while they match the latest request.
import { useEffect, useRef, useState } from "react";

export interface RowRange {
  start: number;
  count: number;
}

/** The rows a viewport of `height` px scrolled to `scrollTop` needs, with `overscan` rows either side. */
export function rowRange(scrollTop: number, height: number, rowHeight: number, rowCount: number, overscan = 20): RowRange {
  // Steps of ten rows, so that small scrolls reuse the window already asked for.
  const first = Math.max(0, Math.floor((Math.floor(scrollTop / rowHeight) - overscan) / 10) * 10);
  const last = Math.min(rowCount, Math.ceil((Math.ceil((scrollTop + height) / rowHeight) + overscan) / 10) * 10);
  return { start: first, count: Math.max(0, last - first) };
}

/** Row height of the key tree and the issues panel by density. */
export function rowHeightFor(density: string): number {
  return density === "compact" ? 24 : density === "spacious" ? 32 : 28;
}

/** Tracks an element's scroll position and height; the element may mount later (a callback ref). */
export function useScrollPosition(el: HTMLElement | null) {
  const [view, setView] = useState({ scrollTop: 0, height: 600 });
  useEffect(() => {
    if (!el) return;
    const update = () => setView((v) => (v.scrollTop === el.scrollTop && v.height === el.clientHeight ? v : { scrollTop: el.scrollTop, height: el.clientHeight }));
    update();
    el.addEventListener("scroll", update, { passive: true });
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    ro?.observe(el);
    return () => {
      el.removeEventListener("scroll", update);
      ro?.disconnect();
    };
  }, [el]);
  return view;
}

/** Tracks a scrolling element's scroll position and height. */
export function useViewport<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [el, setEl] = useState<T | null>(null);
  useEffect(() => setEl(ref.current), []);
  return { ref, ...useScrollPosition(el) };
}

/**
 * Asks `fetch` for the rows of `range` whenever `key` (everything the answer depends on) or the
 * range changes; an answer that a later request has overtaken is dropped.
 */
export function useWindowed<R>(fetch: (range: RowRange) => Promise<R>, range: RowRange, key: string): R | null {
  const [answer, setAnswer] = useState<R | null>(null);
  const seq = useRef(0);
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;
  useEffect(() => {
    const mine = ++seq.current;
    fetchRef
      .current(range)
      .then((r) => {
        if (mine === seq.current) setAnswer(r);
      })
      .catch(() => undefined);
  }, [key, range.start, range.count]);
  return answer;
}
