// The editor workspace: add-key strip, load-error banner, the main row (sidebar, detail panel,
// issues panel), the status bar and the dialogs that belong to them.
import { useEffect, useRef, useState } from "react";
import { counted, loadErrorHeading, modCaps, removeKeyText, saveTimeText } from "../format";
import { issuesPanel, layout } from "../stores/settings";
import { useStore } from "../store";
import { useController } from "./context";
import { DetailPanel } from "./DetailPanel";
import { Dialog } from "./Dialog";
import { IssuesPanel } from "./IssuesPanel";
import { PluralFormsDialog, PluralFormsNote } from "./PluralFormsDialog";
import { CollapsedSidebar, Sidebar } from "./Sidebar";
import { StampsPanel, StampsStatusItem } from "./Stamps";

function AddKeyStrip() {
  const c = useController();
  const open = useStore(c.stores.workspace, (w) => w.addKeyOpen);
  const error = useStore(c.stores.workspace, (w) => w.addKeyError);
  const nativePlural = useStore(c.stores.editor, (s) => s.info?.supportsNativePlural ?? false);
  const [name, setName] = useState("");
  const [plural, setPlural] = useState(false);
  const [packages, setPackages] = useState<Array<{ origin: string; label: string }>>([]);
  const [origin, setOrigin] = useState("");
  const lastPackage = useRef("");
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) {
      ref.current?.focus();
      c.bridge
        .call("view.packages")
        .then((list) => {
          setPackages(list);
          setOrigin(list.some((p) => p.origin === lastPackage.current) ? lastPackage.current : "");
        })
        .catch(() => undefined);
    } else {
      setName("");
      setPlural(false);
    }
  }, [open, c]);
  if (!open) return null;
  const clearError = () => c.stores.workspace.set((w) => (w.addKeyError ? { ...w, addKeyError: null } : w));
  const submit = async () => {
    if (await c.addKey(name, plural, packages.length > 0 ? origin || undefined : undefined)) {
      if (origin) lastPackage.current = origin;
      setName("");
      setPlural(false);
    }
  };
  return (
    <form
      className="add-key"
      aria-label="add-key-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      {packages.length > 0 ? (
        <select
          className="input"
          aria-label="Package"
          value={origin}
          onChange={(e) => {
            setOrigin(e.target.value);
            clearError();
          }}
        >
          <option value="" disabled>
            Choose a package…
          </option>
          {packages.map((p) => (
            <option key={p.origin} value={p.origin} title={p.origin}>
              {p.label}
            </option>
          ))}
        </select>
      ) : null}
      <input
        ref={ref}
        className="input mono"
        placeholder="newKeyName"
        aria-label="New key name"
        value={name}
        spellCheck={false}
        onChange={(e) => {
          setName(e.target.value);
          clearError();
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            c.closeAddKey();
          }
        }}
      />
      {nativePlural ? (
        <label className="check">
          <input type="checkbox" checked={plural} onChange={(e) => setPlural(e.target.checked)} />
          Plural key
        </label>
      ) : null}
      {error ? (
        <span className="form-error" role="alert">
          {error}
        </span>
      ) : null}
      <button type="submit" className="btn btn-primary btn-small">
        Add
      </button>
      <button type="button" className="btn btn-small" onClick={() => c.closeAddKey()}>
        Cancel
      </button>
    </form>
  );
}

function LoadErrorBanner() {
  const c = useController();
  const loadErrors = useStore(c.stores.editor, (s) => s.loadErrors);
  const hidden = useStore(c.stores.ui, (s) => s.loadErrorBannerHidden);
  if (loadErrors.length === 0 || hidden) return null;
  return (
    <div className="banner banner-error" role="alert">
      <div className="banner-body">
        <strong>{loadErrorHeading(loadErrors.length)}</strong>
        <ul>
          {loadErrors.map((e, i) => (
            <li key={i}>
              {e.fileName}: {e.message}
            </li>
          ))}
        </ul>
      </div>
      <button
        type="button"
        className="icon-btn"
        aria-label="Hide"
        onClick={() => c.stores.ui.set((s) => ({ ...s, loadErrorBannerHidden: true }))}
      >
        ✕
      </button>
    </div>
  );
}

