// Preferences kept in shared (all windows) or window storage.
import { browserStorage, createPersistedStore, readJson, readRaw, type StorageLookup } from "../persist";
import { createStore, type Store } from "../store";

// ---- application settings ("quillet-app-settings", shared)

export type AiCloudTransport = "native" | "chat";
export type AiReasoningEffort = "minimal" | "low" | "medium" | "high";

export interface AppSettings {
  aiProvider: string;
  aiModel: string;
  localLlmBaseUrl: string;
  aiCloudTransport: AiCloudTransport;
  aiReasoningEffort: AiReasoningEffort;
  aiParallelism: number;
  hasAiProviderBeenSet: boolean;
  hasAiModelBeenSet: boolean;
  hasBaseUrlBeenSet: boolean;
  analyticsEnabled: boolean;
}

export const APP_SETTINGS_DEFAULTS: AppSettings = {
  aiProvider: "openai",
  aiModel: "gpt-5-nano",
  localLlmBaseUrl: "http://127.0.0.1:11434/v1",
  aiCloudTransport: "native",
  aiReasoningEffort: "minimal",
  aiParallelism: 2,
  hasAiProviderBeenSet: false,
  hasAiModelBeenSet: false,
  hasBaseUrlBeenSet: false,
  analyticsEnabled: true,
};

export function normalizeParallelism(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 2;
  return Math.min(8, Math.max(1, Math.floor(value)));
}

export function validateAppSettings(s: AppSettings): AppSettings {
  return { ...s, aiParallelism: normalizeParallelism(s.aiParallelism) };
}

// ---- theme ("quillet-theme", shared)

export type ThemeChoice = "system" | "light" | "dark";
export interface ThemeState {
  theme: ThemeChoice;
}
export const THEME_DEFAULTS: ThemeState = { theme: "system" };

export function validateTheme(s: ThemeState): ThemeState {
  const t = s.theme as unknown;
  return t === "light" || t === "dark" || t === "system" ? s : { ...s, theme: "system" };
}

// ---- appearance ("quillet-appearance", shared)

export type Density = "compact" | "cozy" | "spacious";
export interface AppearanceState {
  density: Density;
  showLocaleFlags: boolean;
  tabularNumsEverywhere: boolean;
  zebraStriping: boolean;
}
export const APPEARANCE_DEFAULTS: AppearanceState = {
  density: "cozy",
  showLocaleFlags: false,
  tabularNumsEverywhere: true,
  zebraStriping: false,
};

export function validateAppearance(s: AppearanceState): AppearanceState {
  const out = { ...s };
  if (!["compact", "cozy", "spacious"].includes(out.density as string)) out.density = APPEARANCE_DEFAULTS.density;
  for (const k of ["showLocaleFlags", "tabularNumsEverywhere", "zebraStriping"] as const) {
    if (typeof out[k] !== "boolean") out[k] = APPEARANCE_DEFAULTS[k];
  }
  return out;
}

// ---- project layout ("quillet-sidebar", window): every map keyed by project folder path

export type GroupingMode = string;
export type DetailView = "grid" | "list";
export interface SidebarState {
  groupingMode: GroupingMode;
  collapsedGroups: Record<string, string[]>;
  detailView: Record<string, DetailView>;
  sidebarWidths: Record<string, number>;
  issuesPanelWidths: Record<string, number>;
  issuesPanelHeights: Record<string, number>;
  sidebarCollapsed: Record<string, boolean>;
}
export const SIDEBAR_DEFAULTS: SidebarState = {
  groupingMode: "nested",
  collapsedGroups: {},
  detailView: {},
  sidebarWidths: {},
  issuesPanelWidths: {},
  issuesPanelHeights: {},
  sidebarCollapsed: {},
};

const FOLDER_MAPS = [
  "collapsedGroups",
  "detailView",
  "sidebarWidths",
  "issuesPanelWidths",
  "issuesPanelHeights",
  "sidebarCollapsed",
] as const;

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function validateSidebar(s: SidebarState): SidebarState {
  const out = { ...s };
  if (typeof out.groupingMode !== "string") out.groupingMode = SIDEBAR_DEFAULTS.groupingMode;
  for (const k of FOLDER_MAPS) if (!isPlainObject(out[k])) (out as Record<string, unknown>)[k] = {};
  return out;
}

