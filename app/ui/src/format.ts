// Display helpers for the welcome screen and project view.
import type { RecentProject } from "./protocol";

const DISPLAY_LABELS: Record<string, string> = {
  arb: "ARB",
  "ios-strings": "STR",
  "android-xml": "XML",
  "i18next-json": "JSON",
  xcstrings: "XCS",
};

/** Short badge naming a format; null for an unknown or missing id. */
export function displayLabel(format: string | null | undefined): string | null {
  if (!format) return null;
  return Object.prototype.hasOwnProperty.call(DISPLAY_LABELS, format) ? DISPLAY_LABELS[format] : null;
}

function segments(path: string): string[] {
  return path.split(/[\\/]/).filter((s) => s !== "");
}

export function lastSegment(path: string): string {
  const segs = segments(path);
  return segs.length ? segs[segs.length - 1] : path;
}

export function recentName(r: Pick<RecentProject, "name" | "folderPath">): string {
  return r.name ? r.name : lastSegment(r.folderPath);
}

/** Paths of more than three segments read "…/" and their last two. */
export function shortenPath(path: string): string {
  const segs = segments(path);
  if (segs.length <= 3) return path;
  return `…/${segs.slice(-2).join("/")}`;
}

function stored(n: unknown): n is number {
  return typeof n === "number" && Number.isFinite(n);
}

export interface CountsPart {
  text: string;
  kind: "plain" | "complete" | "partial";
}

/** "{n} locales · {n} keys · {p}%", each part only when the record holds it. */
export function countsParts(r: Pick<RecentProject, "localeCount" | "keyCount" | "completionPercent">): CountsPart[] {
  const parts: CountsPart[] = [];
  if (stored(r.localeCount)) parts.push({ text: `${r.localeCount} locales`, kind: "plain" });
  if (stored(r.keyCount)) parts.push({ text: `${r.keyCount} keys`, kind: "plain" });
  if (stored(r.completionPercent)) {
    parts.push({ text: `${r.completionPercent}%`, kind: r.completionPercent === 100 ? "complete" : "partial" });
  }
  return parts;
}

export function countsLine(r: Pick<RecentProject, "localeCount" | "keyCount" | "completionPercent">): string {
  return countsParts(r)
    .map((p) => p.text)
    .join(" · ");
}

function pad(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

export function timeSince(openedAt: number, now: number = Date.now()): string {
  const secs = (now - openedAt) / 1000;
  if (secs < 60) return "just now";
  const mins = Math.floor(secs / 60);
  if (mins < 60) return `${mins}m ago`;
  const hours = Math.floor(mins / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  const d = new Date(openedAt);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** "{n} file could not be loaded" / "{n} files could not be loaded". */
export function loadErrorHeading(n: number): string {
  return `${n} ${n === 1 ? "file" : "files"} could not be loaded`;
}

/** Delay of the welcome screen's recent row i in its staggered entrance. */
export function recentRowDelayStep(i: number): number {
  return Math.min(i, 8);
}

/** "{n} {one}" or "{n} {many}" by n. */
export function counted(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** The save time beside "Saved": just now, then seconds, minutes, hours. */
export function saveTimeText(savedAt: number, now: number = Date.now()): string {
  const secs = Math.max(0, (now - savedAt) / 1000);
  if (secs < 5) return "just now";
  if (secs < 60) return `${Math.floor(secs)}s ago`;
  const mins = Math.floor(secs / 60);
  if (mins < 60) return `${mins}m ago`;
  return `${Math.floor(mins / 60)}h ago`;
}

/** The query chip: the text in curly quotes, its first 17 characters and "…" when longer than 18. */
export function queryChip(query: string): string {
  const chars = [...query];
  const shown = chars.length > 18 ? `${chars.slice(0, 17).join("")}…` : query;
  return `“${shown}”`;
}

/** "Showing {n} of {total} key(s)"; the plural follows the total. */
export function showingLine(n: number, total: number): string {
  return `Showing ${n} of ${total} ${total === 1 ? "key" : "keys"}`;
}

/** "Remove key {key}? It will be deleted from all {n} locale file(s). This cannot be undone." */
export function removeKeyText(key: string, locales: number): string {
  return `Remove key ${key}? It will be deleted from all ${locales} locale ${locales === 1 ? "file" : "files"}. This cannot be undone.`;
}

/** The caps of a "mod+…" shortcut on this platform. */
export function modCaps(rest: string): string {
  const mac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform ?? "");
  return `${mac ? "⌘" : "Ctrl+"}${rest}`;
}