function Ring(props: { percent: number }) {
  const r = 7;
  const len = 2 * Math.PI * r;
  return (
    <svg className={`ring${props.percent === 100 ? " ring-done" : ""}`} width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
      <circle cx="9" cy="9" r={r} className="ring-track" />
      <circle cx="9" cy="9" r={r} className="ring-fill" strokeDasharray={`${(len * props.percent) / 100} ${len}`} transform="rotate(-90 9 9)" />
    </svg>
  );
}

function SaveState() {
  const c = useController();
  const save = useStore(c.stores.editor, (s) => s.save);
  const [, tick] = useState(0);
  useEffect(() => {
    if (save.saveStatus !== "saved") return;
    const t = setInterval(() => tick((n) => n + 1), 10_000);
    return () => clearInterval(t);
  }, [save.saveStatus]);
  const conflict = save.saveConflict !== null && save.saveStatus !== "error";
  const dot = save.saveStatus === "error" ? "red" : conflict ? "amber" : save.saveStatus === "saving" ? "amber pulse" : "green";
  return (
    <span className="save-state" aria-live="polite">
      <span className={`dot dot-${dot}`} aria-hidden="true" />
      {save.saveStatus === "error" ? (
        <span title={save.saveRefusal ? `Not saved: ${save.saveRefusal}` : undefined}>Error saving</span>
      ) : conflict ? (
        <button type="button" className="btn-link" onClick={() => c.reopenConflict()}>
          File changed on disk
        </button>
      ) : save.saveStatus === "saving" ? (
        save.waitingForLock ? (
          <>
            Waiting for another Quillet write…{" "}
            <button type="button" className="btn btn-small" onClick={() => c.stores.workspace.set((w) => ({ ...w, clearLockAsk: true }))}>
              Clear lock
            </button>
          </>
        ) : (
          "Saving..."
        )
      ) : (
        <>Saved{save.lastSavedAt !== null ? ` · ${saveTimeText(save.lastSavedAt)}` : ""}</>
      )}
    </span>
  );
}

function CodeGenButton() {
  const c = useController();
  const offered = useStore(c.stores.editor, (s) => s.info?.flutterGen ?? false);
  const gen = useStore(c.stores.workspace, (w) => w.codeGen);
  if (!offered) return null;
  const label = gen.status === "running" ? "running…" : gen.status === "done" ? "done" : gen.status === "error" ? "error" : "gen l10n";
  return (
    <button
      type="button"
      className={`btn-link${gen.status === "error" ? " err-text" : ""}`}
      disabled={gen.status === "running"}
      title={gen.status === "error" ? (gen.error ?? undefined) : undefined}
      onClick={() => void c.runCodeGen()}
    >
      {label}
    </button>
  );
}