export const layout = {
  detailView(s: SidebarState, folder: string, localeCount: number): DetailView {
    return s.detailView[folder] ?? (localeCount <= 6 ? "grid" : "list");
  },
  sidebarWidth: (s: SidebarState, folder: string) => s.sidebarWidths[folder] ?? 280,
  issuesPanelWidth: (s: SidebarState, folder: string) => s.issuesPanelWidths[folder] ?? 280,
  issuesPanelHeight: (s: SidebarState, folder: string) => s.issuesPanelHeights[folder] ?? 220,
  sidebarCollapsed: (s: SidebarState, folder: string) => s.sidebarCollapsed[folder] ?? false,
  collapsedGroups: (s: SidebarState, folder: string) => s.collapsedGroups[folder] ?? [],

  setGroupingMode: (s: SidebarState, mode: GroupingMode): SidebarState => ({ ...s, groupingMode: mode }),
  toggleGroup(s: SidebarState, folder: string, id: string): SidebarState {
    const list = s.collapsedGroups[folder] ?? [];
    const next = list.includes(id) ? list.filter((g) => g !== id) : [...list, id];
    return { ...s, collapsedGroups: { ...s.collapsedGroups, [folder]: next } };
  },
  setDetailView: (s: SidebarState, folder: string, v: DetailView): SidebarState => ({
    ...s,
    detailView: { ...s.detailView, [folder]: v },
  }),
  setSidebarWidth: (s: SidebarState, folder: string, px: number): SidebarState => ({
    ...s,
    sidebarWidths: { ...s.sidebarWidths, [folder]: px },
  }),
  setIssuesPanelWidth: (s: SidebarState, folder: string, px: number): SidebarState => ({
    ...s,
    issuesPanelWidths: { ...s.issuesPanelWidths, [folder]: px },
  }),
  setIssuesPanelHeight: (s: SidebarState, folder: string, px: number): SidebarState => ({
    ...s,
    issuesPanelHeights: { ...s.issuesPanelHeights, [folder]: px },
  }),
  toggleSidebarCollapsed: (s: SidebarState, folder: string): SidebarState => ({
    ...s,
    sidebarCollapsed: { ...s.sidebarCollapsed, [folder]: !(s.sidebarCollapsed[folder] ?? false) },
  }),
  resetFolder(s: SidebarState, folder: string): SidebarState {
    const out = { ...s } as Record<string, unknown>;
    for (const k of FOLDER_MAPS) {
      const map = { ...(s[k] as Record<string, unknown>) };
      delete map[folder];
      out[k] = map;
    }
    return out as unknown as SidebarState;
  },
};

// ---- issues panel ("quillet-issues-panel", window)

export interface IssuesPanelState {
  open: Record<string, boolean>;
  orientation: "right" | "bottom";
}
export const ISSUES_PANEL_DEFAULTS: IssuesPanelState = { open: {}, orientation: "right" };

export function validateIssuesPanel(s: IssuesPanelState): IssuesPanelState {
  const out = { ...s };
  if (!isPlainObject(out.open)) out.open = {};
  if (out.orientation !== "right" && out.orientation !== "bottom") out.orientation = "right";
  return out;
}

export const issuesPanel = {
  isOpen: (s: IssuesPanelState, folder: string, fallback: boolean) => s.open[folder] ?? fallback,
  toggle: (s: IssuesPanelState, folder: string, fallback: boolean): IssuesPanelState => ({
    ...s,
    open: { ...s.open, [folder]: !(s.open[folder] ?? fallback) },
  }),
  setOrientation: (s: IssuesPanelState, orientation: "right" | "bottom"): IssuesPanelState => ({
    ...s,
    orientation,
  }),
};

// ---- values stored outside the record form

export const KEYBINDINGS_KEY = "quillet-keybindings";
export const PALETTE_RECENTS_KEY = "quillet-palette-recents";
export const DISMISSED_VERSION_KEY = "quillet:update-dismissed-version";

/** command id → chord; anything unreadable is no overrides. Registry filtering belongs to the keybindings. */
export function readKeybindingOverrides(storage: Storage | null): Record<string, string> {
  const v = readJson(storage, KEYBINDINGS_KEY);
  if (!isPlainObject(v) || !isPlainObject(v.overrides)) return {};
  const out: Record<string, string> = {};
  for (const [id, chord] of Object.entries(v.overrides)) if (typeof chord === "string") out[id] = chord;
  return out;
}

export function readPaletteRecents(storage: Storage | null): string[] {
  const v = readJson(storage, PALETTE_RECENTS_KEY);
  if (!Array.isArray(v)) return [];
  return v.filter((x): x is string => typeof x === "string").slice(0, 5);
}

export function readDismissedVersion(storage: Storage | null): string | null {
  return readRaw(storage, DISMISSED_VERSION_KEY);
}

export function writeDismissedVersion(storage: Storage | null, version: string | null): void {
  if (!storage) return;
  try {
    if (version === null) storage.removeItem(DISMISSED_VERSION_KEY);
    else storage.setItem(DISMISSED_VERSION_KEY, version);
  } catch (err) {
    console.warn("[Quillet] Could not store the dismissed update version:", err);
  }
}

// ---- update state: memory, except the dismissed version, which every window shares

export interface UpdateState {
  availableVersion: string | null;
  updateDialogOpen: boolean;
  dismissedVersion: string | null;
}

