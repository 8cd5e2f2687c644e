// The bridge contract with the host: method and event names (one per line between the markers,
// checked against the host's table by test/protocol.test.mjs) and the shapes that travel.

export const METHODS = [
  // protocol:methods-begin
  "session.hello",
  "session.state",
  "ack_quit",
  "close_window",
  "open_new_window",
  "is_debug_build",
  "updater_supported",
  "window.setTheme",
  "recent.list",
  "recent.remove",
  "project.pickFolder",
  "project.openRecent",
  "project.close",
  "project.reload",
  "project.chooseLocalizationFolder",
  "project.openMember",
  "session.leave",
  "catalog.keys",
  "catalog.key",
  "catalog.setActiveKey",
  "catalog.updateTranslation",
  "catalog.applyTranslations",
  "catalog.updatePluralTranslation",
  "catalog.removePluralQuantity",
  "catalog.addKey",
  "catalog.convertKeyToPlural",
  "catalog.convertKeyFromPlural",
  "catalog.removeKey",
  "catalog.renameKey",
  "catalog.updateKeyMetadata",
  "catalog.setKeyMetadata",
  "catalog.pluralizeKey",
  "catalog.addLocale",
  "catalog.removeLocale",
  "save.flush",
  "save.resolveConflict",
  "save.dismissConflict",
  "save.clearLock",
  "save.dismissLockReclaimed",
  "usage.key",
  "issues.summary",
  "stamps.state",
  "stamps.cells",
  "stamps.accept",
  "stamps.previewOn",
  "stamps.turnOn",
  "stamps.turnOff",
  "stamps.hideBanner",
  "stamps.showBanner",
  "issues.rows",
  "issues.fix",
  "view.rows",
  "view.neighbourKey",
  "view.keyPanel",
  "view.projectInfo",
  "view.packages",
  "view.pluralForms",
  "view.addKey",
  "view.editBranch",
  "settings.get",
  "settings.update",
  "open_external",
  "get_git_branch",
  "run_flutter_gen",
  "get_device_id",
  "process_identity",
  "pid_alive",
  "test.menu",
  // protocol:methods-end
] as const;

export const EVENTS = [
  // protocol:events-begin
  "menu",
  "quit-requested",
  "project.loading",
  "project.opened",
  "project.openFailed",
  "project.closed",
  "drop.hover",
  "close-requested",
  "catalog.changed",
  "save.status",
  "settings.changed",
  "usage.changed",
  "issues.changed",
  "stamps.changed",
  // protocol:events-end
] as const;

export type MethodName = (typeof METHODS)[number];
export type EventName = (typeof EVENTS)[number];

export type OpenSource = "picker" | "recent" | "drag_drop" | "command_line";

export interface LocaleSummary {
  locale: string;
  keyCount: number;
  isBase: boolean;
}

export interface LoadError {
  fileName: string;
  message: string;
}

export interface LoadWarning {
  code: string;
  fileName: string;
  message: string;
}

export interface ProjectSummary {
  folderName: string;
  /** For display only: the page never sends a path back to be read. */
  folderPath: string;
  name: string | null;
  format: string;
  projectType: string | null;
  baseLocale: string;
  localeCount: number;
  keyCount: number;
  completionPercent: number | null;
  locales: LocaleSummary[];
  loadErrors: LoadError[];
  warnings: LoadWarning[];
}

export interface DetectedProjectType {
  id: string;
  label: string;
  failureHint: string;
}

export interface OpenError {
  folderPath: string;
  message: string;
  source: OpenSource;
  notFound: boolean;
  detectedProjectType: DetectedProjectType | null;
  offerChooseFolder: boolean;
  /** A workspace root's member folders that hold localization files, relative to it. */
  workspaceMembers?: string[];
}

export interface RecentProject {
  folderPath: string;
  openedAt: number;
  localeCount?: number | null;
  keyCount?: number | null;
  completionPercent?: number | null;
  name?: string | null;
  format?: string | null;
  exists: boolean;
}

export interface Hello {
  sessionId: string;
  label: string;
  version: string;
  productName: string;
  automation: boolean;
  debug: boolean;
}

export interface SessionState {
  phase: "welcome" | "loading" | "project";
  project: ProjectSummary | null;
  error: OpenError | null;
}