function StatusBar() {
  const c = useController();
  const project = useStore(c.stores.editor, (s) => s.project);
  const issues = useStore(c.stores.editor, (s) => s.issues);
  const reclaimed = useStore(c.stores.editor, (s) => s.save.lockReclaimed);
  const stamps = useStore(c.stores.editor, (s) => s.stamps);
  const [branch, setBranch] = useState<string | null>(null);
  const folder = project?.folderPath ?? "";
  useEffect(() => {
    setBranch(null);
    if (!folder) return;
    let live = true;
    c.bridge
      .call("get_git_branch")
      .then((b) => live && setBranch(typeof b === "string" && b !== "" ? b : null))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [folder, c]);
  if (!project) return null;
  const percent = issues?.completion?.percent ?? project.completionPercent ?? 0;
  const errors = issues?.counts.error ?? 0;
  const warnings = issues?.counts.warning ?? 0;
  const reloadTitle = `Reload from disk (${modCaps("R")})`;
  return (
    <footer className="statusbar" aria-label="Status">
      <div className="sb-left">
        <span className="completion" title="Completion">
          <Ring percent={percent} />
          {percent}%
        </span>
        <span>{counted(project.localeCount, "locale", "locales")}</span>
        <span>{counted(project.keyCount, "key", "keys")}</span>
        {errors === 0 && warnings === 0 ? (
          <span className="ok-text">No issues</span>
        ) : (
          <>
            {errors > 0 ? (
              <button type="button" className="btn-link err-text" onClick={() => c.toggleIssuesPanel()}>
                {counted(errors, "error", "errors")}
              </button>
            ) : null}
            {warnings > 0 ? (
              <button type="button" className="btn-link warn-text" onClick={() => c.toggleIssuesPanel()}>
                {counted(warnings, "warning", "warnings")}
              </button>
            ) : null}
          </>
        )}
      </div>
      <div className="sb-right">
        <button type="button" className="btn-link" title={reloadTitle} aria-label="Reload" onClick={() => void c.reloadProject()}>
          Reload
        </button>
        <StampsStatusItem
          state={stamps}
          onShowBanner={() => void c.bridge.call("stamps.showBanner").catch(() => undefined)}
          onShowStale={() => c.showStaleKeys()}
        />
        <CodeGenButton />
        {branch ? (
          <span className="branch" title="Git branch">
            ⎇ {branch}
          </span>
        ) : null}
        {reclaimed ? (
          <span className="reclaim-note">
            {reclaimed.pid === null
              ? "Recovered an unreadable save lock left by an earlier write — it may not have finished."
              : `Recovered a save lock left by process ${reclaimed.pid}, which is no longer running — its write may not have finished.`}{" "}
            <button type="button" className="btn-link" onClick={() => void c.bridge.call("save.dismissLockReclaimed").catch(() => undefined)}>
              Dismiss
            </button>
          </span>
        ) : null}
        <SaveState />
      </div>
    </footer>
  );
}

function RemoveKeyDialog() {
  const c = useController();
  const key = useStore(c.stores.workspace, (w) => w.removeKey);
  const locales = useStore(c.stores.editor, (s) => s.project?.localeCount ?? 0);
  const cancel = () => c.stores.workspace.set((w) => ({ ...w, removeKey: null }));
  return (
    <Dialog open={key !== null} onClose={cancel} labelledBy="remove-key-title" className="notice">
      {key !== null ? (
        <div className="notice-body" role="alertdialog" aria-describedby="remove-key-text">
          <h2 id="remove-key-title">Remove Key</h2>
          <p id="remove-key-text">{removeKeyText(key, locales)}</p>
          <div className="dialog-actions">
            <button type="button" className="btn" onClick={cancel} data-autofocus>
              Cancel
            </button>
            <button type="button" className="btn btn-danger" onClick={() => void c.removeKey(key)}>
              Remove Key
            </button>
          </div>
        </div>
      ) : null}
    </Dialog>
  );
}

const CONVERT_TEXTS = {
  plural: {
    title: "Convert to plural?",
    text: "The current translation value will become the 'other' plural form. A blank 'one' form will be added. This cannot be undone.",
    button: "Convert to plural",
  },
  string: {
    title: "Convert to string?",
    text: "Only the 'other' plural form will be kept as the translation value. All other plural forms will be lost. This cannot be undone.",
    button: "Convert to string",
  },
} as const;

function ConvertDialog() {
  const c = useController();
  const ask = useStore(c.stores.workspace, (w) => w.convert);
  const cancel = () => c.stores.workspace.set((w) => ({ ...w, convert: null }));
  const t = ask ? CONVERT_TEXTS[ask.to] : null;
  return (
    <Dialog open={ask !== null} onClose={cancel} labelledBy="convert-title" className="notice">
      {ask && t ? (
        <div className="notice-body" role="alertdialog" aria-describedby="convert-text">
          <h2 id="convert-title">{t.title}</h2>
          <p id="convert-text">{t.text}</p>
          <div className="dialog-actions">
            <button type="button" className="btn" onClick={cancel} data-autofocus>
              Cancel
            </button>
            <button type="button" className="btn btn-primary" onClick={() => void c.convertKey(ask.key, ask.to)}>
              {t.button}
            </button>
          </div>
        </div>
      ) : null}
    </Dialog>
  );
}

function SaveConflictDialog() {
  const c = useController();
  const conflict = useStore(c.stores.editor, (s) => s.save.saveConflict);
  const busy = useStore(c.stores.workspace, (w) => w.conflictBusy);
  const open = conflict !== null && conflict.open;
  return (
    <Dialog open={open} onClose={() => c.dismissConflict()} labelledBy="conflict-title" className="notice">
      {conflict ? (
        <div className="notice-body" role="alertdialog" aria-describedby="conflict-text">
          <div className="dialog-title-row">
            <h2 id="conflict-title">A file changed on disk</h2>
            <button type="button" className="icon-btn" aria-label="Close" disabled={busy} onClick={() => c.dismissConflict()}>
              ✕
            </button>
          </div>
          <p>
            <code className="conflict-path">{conflict.path}</code>
          </p>
          <p id="conflict-text">
            Something outside Quillet changed this file after it was last loaded or saved. Your unsaved edits to it have not been written.
          </p>
          <div className="dialog-actions">
            <button type="button" className="btn" disabled={busy} onClick={() => void c.resolveConflict("reload")}>
              Reload from disk
            </button>
            <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void c.resolveConflict("keep")} data-autofocus>
              Keep my edits
            </button>
          </div>
          <p className="note">Reload discards your unsaved edits to this file. Keep my edits replaces the changes on disk with yours.</p>
        </div>
      ) : null}
    </Dialog>
  );
}

