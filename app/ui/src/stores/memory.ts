// Per-page stores that start from their defaults on every load.
import { createStore } from "../store";
import type {
  DetectedProjectType,
  Hello,
  IssuesSummary,
  KeyFilters,
  LoadError,
  ProjectSummary,
  RecentProject,
  SaveStatus,
  StampsState,
  UsageState,
} from "../protocol";

export type ViewMode = "list" | "settings" | "help";

export interface EditorState {
  project: ProjectSummary | null;
  detectedProjectType: DetectedProjectType | null;
  viewMode: ViewMode;
  loadErrors: LoadError[];
  activeKey: string | null;
  /** The session's catalog version: answers computed at an older one are dropped. */
  catalogVersion: number;
  /** Keys the last catalog change touched; null when the whole key list changed. */
  changedKeys: string[] | null;
  save: SaveStatus;
  issues: IssuesSummary | null;
  usage: UsageState | null;
  /** The session's source-stamps view (off, ready or paused) with its counts. */
  stamps: StampsState | null;
  /** What the project's format offers in the workspace. */
  info: { supportsNativePlural: boolean; flutterGen: boolean } | null;
}

export const SAVE_DEFAULTS: SaveStatus = {
  saveStatus: "saved",
  lastSavedAt: null,
  dirtyLocales: [],
  waitingForLock: false,
  lockHolder: null,
  lockReclaimed: null,
  saveConflict: null,
};

export const EDITOR_DEFAULTS: EditorState = {
  project: null,
  detectedProjectType: null,
  viewMode: "list",
  loadErrors: [],
  activeKey: null,
  catalogVersion: 0,
  changedKeys: null,
  save: SAVE_DEFAULTS,
  issues: null,
  usage: null,
  stamps: null,
  info: null,
};

const PROJECT_RESETS = { activeKey: null, changedKeys: null, save: SAVE_DEFAULTS, issues: null, stamps: null, info: null } as const;

export const editorOps = {
  /** Keeps viewMode and loadErrors; the rest of the per-project state starts over. */
  setProject: (s: EditorState, project: ProjectSummary, detected: DetectedProjectType | null = null): EditorState => ({
    ...s,
    ...PROJECT_RESETS,
    project,
    detectedProjectType: detected,
  }),
  closeProject: (s: EditorState): EditorState => ({
    ...s,
    ...PROJECT_RESETS,
    project: null,
    detectedProjectType: null,
    loadErrors: [],
  }),
  setViewMode: (s: EditorState, viewMode: ViewMode): EditorState => ({ ...s, viewMode }),
  setLoadErrors: (s: EditorState, loadErrors: LoadError[]): EditorState => ({ ...s, loadErrors }),
};

export interface WelcomeState {
  busy: boolean;
  error: string | null;
  /** Folder for which "Choose localization folder" is offered. */
  offerFolder: string | null;
  detectedType: DetectedProjectType | null;
  /** Recent-project path that was not found on the last open. */
  notFoundPath: string | null;
  /** The member folders a workspace root offers instead of itself. */
  members: string[];
}

export const WELCOME_DEFAULTS: WelcomeState = {
  busy: false,
  error: null,
  offerFolder: null,
  detectedType: null,
  notFoundPath: null,
  members: [],
};

export const FILTER_DEFAULTS: KeyFilters = {
  query: "",
  showOnlyIssues: false,
  localeFilter: null,
  showOnlyUnused: false,
  showOnlyStale: false,
};

/** Whether any filter narrows the list (the stale one only while it is effective). */
export function filtersActive(f: KeyFilters, staleEffective = false): boolean {
  return f.query !== "" || f.showOnlyIssues || f.localeFilter !== null || f.showOnlyUnused || (staleEffective && f.showOnlyStale);
}

export interface WorkspaceCodeGen {
  status: "idle" | "running" | "done" | "error";
  error: string | null;
}

/** The workspace's transient parts: forms, confirmations and notes. */
export interface WorkspaceState {
  codeGen: WorkspaceCodeGen;
  addKeyOpen: boolean;
  addKeyError: string | null;
  removeKey: string | null;
  convert: { key: string; to: "plural" | "string" } | null;
  pluralForms: { key: string } | null;
  /** "Plural forms added": what was written and which locales now owe forms (until dismissed). */
  pluralNote: string[] | null;
  clearLockAsk: boolean;
  conflictBusy: boolean;
  /** Raised to ask the search field for focus. */
  focusSearch: number;
}

export const WORKSPACE_DEFAULTS: WorkspaceState = {
  codeGen: { status: "idle", error: null },
  addKeyOpen: false,
  addKeyError: null,
  removeKey: null,
  convert: null,
  pluralForms: null,
  pluralNote: null,
  clearLockAsk: false,
  conflictBusy: false,
  focusSearch: 0,
};

export interface DropState {
  active: boolean;
}

/** Who asked to leave with edits that could not be saved. */
export type LeaveCaller = "close" | "reload" | "quit";

export interface UiState {
  hello: Hello | null;
  /** The "Unsaved edits" confirmation: the flush's reason and who asked. */
  unsavedEdits: { reason: string; caller: LeaveCaller } | null;
  aboutOpen: boolean;
  /** The "{label} project detected" notice waiting for the user's OK. */
  detectedNotice: DetectedProjectType | null;
  loadErrorBannerHidden: boolean;
  recents: RecentProject[];
  /** Test hook: makes a component throw while rendering. */
  crash: boolean;
}

export function createMemoryStores() {
  return {
    editor: createStore<EditorState>({ ...EDITOR_DEFAULTS }),
    welcome: createStore<WelcomeState>({ ...WELCOME_DEFAULTS }),
    drop: createStore<DropState>({ active: false }),
    filters: createStore<KeyFilters>({ ...FILTER_DEFAULTS }),
    workspace: createStore<WorkspaceState>({ ...WORKSPACE_DEFAULTS }),
    ui: createStore<UiState>({
      hello: null,
      unsavedEdits: null,
      aboutOpen: false,
      detectedNotice: null,
      loadErrorBannerHidden: false,
      recents: [],
      crash: false,
    }),
  };
}

export type MemoryStores = ReturnType<typeof createMemoryStores>;