type Empty = Record<string, never>;

export type FlushResult = "flushed" | "busy" | "failed";

export interface CatalogReply {
  version: number;
}

/** A naming refusal comes back as text for the form that asked; null when accepted. */
export interface RefusalReply extends CatalogReply {
  refusal: string | null;
}

export interface KeyCells {
  key: string;
  version: number;
  locales: Record<string, { value?: string; forms?: Record<string, string>; metadata?: Record<string, unknown> }>;
}

export interface SaveStatus {
  saveStatus: "saved" | "saving" | "error";
  lastSavedAt: number | null;
  /** Why the save gate refused the last save ("{code}: {message}"), until a save succeeds. */
  saveRefusal?: string | null;
  dirtyLocales: string[];
  waitingForLock: boolean;
  lockHolder: { pid: number; startedAt: string } | null;
  lockReclaimed: { pid: number | null } | null;
  saveConflict: { path: string; open: boolean } | null;
}

/** Counts and completion after each check pass; the rows themselves come in windows. */
export interface IssuesSummary {
  version: number;
  total: number;
  counts: { error: number; warning: number; info: number };
  completion?: { percent: number; cells: number; filled: number; locales: Record<string, number> };
  missing?: Record<string, number>;
}

export interface IssueRowData {
  index: number;
  key: string;
  locale: string;
  severity: "error" | "warning" | "info";
  code: string;
  message: string;
  label?: string;
  fixAction?: string;
  buttonText?: string | null;
  quantity?: string;
  /** "[one]" after the key, for the stamp codes of one plural form. */
  quantityTag?: string;
  /** The repair by rule this row offers ("Fix placeholder mismatch", "Fix malformed placeholder"). */
  fixTitle?: string;
}

export type StampStatus = "current" | "stale" | "stale-edited" | "unconfirmed";

/** The source-stamps view: off, ready, or refused (paused) with its banner and status item. */
export interface StampsState {
  status: "off" | "ready" | "refused";
  sourceStamps: boolean;
  reason: string | null;
  message: string | null;
  bannerHidden: boolean;
  banner: { title: string; text: string; offerCreate: boolean } | null;
  /** "Stamps paused" while the view is refused. */
  statusItem: string | null;
  /** The source-stamps setting's help text. */
  settingsHelp: string | null;
  verdictCounts: Partial<Record<StampStatus, number>>;
  /** Cells that are not current; `toCheckText` is the chip ("{n} to check"), null at 0. */
  toCheck: number;
  toCheckText: string | null;
  pendingAccepts: number;
  inFlight: boolean;
}

/** One translation cell's verdict, for the cell badge, "Whole message" and the detail panel. */
export interface StampCellData {
  key: string;
  locale: string;
  quantity: string | null;
  status: StampStatus;
  stamped: boolean;
  previousSource: string | null;
  catalogReview: boolean;
  wholeMessage: boolean;
  sourceValue: string;
  targetValue: string;
  message: string | null;
  detail: string | null;
}

/** What turning stamps on or off answers. */
export interface StampsOutcome {
  kind:
    | "no-project" | "in-flight" | "unsaved" | "not-loaded" | "config" | "refused" | "present" | "failed"
    | "ready" | "closed" | "recount" | "stamps-not-written" | "flag-not-written" | "on" | "created" | "off";
  reason?: string;
  flush?: FlushResult;
  outcome?: string;
  text?: string;
  stamped?: number;
  locales?: number;
  alreadyStamped?: number;
  skippedForReview?: number;
  countsText?: string;
  preview?: StampsOutcome;
}

/** The usage scan as the filter reads it; the sites of one key come from `usage.key`. */
export interface UsageState {
  status: "not-scanned" | "scanning" | "ready" | "refused" | "failed";
  unused: string[];
  refusal: string | null;
  truncated: boolean;
  filesRead: number;
}

/** The sidebar filters as the session reads them. */
export interface KeyFilters {
  query: string;
  showOnlyIssues: boolean;
  localeFilter: string | null;
  showOnlyUnused: boolean;
  showOnlyStale: boolean;
}

