// Per-page stores that start from their defaults on every load.
import { createStore } from "../store";
import type { DetectedProjectType, Hello, LoadError, ProjectSummary, RecentProject } from "../protocol";

export type ViewMode = "list" | "settings" | "help";

export interface EditorState {
  project: ProjectSummary | null;
  detectedProjectType: DetectedProjectType | null;
  viewMode: ViewMode;
  loadErrors: LoadError[];
}

export const EDITOR_DEFAULTS: EditorState = {
  project: null,
  detectedProjectType: null,
  viewMode: "list",
  loadErrors: [],
};

export const editorOps = {
  /** Keeps viewMode and loadErrors; the rest of the per-project state starts over. */
  setProject: (s: EditorState, project: ProjectSummary, detected: DetectedProjectType | null = null): EditorState => ({
    ...s,
    project,
    detectedProjectType: detected,
  }),
  closeProject: (s: EditorState): EditorState => ({ ...s, project: null, detectedProjectType: null, loadErrors: [] }),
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