export interface UpdateStore extends Store<UpdateState> {
  /** Also writes (or, for null, removes) the shared dismissed-version value. */
  setDismissedVersion(version: string | null): void;
}

export function createUpdateStore(storage: Storage | null): UpdateStore {
  const store = createStore<UpdateState>({
    availableVersion: null,
    updateDialogOpen: false,
    dismissedVersion: readDismissedVersion(storage),
  });
  return {
    ...store,
    setDismissedVersion(version) {
      writeDismissedVersion(storage, version);
      store.set((s) => ({ ...s, dismissedVersion: version }));
    },
  };
}

// ---- the list view's folded plural and selector rows ("ql-expanded-plural-keys-lv", window)

/**
 * Every plural and selector row of the list view starts expanded; the rows the user folds are kept
 * for the project they belong to ("{key}::{locale}", "select::{key}::{locale}"). Another project
 * starts over.
 */
export interface ListRowsState {
  folder: string;
  collapsed: string[];
}

export const LIST_ROWS_DEFAULTS: ListRowsState = { folder: "", collapsed: [] };

function validateListRows(s: ListRowsState): ListRowsState {
  return {
    folder: typeof s.folder === "string" ? s.folder : "",
    collapsed: Array.isArray(s.collapsed) ? s.collapsed.filter((x): x is string => typeof x === "string") : [],
  };
}

export const listRows = {
  id: (key: string, locale: string, selector: boolean) => `${selector ? "select::" : ""}${key}::${locale}`,
  expanded: (s: ListRowsState, folder: string, id: string) => s.folder !== folder || !s.collapsed.includes(id),
  toggle: (s: ListRowsState, folder: string, id: string): ListRowsState => {
    const collapsed = s.folder === folder ? s.collapsed : [];
    return { folder, collapsed: collapsed.includes(id) ? collapsed.filter((x) => x !== id) : [...collapsed, id] };
  },
  /** Opening a project keeps its own folds and drops another project's. */
  forProject: (s: ListRowsState, folder: string): ListRowsState => (s.folder === folder ? s : { folder, collapsed: [] }),
};

// ---- the window's set of persisted stores

export interface SettingsStores {
  app: Store<AppSettings>;
  theme: Store<ThemeState>;
  appearance: Store<AppearanceState>;
  sidebar: Store<SidebarState>;
  issuesPanel: Store<IssuesPanelState>;
  listRows: Store<ListRowsState>;
  update: UpdateStore;
}

export function createSettingsStores(storage: StorageLookup = browserStorage): SettingsStores {
  return {
    app: createPersistedStore({
      key: "quillet-app-settings",
      place: "shared",
      defaults: APP_SETTINGS_DEFAULTS,
      validate: validateAppSettings,
      storage,
    }),
    theme: createPersistedStore({
      key: "quillet-theme",
      place: "shared",
      defaults: THEME_DEFAULTS,
      validate: validateTheme,
      storage,
    }),
    appearance: createPersistedStore({
      key: "quillet-appearance",
      place: "shared",
      defaults: APPEARANCE_DEFAULTS,
      validate: validateAppearance,
      storage,
    }),
    sidebar: createPersistedStore({
      key: "quillet-sidebar",
      place: "window",
      defaults: SIDEBAR_DEFAULTS,
      validate: validateSidebar,
      storage,
    }),
    issuesPanel: createPersistedStore({
      key: "quillet-issues-panel",
      place: "window",
      defaults: ISSUES_PANEL_DEFAULTS,
      validate: validateIssuesPanel,
      storage,
    }),
    listRows: createPersistedStore({
      key: "ql-expanded-plural-keys-lv",
      place: "window",
      defaults: LIST_ROWS_DEFAULTS,
      validate: validateListRows,
      storage,
    }),
    update: createUpdateStore(storage("shared")),
  };
}

/** AI setters raise the matching "has been set" flag; parallelism is stored normalised. */
export const appSettings = {
  setProvider: (s: AppSettings, aiProvider: string): AppSettings => ({ ...s, aiProvider, hasAiProviderBeenSet: true }),
  setModel: (s: AppSettings, aiModel: string): AppSettings => ({ ...s, aiModel, hasAiModelBeenSet: true }),
  setBaseUrl: (s: AppSettings, localLlmBaseUrl: string): AppSettings => ({
    ...s,
    localLlmBaseUrl: localLlmBaseUrl === "" ? APP_SETTINGS_DEFAULTS.localLlmBaseUrl : localLlmBaseUrl,
    hasBaseUrlBeenSet: true,
  }),
  setParallelism: (s: AppSettings, n: unknown): AppSettings => ({ ...s, aiParallelism: normalizeParallelism(n) }),
  setAnalyticsEnabled: (s: AppSettings, analyticsEnabled: boolean): AppSettings => ({ ...s, analyticsEnabled }),
};