/** One row of the key tree: a group or a key. */
export interface TreeRow {
  index: number;
  id: string;
  depth: number;
  label: string;
  group?: boolean;
  groupId?: string;
  keysInScope?: number;
  collapsed?: boolean;
  tooltip?: string;
  keyName?: string;
  plural?: boolean;
  /** Some locale keeps the key as an entry Quillet cannot edit. */
  unsupported?: boolean;
  severity?: "error" | "warning";
}

export interface TreeWindow {
  version: number;
  issuesVersion: number;
  total: number;
  visibleCount: number;
  rowCount: number;
  start: number;
  rows: TreeRow[];
  activeRow: number | null;
  activeVisible: boolean;
  firstKey: string | null;
  /** The groups holding the row at the top of the viewport, outermost first. */
  sticky: TreeRow[];
  /** Whether the stale filter counts (the stamps view is ready). */
  staleEffective?: boolean;
  /** The stale filter is on and every stamped translation is current. */
  allConfirmed?: boolean;
  /** Milliseconds the session spent on the filter and the tree rows for this answer (near zero when cached). */
  filterMs?: number;
}

export interface CellLabel {
  label: string;
  code: string;
  severity: string;
  message: string;
  fixTitle?: string;
  fixValue?: string;
}

/** A cell's stamp that is not current: its badge, explanation and the texts accepting confirms. */
export interface StampBadgeData {
  status: Exclude<StampStatus, "current">;
  label: "Stale" | "Unconfirmed";
  code: string;
  message: string;
  detail: string;
  /** The base text it was confirmed against, when known and different from today's. */
  was?: string;
  now: string;
  nowLabel: "Base" | "Now";
  wholeMessage: boolean;
  seenBase: string;
  seenTranslation: string;
}

export interface PanelForm {
  quantity: string;
  value: string;
  present: boolean;
  own: boolean;
  labels: CellLabel[];
  stamp?: StampBadgeData;
}

export interface PanelLocale {
  locale: string;
  name: string;
  isBase: boolean;
  dir: "ltr" | "rtl";
  state?: string;
  value?: string;
  missing?: boolean;
  inherited?: string;
  parentValue?: string;
  inheritedTitle?: string;
  lock?: string;
  lockedForms?: Record<string, string>;
  rawValue?: string;
  forms?: PanelForm[];
  formNoun?: string;
  addable?: Array<{ quantity: string; required: boolean }>;
  /** An entry kept verbatim: why it cannot be edited, its format and each variable's forms. */
  unsupported?: { message: string; format?: string; variables: Array<{ name: string; forms: Array<{ quantity: string; value: string }> }> };
  /** The rendered length of this locale's text, for the length meter. */
  length?: number;
  /** A selector key's branches in this locale, when its text is one select block. */
  branches?: Array<{ key: string; value: string }>;
  branchesFilled?: number;
  labels: CellLabel[];
  stamp?: StampBadgeData;
  rail: "base" | "error" | "warning" | "ok";
  railTitle?: string;
}

export interface KeyPanel {
  key: string;
  exists: boolean;
  version: number;
  issuesVersion?: number;
  kind?: "scalar" | "plural" | "selector" | "opaque";
  select?: "select" | "selectordinal";
  /** The length meter's budget from the base text (absent while the key's budget is off). */
  budget?: { limit: number | null; explanation: string };
  /** Why a selector key is shown as raw text in every locale. */
  selectRaw?: string;
  baseLocale?: string;
  package?: string;
  displayName?: string;
  copyText?: string;
  description?: string | null;
  canConvertToPlural?: boolean;
  canConvertToString?: boolean;
  ordinal?: boolean;
  missingCount?: number;
  /** Whether the stamps view is ready (badges and the editing note show only then). */
  stampsReady?: boolean;
  /** The key's cells that are stale or unconfirmed. */
  toCheck?: number;
  /** The rows asked for (all of them without a window), base first. */
  locales?: PanelLocale[];
  /** How many locale rows the key has, and where `locales` starts among them. */
  localeCount?: number;
  localeStart?: number;
}

export interface PluralFormsInfo {
  key: string;
  ordinal: boolean;
  categories: Array<{ category: string; optional: boolean; hint: string }>;
  baseText: string;
  baseLanguage: string;
  countOfOne?: string;
  file: string | null;
  otherLocales: string[];
}

