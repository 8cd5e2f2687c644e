// What the page does with host events, menu items and its own buttons. Owns no React: the
// components read the stores and call these operations.
import type { Bridge } from "./bridge";
import type { OpenError, ProjectSummary, SessionState } from "./protocol";
import {
  editorOps,
  FILTER_DEFAULTS,
  WORKSPACE_DEFAULTS,
  type LeaveCaller,
  type MemoryStores,
  type WorkspaceCodeGen,
} from "./stores/memory";
import { issuesPanel, layout, listRows, type SettingsStores } from "./stores/settings";

export const UPDATES_MANAGED_TEXT = "Updates are managed by your package manager";
export const UPDATE_CHECK_FAILED_TEXT = "Could not check for updates";

/** The code generator's failure as the status bar words it, at most 200 characters. */
export function codeGenError(text: string): string {
  if (text.startsWith("not_found")) {
    const detail = text.slice(9).replace(/^[:\s]+/, "");
    return (detail ? `flutter not found — check your PATH (${detail})` : "flutter not found — check your PATH").slice(0, 200);
  }
  return text.slice(0, 200);
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export class Controller {
  private leaving = false;
  private answerUnsaved: ((proceed: boolean) => void) | null = null;
  private checkingUpdates = false;

  constructor(
    readonly bridge: Bridge,
    readonly stores: MemoryStores,
    readonly settings: SettingsStores,
  ) {}

  /** Subscribes to host events, greets the host and picks up the session's current state. */
  async start(onAutomation?: () => void): Promise<void> {
    const b = this.bridge;
    b.on("menu", (p) => this.onMenu(p?.id));
    b.on("quit-requested", () => void this.onQuitRequested());
    b.on("close-requested", () => void this.leaveWindow());
    b.on("project.loading", (p) => {
      // A dropped folder keeps the overlay up until its open ends.
      if (p?.source === "drag_drop") this.stores.drop.set({ active: true });
      this.onLoading();
    });
    b.on("project.opened", (p) => this.onOpened(p));
    b.on("project.openFailed", (e) => this.onOpenFailed(e));
    b.on("project.closed", () => this.onClosed());
    b.on("drop.hover", (p) => this.stores.drop.set({ active: !!p?.active }));
    b.on("catalog.changed", (p) => {
      if (!p) return;
      this.stores.editor.set((s) => ({
        ...s,
        catalogVersion: Math.max(s.catalogVersion, p.version),
        changedKeys: p.keys,
        activeKey: p.activeKey ?? s.activeKey,
        project: s.project && typeof p.keyCount === "number" ? { ...s.project, keyCount: p.keyCount } : s.project,
      }));
    });
    b.on("save.status", (p) => {
      if (p) this.stores.editor.set((s) => ({ ...s, save: p }));
    });
    b.on("issues.changed", (p) => {
      if (p) this.stores.editor.set((s) => ({ ...s, issues: p }));
    });
    b.on("usage.changed", (p) => {
      if (p) this.stores.editor.set((s) => ({ ...s, usage: p }));
    });
    b.on("stamps.changed", (p) => {
      if (p) this.stores.editor.set((s) => ({ ...s, stamps: p }));
    });

    const hello = await b.hello();
    this.stores.ui.set((s) => ({ ...s, hello }));
    if (hello.automation) onAutomation?.();
    try {
      this.applySessionState(await b.call("session.state"));
    } catch (err) {
      console.error("[Quillet] Could not read the session state:", err);
    }
    await this.refreshRecents();
  }

  applySessionState(st: SessionState): void {
    if (st.project) this.onOpened(st.project);
    else if (st.phase === "loading") this.onLoading();
    else if (st.error) this.onOpenFailed(st.error);
  }

  async refreshRecents(): Promise<void> {
    try {
      const recents = await this.bridge.call("recent.list");
      this.stores.ui.set((s) => ({ ...s, recents: Array.isArray(recents) ? recents : [] }));
    } catch (err) {
      console.error("[Quillet] Could not read the recent projects:", err);
    }
  }

  // ---- open flows

  private onLoading(): void {
    this.stores.welcome.set((w) => ({
      ...w,
      busy: true,
      error: null,
      notFoundPath: null,
      offerFolder: null,
      detectedType: null,
      members: [],
    }));
  }

  private onOpened(project: ProjectSummary): void {
    this.stores.drop.set({ active: false });
    this.stores.editor.set((s) => editorOps.setLoadErrors(editorOps.setProject(s, project), project.loadErrors ?? []));
    this.stores.welcome.set((w) => ({ ...w, busy: false }));
    this.stores.ui.set((s) => ({ ...s, loadErrorBannerHidden: false }));
    this.stores.workspace.set({ ...WORKSPACE_DEFAULTS });
    this.settings.listRows.set((s) => listRows.forProject(s, project.folderPath));
    void this.refreshRecents();
    void this.bridge
      .call("issues.summary")
      .then((issues) => this.stores.editor.set((s) => (s.project === project ? { ...s, issues } : s)))
      .catch(() => undefined);
    void this.bridge
      .call("stamps.state")
      .then((stamps) => this.stores.editor.set((s) => (s.project === project ? { ...s, stamps } : s)))
      .catch(() => undefined);
    void this.bridge
      .call("view.projectInfo")
      .then((info) => this.stores.editor.set((s) => (s.project === project ? { ...s, info } : s)))
      .catch(() => undefined);
  }

  private onOpenFailed(e: OpenError): void {
    this.stores.drop.set({ active: false });
    this.stores.welcome.set((w) => ({ ...w, busy: false }));
    // In the workspace a failed open changes nothing: the current project stays.
    if (this.stores.editor.get().project) return;
    if (e.source === "recent" || e.notFound) {
      this.stores.welcome.set((w) => ({ ...w, notFoundPath: e.folderPath }));
      return;
    }
    const members = e.workspaceMembers ?? [];
    if (e.detectedProjectType && members.length > 0) {
      // A workspace root: its member folders are the better offer than picking a folder blind.
      const type = e.detectedProjectType;
      this.stores.welcome.set((w) => ({
        ...w,
        detectedType: type,
        error: e.message || type.failureHint,
        offerFolder: e.folderPath,
        members,
      }));
      return;
    }
    if (e.detectedProjectType) {
      const type = e.detectedProjectType;
      this.stores.welcome.set((w) => ({ ...w, detectedType: type, offerFolder: e.folderPath }));
      this.stores.ui.set((s) => ({ ...s, detectedNotice: type }));
      return;
    }
    this.stores.welcome.set((w) => ({
      ...w,
      error: e.message || "Failed to load project",
      offerFolder: e.offerChooseFolder ? e.folderPath : null,
      members,
    }));
  }

  private onClosed(): void {
    this.stores.editor.set((s) => editorOps.closeProject(s));
    this.stores.filters.set({ ...FILTER_DEFAULTS });
    this.stores.workspace.set({ ...WORKSPACE_DEFAULTS });
    this.stores.ui.set((s) => ({ ...s, loadErrorBannerHidden: false }));
    void this.refreshRecents();
  }

  async openFolder(): Promise<void> {
    if (this.stores.welcome.get().busy) return;
    try {
      // Another folder replaces this project only once its edits are saved, or given up.
      const discardEdits = await this.leaveProject("close");
      if (discardEdits === null) return;
      await this.bridge.call("project.pickFolder", discardEdits ? { discardEdits } : {});
    } catch (err) {
      console.error("[Quillet] Could not open the folder picker:", err);
    }
  }

  async openRecent(folderPath: string): Promise<void> {
    if (this.stores.welcome.get().busy) return;
    try {
      const discardEdits = await this.leaveProject("close");
      if (discardEdits === null) return;
      await this.bridge.call("project.openRecent", discardEdits ? { folderPath, discardEdits } : { folderPath });
    } catch (err) {
      const message = messageOf(err);
      this.stores.welcome.set((w) => ({ ...w, error: message }));
    }
  }

  /**
   * The leave flow: flushes this window's saves. Answers false when everything is on disk (or no
   * project is open), true when the user chose to lose what could not be saved, and null when
   * they chose to stay.
   */
  async leaveProject(caller: LeaveCaller): Promise<boolean | null> {
    if (!this.stores.editor.get().project) return false;
    const r = await this.bridge.call("session.leave");
    if (!r || r.result === "flushed") return false;
    return (await this.confirmUnsaved(r.reason ?? "Your latest edits could not be saved.", caller)) ? true : null;
  }

  /** Shows the "Unsaved edits" confirmation; true when the user chose to go on. */
  confirmUnsaved(reason: string, caller: LeaveCaller): Promise<boolean> {
    this.answerUnsaved?.(false);
    this.stores.ui.set((s) => ({ ...s, unsavedEdits: { reason, caller } }));
    return new Promise((resolve) => {
      this.answerUnsaved = (proceed) => {
        this.answerUnsaved = null;
        this.stores.ui.set((s) => ({ ...s, unsavedEdits: null }));
        resolve(proceed);
      };
    });
  }

  /** The confirmation's buttons: go on and lose the edits, or stay. */
  resolveUnsaved(proceed: boolean): void {
    this.answerUnsaved?.(proceed);
  }

  async removeRecent(folderPath: string): Promise<void> {
    try {
      await this.bridge.call("recent.remove", { folderPath });
    } catch (err) {
      console.error("[Quillet] Could not remove the recent project:", err);
    }
    this.stores.welcome.set((w) => (w.notFoundPath === folderPath ? { ...w, notFoundPath: null } : w));
    await this.refreshRecents();
  }

  /** The OK of the "{label} project detected" notice leads straight into the folder choice. */
  async acknowledgeDetectedNotice(): Promise<void> {
    this.stores.ui.set((s) => ({ ...s, detectedNotice: null }));
    await this.chooseLocalizationFolder();
  }

  /** Opens one of the member folders a workspace root offered. */
  async openMember(member: string): Promise<void> {
    try {
      await this.bridge.call("project.openMember", { member });
    } catch (err) {
      const message = messageOf(err);
      this.stores.welcome.set((w) => ({ ...w, error: message }));
    }
  }

  async chooseLocalizationFolder(): Promise<void> {
    try {
      await this.bridge.call("project.chooseLocalizationFolder");
    } catch (err) {
      // Cancelled or the configuration write failed: the host words it; the offer stays.
      const message = messageOf(err);
      this.stores.welcome.set((w) => ({ ...w, error: message }));
    }
  }

  async closeProject(): Promise<void> {
    if (!this.stores.editor.get().project) return;
    try {
      // The session saves first and answers `done: false` when something could not be saved.
      const r = await this.bridge.call("project.close", {});
      if (r && r.done === false) {
        const proceed = await this.confirmUnsaved(r.reason ?? "Your latest edits could not be saved.", "close");
        if (proceed) await this.bridge.call("project.close", { discardEdits: true });
      }
    } catch (err) {
      console.error("[Quillet] Failed to save before leaving the project:", err);
    }
  }

  async openNewWindow(): Promise<void> {
    try {
      await this.bridge.call("open_new_window");
    } catch (err) {
      console.error("[Quillet] Could not open a new window:", err);
    }
  }

  async openExternal(url: string): Promise<void> {
    try {
      await this.bridge.call("open_external", { url });
    } catch (err) {
      console.error("[Quillet] Could not open the link:", err);
    }
  }

  // ---- quit and window close

  /** Test-only switches (automation mode): a page that stops answering quit requests, and a
   *  leave flow held open the way a slow save would hold it. */
  readonly testHooks: { ignoreQuit: boolean; leaveGate: Promise<void> | null } = { ignoreQuit: false, leaveGate: null };

  async onQuitRequested(): Promise<void> {
    if (this.testHooks.ignoreQuit) return;
    // Always acknowledge, even when a leave flow is already running: each quit request starts
    // a fresh acknowledgement round.
    try {
      await this.bridge.call("ack_quit");
    } catch {
      // The host ignores a window it cannot resolve; so do we.
    }
    await this.leaveWindow();
  }

  /** The leave flow; with no unsaved edits it ends by closing the window. */
  async leaveWindow(): Promise<void> {
    if (this.leaving) return;
    this.leaving = true;
    try {
      if (this.testHooks.leaveGate) await this.testHooks.leaveGate;
      let proceed: boolean | null = false;
      try {
        proceed = await this.leaveProject("quit");
      } catch (err) {
        console.error("[Quillet] Failed to save before quitting:", err);
        proceed = await this.confirmUnsaved("Your latest edits could not be saved.", "quit");
        if (!proceed) proceed = null;
      }
      if (proceed === null) return;
      await this.bridge.call("close_window");
    } catch {
      // Nothing to report: the window stays.
    } finally {
      this.leaving = false;
    }
  }

  // ---- menu and keys

  onMenu(id: unknown): void {
    switch (id) {
      case "about":
      case "about-help":
        this.stores.ui.set((s) => ({ ...s, aboutOpen: true }));
        break;
      case "open-folder":
        void this.openFolder();
        break;
      case "close-project":
        void this.closeProject();
        break;
      case "reload-project":
        void this.reloadProject();
        break;
      case "add-key":
        if (this.stores.editor.get().project) this.openAddKey();
        break;
      case "view-collapse-sidebar":
        this.toggleSidebar();
        break;
      case "view-issues-panel":
        this.toggleIssuesPanel();
        break;
      case "view-issues-right":
      case "view-issues-bottom":
        this.settings.issuesPanel.set((s) => issuesPanel.setOrientation(s, id === "view-issues-right" ? "right" : "bottom"));
        break;
      case "view-detail-grid":
      case "view-detail-list":
        this.setDetailView(id === "view-detail-grid" ? "grid" : "list");
        break;
      case "find":
        this.focusSearch();
        break;
      default:
        // Items whose features have not landed in this window yet.
        break;
    }
  }

  /** Page-level shortcuts that mirror the menu; true when the key was taken. */
  handleKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): boolean {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
    const hasProject = this.stores.editor.get().project !== null;
    if (e.shiftKey) {
      if (hasProject && e.key.toLowerCase() === "i") {
        this.stores.filters.set((f) => ({ ...f, showOnlyIssues: !f.showOnlyIssues }));
        return true;
      }
      return false;
    }
    if (hasProject && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      void this.stepKey(e.key === "ArrowDown" ? 1 : -1);
      return true;
    }
    switch (e.key.toLowerCase()) {
      case "f":
        if (!hasProject) return false;
        this.focusSearch();
        return true;
      case "o":
        void this.openFolder();
        return true;
      case "w":
        void this.closeProject();
        return true;
      case "n":
        void this.openNewWindow();
        return true;
      default:
        return false;
    }
  }

  // ---- the workspace

  /** The project's folder, which keys every per-project layout setting. */
  folder(): string {
    return this.stores.editor.get().project?.folderPath ?? "";
  }

  setActiveKey(key: string | null): void {
    if (this.stores.editor.get().activeKey === key) return;
    this.stores.editor.set((s) => ({ ...s, activeKey: key }));
    this.bridge.call("catalog.setActiveKey", { key }).catch(() => undefined);
  }

  /** The filter and layout parameters every tree request carries. */
  treeParams() {
    const folder = this.folder();
    const sb = this.settings.sidebar.get();
    return {
      filters: this.stores.filters.get(),
      grouping: sb.groupingMode === "flat" ? "flat" : "nested",
      collapsed: layout.collapsedGroups(sb, folder),
    };
  }

  /** Moves the active key up or down the key rows (collapsed groups skipped, no wrapping). */
  async stepKey(step: number): Promise<void> {
    const key = this.stores.editor.get().activeKey;
    if (!key) return;
    try {
      const r = await this.bridge.call("view.neighbourKey", { key, step, ...this.treeParams() });
      if (r.key) this.setActiveKey(r.key);
    } catch {
      // The list changed under us; the next press asks again.
    }
  }

  /** Writes a cell through the session; the page never waits for the answer to paint. */
  writeCell(locale: string, key: string, value: string, quantity?: string, trigger?: string): void {
    const done = quantity
      ? this.bridge.call("catalog.updatePluralTranslation", { locale, key, quantity, value, ...(trigger ? { trigger } : {}) })
      : this.bridge.call("catalog.updateTranslation", { locale, key, value, ...(trigger ? { trigger } : {}) });
    done.catch((err) => console.error("[Quillet] Could not write the translation:", err));
  }

  /**
   * Accepts a translation against the base text the user saw; the session writes the stamp with
   * the next save. False when the texts changed meanwhile and nothing was accepted.
   */
  async acceptStamp(cell: { key: string; locale: string; quantity?: string; seenBase: string; seenTranslation: string }): Promise<boolean> {
    const r = await this.bridge.call("stamps.accept", cell);
    return !!r?.accepted;
  }

  /** Whether the "Stale or unconfirmed" filter counts: only while the stamps view is ready. */
  staleFilterEffective(): boolean {
    return this.stores.editor.get().stamps?.status === "ready";
  }

  /** The "{n} to check" chip: the keys with a stale or unconfirmed translation. */
  showStaleKeys(): void {
    this.stores.filters.set((f) => ({ ...f, showOnlyStale: true }));
  }

  /** The direct reload: edits that cannot be saved first are lost only with consent. */
  async reloadProject(): Promise<void> {
    if (!this.stores.editor.get().project) return;
    try {
      const r = await this.bridge.call("project.reload", {});
      if (r && r.done === false) {
        const proceed = await this.confirmUnsaved(r.reason ?? "Your latest edits could not be saved.", "reload");
        if (proceed) await this.bridge.call("project.reload", { discardEdits: true });
      }
    } catch (err) {
      console.error("[Quillet] Failed to reload the project:", err);
    }
  }

  openAddKey(): void {
    this.stores.workspace.set((w) => ({ ...w, addKeyOpen: true, addKeyError: null }));
  }

  toggleAddKey(): void {
    this.stores.workspace.set((w) => ({ ...w, addKeyOpen: !w.addKeyOpen, addKeyError: null }));
  }

  closeAddKey(): void {
    this.stores.workspace.set((w) => ({ ...w, addKeyOpen: false, addKeyError: null }));
  }

  /** True when the key was added (the form then closes). */
  async addKey(name: string, plural: boolean, origin?: string): Promise<boolean> {
    try {
      const r = await this.bridge.call("view.addKey", { name, ...(plural ? { plural } : {}), ...(origin ? { origin } : {}) });
      if (r.error) {
        this.stores.workspace.set((w) => ({ ...w, addKeyError: r.error }));
        return false;
      }
      if (r.key) this.stores.editor.set((s) => ({ ...s, activeKey: r.key ?? s.activeKey }));
      this.closeAddKey();
      return true;
    } catch (err) {
      const message = messageOf(err);
      this.stores.workspace.set((w) => ({ ...w, addKeyError: message }));
      return false;
    }
  }

  async removeKey(key: string): Promise<void> {
    this.stores.workspace.set((w) => ({ ...w, removeKey: null }));
    try {
      await this.bridge.call("catalog.removeKey", { key });
    } catch (err) {
      console.error("[Quillet] Could not remove the key:", err);
    }
  }

  /** A refusal text to show beside the name, or null when renamed (or nothing to do). */
  async renameKey(oldKey: string, newKey: string): Promise<string | null> {
    try {
      const r = await this.bridge.call("catalog.renameKey", { oldKey, newKey });
      if (r.refusal) return r.refusal;
      this.stores.editor.set((s) => ({ ...s, activeKey: newKey }));
      return null;
    } catch (err) {
      return messageOf(err);
    }
  }

  async convertKey(key: string, to: "plural" | "string"): Promise<void> {
    this.stores.workspace.set((w) => ({ ...w, convert: null }));
    try {
      await this.bridge.call(to === "plural" ? "catalog.convertKeyToPlural" : "catalog.convertKeyFromPlural", { key });
    } catch (err) {
      console.error("[Quillet] Could not convert the key:", err);
    }
  }

  async resolveConflict(resolution: "keep" | "reload"): Promise<void> {
    if (this.stores.workspace.get().conflictBusy) return;
    this.stores.workspace.set((w) => ({ ...w, conflictBusy: true }));
    try {
      await this.bridge.call("save.resolveConflict", { resolution });
    } catch (err) {
      console.error("[Quillet] Failed to resolve the save conflict:", err);
      this.stores.editor.set((s) => ({ ...s, save: { ...s.save, saveStatus: "error" } }));
    } finally {
      this.stores.workspace.set((w) => ({ ...w, conflictBusy: false }));
    }
  }

  dismissConflict(): void {
    if (this.stores.workspace.get().conflictBusy) return;
    this.bridge.call("save.dismissConflict").catch(() => undefined);
  }

  reopenConflict(): void {
    this.stores.editor.set((s) =>
      s.save.saveConflict ? { ...s, save: { ...s.save, saveConflict: { ...s.save.saveConflict, open: true } } } : s,
    );
  }

  async clearLock(): Promise<void> {
    this.stores.workspace.set((w) => ({ ...w, clearLockAsk: false }));
    try {
      await this.bridge.call("save.clearLock");
    } catch (err) {
      console.error("[Quillet] Failed to clear the save lock:", err);
      this.stores.editor.set((s) => ({ ...s, save: { ...s.save, saveStatus: "error" } }));
    }
  }

  /** Whether the issues panel shows for this project (open by default when there are issues). */
  issuesPanelOpen(): boolean {
    const issues = this.stores.editor.get().issues;
    return issuesPanel.isOpen(this.settings.issuesPanel.get(), this.folder(), (issues?.total ?? 0) > 0);
  }

  toggleIssuesPanel(): void {
    const folder = this.folder();
    if (!folder) return;
    const fallback = (this.stores.editor.get().issues?.total ?? 0) > 0;
    this.settings.issuesPanel.set((s) => issuesPanel.toggle(s, folder, fallback));
  }

  toggleSidebar(): void {
    const folder = this.folder();
    if (folder) this.settings.sidebar.set((s) => layout.toggleSidebarCollapsed(s, folder));
  }

  setDetailView(view: "grid" | "list"): void {
    const folder = this.folder();
    if (folder) this.settings.sidebar.set((s) => layout.setDetailView(s, folder, view));
  }

  focusSearch(): void {
    const folder = this.folder();
    if (!folder) return;
    if (layout.sidebarCollapsed(this.settings.sidebar.get(), folder)) this.toggleSidebar();
    this.stores.workspace.set((w) => ({ ...w, focusSearch: w.focusSearch + 1 }));
  }

  /** Runs the project's code generator; the status bar shows the outcome. */
  async runCodeGen(): Promise<void> {
    const ws = this.stores.workspace;
    if (ws.get().codeGen.status === "running" || !this.stores.editor.get().project) return;
    ws.set((w) => ({ ...w, codeGen: { status: "running", error: null } }));
    let next: WorkspaceCodeGen;
    try {
      const r = await this.bridge.call("run_flutter_gen");
      next = r.ok ? { status: "done", error: null } : { status: "error", error: codeGenError(r.stderr || r.stdout || "") };
    } catch (err) {
      next = { status: "error", error: codeGenError(messageOf(err)) };
    }
    ws.set((w) => ({ ...w, codeGen: next }));
    setTimeout(() => ws.set((w) => (w.codeGen === next ? { ...w, codeGen: { status: "idle", error: null } } : w)), next.status === "done" ? 3000 : 5000);
  }

  // ---- updates

  /** Result text of "Check for Updates"; null when a check is already running. */
  async checkForUpdates(): Promise<string | null> {
    if (this.checkingUpdates) return null;
    this.checkingUpdates = true;
    try {
      let supported = true;
      try {
        supported = await this.bridge.call("updater_supported");
      } catch {
        // A failing query counts as supported.
      }
      if (supported === false) return UPDATES_MANAGED_TEXT;
      // This build carries no updater client, so a check cannot succeed.
      return UPDATE_CHECK_FAILED_TEXT;
    } finally {
      this.checkingUpdates = false;
    }
  }
}
