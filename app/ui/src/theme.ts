// Theme and appearance while running: the "dark" class on the root, the root background, the
// density class and tabular figures on the body.
import type { AppearanceState, ThemeChoice } from "./stores/settings";

export const DARK_BG = "#0B0F14";
export const LIGHT_BG = "#F4F7FB";
const QUERY = "(prefers-color-scheme: dark)";

type MatchMedia = (query: string) => MediaQueryList;

function paint(root: HTMLElement, dark: boolean): void {
  root.classList.toggle("dark", dark);
  root.style.backgroundColor = dark ? DARK_BG : LIGHT_BG;
}

/** Applies a theme choice; "system" keeps following the preference until the returned cleanup runs. */
export function applyTheme(theme: ThemeChoice, root: HTMLElement, matchMedia: MatchMedia | undefined): () => void {
  if (theme !== "system") {
    paint(root, theme === "dark");
    return () => {};
  }
  if (!matchMedia) {
    paint(root, false);
    return () => {};
  }
  const mql = matchMedia(QUERY);
  paint(root, mql.matches);
  const onChange = (e: MediaQueryListEvent) => paint(root, e.matches);
  mql.addEventListener("change", onChange);
  return () => mql.removeEventListener("change", onChange);
}

export function applyAppearance(a: AppearanceState, body: HTMLElement): void {
  body.classList.toggle("ql-tabular-nums", a.tabularNumsEverywhere);
  for (const d of ["compact", "cozy", "spacious"]) body.classList.toggle(`density-${d}`, a.density === d);
  body.classList.toggle("ql-zebra", a.zebraStriping);
}