export interface SettingsPayload {
  settings: Record<string, unknown>;
  version: number;
  effectiveFormat: string;
}

/** What a lifecycle request answers: `done` false when unsaved edits stopped it (the page asks). */
export interface LeaveResult {
  done?: boolean;
  flush?: FlushResult;
  reason?: string;
}

export interface MethodTypes {
  "session.hello": { params: Empty; result: Hello };
  "session.state": { params: Empty; result: SessionState };
  ack_quit: { params: Empty; result: null };
  close_window: { params: Empty; result: null };
  open_new_window: { params: Empty; result: null };
  is_debug_build: { params: Empty; result: boolean };
  updater_supported: { params: Empty; result: boolean };
  "window.setTheme": { params: { dark: boolean }; result: null };
  "recent.list": { params: Empty; result: RecentProject[] };
  "recent.remove": { params: { folderPath: string }; result: null };
  "project.pickFolder": { params: { discardEdits?: boolean }; result: LeaveResult & { picked: boolean } };
  "project.openRecent": { params: { folderPath: string; discardEdits?: boolean }; result: LeaveResult };
  "project.close": { params: { discardEdits?: boolean }; result: LeaveResult };
  "project.reload": { params: { discardEdits?: boolean }; result: LeaveResult & { reloaded?: boolean } };
  "session.leave": { params: Empty; result: { result: FlushResult; reason?: string } };
  "project.chooseLocalizationFolder": { params: Empty; result: { picked: boolean } };
  "project.openMember": { params: { member: string; discardEdits?: boolean }; result: LeaveResult };
  "catalog.keys": { params: { offset?: number; limit?: number }; result: { version: number; total: number; offset: number; keys: string[] } };
  "catalog.key": { params: { key: string }; result: KeyCells };
  "catalog.setActiveKey": { params: { key: string | null }; result: CatalogReply };
  "catalog.updateTranslation": { params: { locale: string; key: string; value: string; trigger?: string }; result: CatalogReply };
  "catalog.applyTranslations": {
    params: { locale: string; pairs: Array<{ key: string; value: string }>; trigger?: string };
    result: CatalogReply;
  };
  "catalog.updatePluralTranslation": {
    params: { locale: string; key: string; quantity: string; value: string; trigger?: string };
    result: CatalogReply;
  };
  "catalog.removePluralQuantity": { params: { locale: string; key: string; quantity: string }; result: CatalogReply };
  "catalog.addKey": { params: { key: string; origin?: string; plural?: boolean }; result: RefusalReply };
  "catalog.convertKeyToPlural": { params: { key: string }; result: CatalogReply };
  "catalog.convertKeyFromPlural": { params: { key: string }; result: CatalogReply };
  "catalog.removeKey": { params: { key: string }; result: CatalogReply };
  "catalog.renameKey": { params: { oldKey: string; newKey: string }; result: RefusalReply };
  "catalog.updateKeyMetadata": { params: { key: string; metadata: Record<string, unknown> }; result: CatalogReply };
  "catalog.setKeyMetadata": { params: { key: string; metadata: Record<string, unknown> }; result: CatalogReply };
  "catalog.pluralizeKey": {
    params: { key: string; forms: Record<string, string>; dryRun?: boolean; expectVersion?: number };
    /** "changed": the catalog was edited after the flush named by `expectVersion`; nothing was written. */
    result: { status: "ok" | "error" | "changed"; result?: Record<string, unknown>; error?: { code: string; message: string; path?: string } };
  };
  "catalog.addLocale": { params: { locale: string; origins?: string[] }; result: CatalogReply };
  "catalog.removeLocale": { params: { locale: string; rewrite?: boolean }; result: CatalogReply };
  "save.flush": { params: Empty; result: { result: FlushResult; reason?: string; version?: number } };
  "save.resolveConflict": { params: { resolution: "keep" | "reload" }; result: { result?: string; reloaded?: boolean } };
  "save.dismissConflict": { params: Empty; result: null };
  "save.clearLock": { params: Empty; result: { result: string } };
  "save.dismissLockReclaimed": { params: Empty; result: null };
  "usage.key": {
    params: { key: string };
    result: { usage: "used" | "unused" | "excluded" | null; sites: Array<{ file: string; line: number; certainty: string }> };
  };
  "issues.summary": { params: Empty; result: IssuesSummary };
  "issues.rows": { params: { start: number; count: number }; result: { version: number; rows: IssueRowData[] } };
  "issues.fix": { params: { key: string; locale: string; code: string; quantity?: string }; result: { fixed: number } };
  "view.rows": {
    params: {
      filters?: KeyFilters;
      grouping?: string;
      collapsed?: string[];
      start: number;
      count: number;
      activeKey?: string | null;
      topRow?: number;
    };
    result: TreeWindow;
  };
  "view.neighbourKey": {
    params: { key: string; step: number; filters?: KeyFilters; grouping?: string; collapsed?: string[] };
    result: { key: string | null; row?: number };
  };
  "view.keyPanel": { params: { key: string; start?: number; count?: number }; result: KeyPanel };
  "view.projectInfo": { params: Empty; result: { supportsNativePlural: boolean; flutterGen: boolean } };
  "view.packages": { params: Empty; result: Array<{ origin: string; label: string }> };
  "view.pluralForms": { params: { key: string }; result: { info: PluralFormsInfo | null; unsavedEdits: boolean } };
  "view.addKey": {
    params: { name: string; origin?: string; plural?: boolean };
    result: { error: string | null; key?: string; version?: number };
  };
  "view.editBranch": {
    params: { key: string; locale: string; op: "set" | "add"; branch: string; text?: string };
    result: { refusal: string | null; version: number };
  };
  "stamps.state": { params: Empty; result: StampsState };
  "stamps.cells": { params: { key: string }; result: { status: StampsState["status"]; cells: StampCellData[] } };
  "stamps.accept": {
    params: { key: string; locale: string; quantity?: string; seenBase?: string; seenTranslation?: string };
    result: { accepted: boolean };
  };
  "stamps.previewOn": { params: { mode: "enable" | "create" }; result: StampsOutcome };
  "stamps.turnOn": { params: { mode: "enable" | "create" }; result: StampsOutcome };
  "stamps.turnOff": { params: Empty; result: StampsOutcome };
  "stamps.hideBanner": { params: Empty; result: null };
  "stamps.showBanner": { params: Empty; result: null };
  "settings.get": { params: Empty; result: SettingsPayload };
  "settings.update": { params: { changes: Record<string, unknown> }; result: { version: number } };
  open_external: { params: { url: string }; result: null };
  get_git_branch: { params: Empty; result: string | null };
  run_flutter_gen: {
    params: Empty;
    result: { ok: boolean; code?: number; stdout: string; stderr: string };
  };
  get_device_id: { params: Empty; result: string };
  process_identity: { params: Empty; result: { pid: number; startedAt: number } };
  pid_alive: { params: { pid: number }; result: boolean };
  "test.menu": { params: { id: string }; result: null };
}