function ClearLockDialog() {
  const c = useController();
  const ask = useStore(c.stores.workspace, (w) => w.clearLockAsk);
  const holder = useStore(c.stores.editor, (s) => s.save.lockHolder);
  const keep = () => c.stores.workspace.set((w) => ({ ...w, clearLockAsk: false }));
  const who = holder ? `Process ${holder.pid}` : "Another process";
  return (
    <Dialog open={ask} onClose={keep} labelledBy="clear-lock-title" className="notice">
      {ask ? (
        <div className="notice-body" role="alertdialog" aria-describedby="clear-lock-text">
          <h2 id="clear-lock-title">Clear the save lock?</h2>
          <p id="clear-lock-text">
            {who} holds this project's save lock. If it is a Quillet process that is still running, clearing its lock can corrupt your
            locale files. Clear it only if that process is gone.
          </p>
          <div className="dialog-actions">
            <button type="button" className="btn btn-danger" onClick={() => void c.clearLock()}>
              Clear Lock
            </button>
            <button type="button" className="btn btn-primary" onClick={keep} data-autofocus>
              Keep Waiting
            </button>
          </div>
        </div>
      ) : null}
    </Dialog>
  );
}

export function Workspace() {
  const c = useController();
  const folder = useStore(c.stores.editor, (s) => s.project?.folderPath ?? "");
  const collapsed = useStore(c.settings.sidebar, (s) => layout.sidebarCollapsed(s, folder));
  const hasIssues = useStore(c.stores.editor, (s) => (s.issues?.total ?? 0) > 0);
  const panelOpen = useStore(c.settings.issuesPanel, (s) => issuesPanel.isOpen(s, folder, hasIssues));
  const orientation = useStore(c.settings.issuesPanel, (s) => s.orientation);
  return (
    <div className="workspace">
      <AddKeyStrip />
      <LoadErrorBanner />
      <StampsPanel />
      <PluralFormsNote />
      <div className="ws-main">
        {collapsed ? <CollapsedSidebar /> : <Sidebar />}
        <div className={`ws-center ws-${orientation}`}>
          <DetailPanel />
          {panelOpen ? <IssuesPanel orientation={orientation} /> : null}
        </div>
      </div>
      <StatusBar />
      <RemoveKeyDialog />
      <ConvertDialog />
      <SaveConflictDialog />
      <ClearLockDialog />
      <PluralFormsDialog />
    </div>
  );
}