export interface EventTypes {
  menu: { id: string };
  "quit-requested": null;
  "project.loading": { folderName: string; source?: "picker" | "recent" | "drag_drop" | "command_line" };
  "project.opened": ProjectSummary;
  "project.openFailed": OpenError;
  "project.closed": null;
  "drop.hover": { active: boolean };
  "close-requested": null;
  "catalog.changed": { version: number; keys: string[] | null; keyCount?: number; activeKey: string | null };
  "save.status": SaveStatus;
  "settings.changed": SettingsPayload;
  "usage.changed": UsageState;
  "issues.changed": IssuesSummary;
  "stamps.changed": StampsState;
}

export type ErrorCode =
  | "UNKNOWN_METHOD"
  | "BAD_PARAMS"
  | "TOO_LARGE"
  | "FAILED"
  | "NOT_ALLOWED"
  // Page-side: no host to talk to, or the transport itself failed.
  | "UNAVAILABLE"
  | "TRANSPORT";

export type Reply = { ok: true; result: unknown } | { ok: false; code: string; message: string };

// Compile-time guard: every listed name has a typed entry and vice versa.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : never) : never;
export const methodTypesCoverMethods: Same<MethodName, keyof MethodTypes> = true;
export const eventTypesCoverEvents: Same<EventName, keyof EventTypes> = true;
