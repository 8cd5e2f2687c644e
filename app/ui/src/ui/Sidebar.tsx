// The key sidebar: project identity, search and filters, the key tree (rows asked from the session
// a window at a time) and the footer.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { displayLabel, modCaps, queryChip, showingLine } from "../format";
import type { TreeRow, TreeWindow } from "../protocol";
import { filtersActive } from "../stores/memory";
import { layout } from "../stores/settings";
import { useStore } from "../store";
import { useController } from "./context";
import { rowHeightFor, rowRange, useViewport, useWindowed } from "./virtual";

const FORMAT_TONES: Record<string, string> = {
  arb: "mint",
  "i18next-json": "blue",
  "ios-strings": "amber",
  "android-xml": "green",
  xcstrings: "mint",
};

/** A popover's open flag; a press outside its element, or Escape, closes it. */
function usePopover() {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);
  return [open, setOpen, ref] as const;
}

function Identity() {
  const c = useController();
  const project = useStore(c.stores.editor, (s) => s.project);
  const [menu, setMenu, ref] = usePopover();
  if (!project) return null;
  const name = project.name || project.folderName || project.folderPath;
  const chip = displayLabel(project.format);
  return (
    <div className="sb-identity">
      <div className="sb-identity-top">
        <h1 className="sb-name" title={name}>
          {name}
        </h1>
        {chip ? <span className={`chip tone-${FORMAT_TONES[project.format] ?? "blue"}`}>{chip}</span> : null}
        <div className="sb-menu" ref={ref}>
          <button
            type="button"
            className="icon-btn"
            aria-label="Project actions"
            title="Project actions"
            aria-expanded={menu}
            onClick={() => setMenu(!menu)}
          >
            ⋯
          </button>
          {menu ? (
            <div className="popover" role="menu">
              <button type="button" role="menuitem" className="menu-item" disabled title="Settings">
                Settings
              </button>
              <button
                type="button"
                role="menuitem"
                className="menu-item"
                onClick={() => {
                  setMenu(false);
                  void c.closeProject();
                }}
              >
                Close project
              </button>
            </div>
          ) : null}
        </div>
      </div>
      <p className="sb-path" title={project.folderPath}>
        {project.folderPath}
      </p>
    </div>
  );
}

function Search() {
  const c = useController();
  const query = useStore(c.stores.filters, (f) => f.query);
  const focusTick = useStore(c.stores.workspace, (w) => w.focusSearch);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusTick === 0) return;
    ref.current?.focus();
    ref.current?.select();
  }, [focusTick]);
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    if (query !== "") c.stores.filters.set((f) => ({ ...f, query: "" }));
    else ref.current?.blur();
  };
  return (
    <div className="sb-search">
      <input
        ref={ref}
        type="search"
        className="input"
        placeholder="Search keys…"
        aria-label="Search keys"
        value={query}
        spellCheck={false}
        onChange={(e) => {
          const value = e.target.value;
          c.stores.filters.set((f) => ({ ...f, query: value }));
        }}
        onKeyDown={onKey}
      />
      <kbd className="sb-search-hint">{modCaps("F")}</kbd>
      <FilterButton />
    </div>
  );
}

function FilterButton() {
  const c = useController();
  const filters = useStore(c.stores.filters);
  const project = useStore(c.stores.editor, (s) => s.project);
  const usage = useStore(c.stores.editor, (s) => s.usage);
  const staleEffective = useStore(c.stores.editor, (s) => s.stamps?.status === "ready");
  const [open, setOpen, ref] = usePopover();
  const active =
    filters.showOnlyIssues || filters.localeFilter !== null || filters.showOnlyUnused || (staleEffective && filters.showOnlyStale);
  const nonBase = project?.locales.filter((l) => !l.isBase) ?? [];
  const status = usage?.status ?? "not-scanned";
  const unusedNote =
    status === "ready"
      ? `Based on ${usage?.filesRead ?? 0} source ${usage?.filesRead === 1 ? "file" : "files"}. ${
          usage?.truncated ? "The scan stopped early, so this list is incomplete. " : ""
        }A key can be live and still appear in this list — if its name is built at runtime, or read somewhere the scanner cannot see. Check before deleting.`
      : status === "scanning"
        ? "Scanning your code…"
        : status === "refused"
          ? "Could not read your source code, so nothing can be said about which keys are used."
          : status === "failed"
            ? "The scan did not finish, so this list is not available."
            : "Your code has not been scanned yet.";
  const title = active ? "Filters (active)" : "Filters";
  return (
    <div className="sb-filter" ref={ref}>
      <button
        type="button"
        className={`icon-btn${active ? " is-active" : ""}`}
        title={title}
        aria-label={title}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
          <path d="M2 3h12l-4.6 5.6V13l-2.8 1.4V8.6z" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" />
        </svg>
        {active ? <span className="dot dot-primary" aria-hidden="true" /> : null}
      </button>
      {open ? (
        <div className="popover filter-popover" role="dialog" aria-label="Filters">
          <label className="check">
            <input
              type="checkbox"
              checked={filters.showOnlyIssues}
              onChange={(e) => {
                const on = e.target.checked;
                c.stores.filters.set((f) => ({ ...f, showOnlyIssues: on }));
              }}
            />
            Show only issues
          </label>
          {staleEffective ? (
            <>
              <label className="check">
                <input
                  type="checkbox"
                  checked={filters.showOnlyStale}
                  onChange={(e) => {
                    const on = e.target.checked;
                    c.stores.filters.set((f) => ({ ...f, showOnlyStale: on }));
                  }}
                />
                Stale or unconfirmed
              </label>
              <p className="note">Keys with a translation to check against its base text.</p>
            </>
          ) : null}
          <label className="check">
            <input
              type="checkbox"
              checked={filters.showOnlyUnused}
              onChange={(e) => {
                const on = e.target.checked;
                c.stores.filters.set((f) => ({ ...f, showOnlyUnused: on }));
              }}
            />
            Show only unused
          </label>
          <p className="note">{unusedNote}</p>
          {nonBase.length > 0 ? (
            <label className="field">
              <span>Missing in locale</span>
              <select
                className="input"
                value={filters.localeFilter ?? ""}
                onChange={(e) => {
                  const v = e.target.value;
                  c.stores.filters.set((f) => ({ ...f, localeFilter: v === "" ? null : v }));
                }}
              >
                <option value="">Any locale</option>
                {nonBase.map((l) => (
                  <option key={l.locale} value={l.locale}>
                    {l.locale}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function FilterBar(props: { shown: number | null; total: number | null }) {
  const c = useController();
  const f = useStore(c.stores.filters);
  const staleEffective = useStore(c.stores.editor, (s) => s.stamps?.status === "ready");
  if (!filtersActive(f, staleEffective)) return null;
  const chips: Array<{ label: string; clear: () => void }> = [];
  const set = (patch: Partial<typeof f>) => () => c.stores.filters.set((cur) => ({ ...cur, ...patch }));
  if (f.query !== "") chips.push({ label: queryChip(f.query), clear: set({ query: "" }) });
  if (f.showOnlyIssues) chips.push({ label: "Issues", clear: set({ showOnlyIssues: false }) });
  if (f.showOnlyUnused) chips.push({ label: "Unused", clear: set({ showOnlyUnused: false }) });
  if (staleEffective && f.showOnlyStale) chips.push({ label: "Stale or unconfirmed", clear: set({ showOnlyStale: false }) });
  if (f.localeFilter) chips.push({ label: `Missing · ${f.localeFilter}`, clear: set({ localeFilter: null }) });
  return (
    <div className="sb-filterbar" aria-label="Active filters">
      <div className="sb-chips">
        {chips.map((ch) => (
          <span key={ch.label} className="filter-chip">
            {ch.label}
            <button type="button" className="chip-x" aria-label={`Remove ${ch.label} filter`} onClick={ch.clear}>
              ✕
            </button>
          </span>
        ))}
        <button
          type="button"
          className="btn-link btn-small"
          onClick={() => c.stores.filters.set((cur) => ({ ...cur, query: "", showOnlyIssues: false, localeFilter: null, showOnlyUnused: false, showOnlyStale: false }))}
        >
          clear
        </button>
      </div>
      {props.shown !== null && props.total !== null ? <p className="sb-showing">{showingLine(props.shown, props.total)}</p> : null}
    </div>
  );
}

function RemoveKeyButton(props: { keyName: string }) {
  const c = useController();
  return (
    <button
      type="button"
      className="icon-btn row-action"
      title="Remove this key from all locales"
      aria-label="Remove this key from all locales"
      tabIndex={-1}
      onClick={(e) => {
        e.stopPropagation();
        c.stores.workspace.set((w) => ({ ...w, removeKey: props.keyName }));
      }}
    >
      ✕
    </button>
  );
}

function Row(props: { row: TreeRow; top: number; height: number; active: boolean; folder: string }) {
  const c = useController();
  const { row } = props;
  const style = { top: props.top, height: props.height, paddingLeft: 12 + 12 * row.depth };
  if (row.group) {
    return (
      <button
        type="button"
        className={`tree-row tree-group depth-${Math.min(row.depth, 2)}`}
        style={style}
        tabIndex={-1}
        aria-expanded={!row.collapsed}
        title={row.tooltip}
        onClick={() => c.settings.sidebar.set((s) => layout.toggleGroup(s, props.folder, row.id))}
      >
        <span className={`chevron${row.collapsed ? "" : " open"}`} aria-hidden="true">
          ›
        </span>
        <span className="group-label">{row.label}</span>
        {row.severity === "error" ? (
          <span className="dot dot-error" role="img" aria-label="has errors" />
        ) : row.severity === "warning" ? (
          <span className="dot dot-warning" role="img" aria-label="has warnings" />
        ) : null}
        <span className="group-count">{row.keysInScope}</span>
      </button>
    );
  }
  return (
    <div
      className={`tree-row tree-key${props.active ? " active" : ""}`}
      style={style}
      role="treeitem"
      aria-selected={props.active}
      data-key={row.keyName}
      onClick={() => c.setActiveKey(row.keyName ?? null)}
    >
      <span className="sev-slot">
        {row.severity === "error" ? (
          <span className="dot dot-error" role="img" aria-label="error" />
        ) : row.severity === "warning" ? (
          <span className="dot dot-warning" role="img" aria-label="warning" />
        ) : null}
      </span>
      <span className="key-leaf" title={row.keyName}>
        {row.label}
      </span>
      {row.plural ? (
        <span className="plural-mark" title="Plural key">
          ∑
        </span>
      ) : null}
      {row.unsupported ? (
        <span
          className="chip chip-state chip-tiny"
          title="Quillet can't edit this entry — it declares more than one format variable, or holds parts Quillet can't edit"
        >
          UNSUPPORTED
        </span>
      ) : null}
      {row.keyName ? <RemoveKeyButton keyName={row.keyName} /> : null}
    </div>
  );
}

/** What an empty key panel says: every translation confirmed (stale filter), no matches, or no keys. */
export function TreeEmpty(props: { win: Pick<TreeWindow, "allConfirmed"> | null; filtered: boolean }) {
  if (props.win?.allConfirmed)
    return (
      <div className="tree-empty">
        <p>Every translation is confirmed</p>
        <p className="muted">No translation is stale or unconfirmed against today's base text.</p>
      </div>
    );
  return <p className="tree-empty">{props.filtered ? "No matches" : "No keys"}</p>;
}

const NO_GROUPS: string[] = [];
// Pinned group rows stack 22 px apart by depth.
const STICKY_STEP = 22;

function KeyTree() {
  const c = useController();
  const folder = useStore(c.stores.editor, (s) => s.project?.folderPath ?? "");
  const version = useStore(c.stores.editor, (s) => s.catalogVersion);
  const issuesVersion = useStore(c.stores.editor, (s) => s.issues?.version ?? 0);
  const usageStatus = useStore(c.stores.editor, (s) => s.usage?.status ?? "");
  const stampsStatus = useStore(c.stores.editor, (s) => s.stamps?.status ?? "");
  const activeKey = useStore(c.stores.editor, (s) => s.activeKey);
  const filters = useStore(c.stores.filters);
  const grouping = useStore(c.settings.sidebar, (s) => (s.groupingMode === "flat" ? "flat" : "nested"));
  // The stored list itself (a fresh empty list on every read would never settle).
  const collapsed = useStore(c.settings.sidebar, (s) => s.collapsedGroups[folder] ?? NO_GROUPS);
  const density = useStore(c.settings.appearance, (s) => s.density);
  const rowHeight = rowHeightFor(density);
  const vp = useViewport<HTMLDivElement>();
  const [rowCount, setRowCount] = useState(1000);
  const range = rowRange(vp.scrollTop, vp.height, rowHeight, rowCount);
  const topRow = Math.floor(vp.scrollTop / rowHeight);
  const key = JSON.stringify([version, issuesVersion, usageStatus, stampsStatus, filters, grouping, collapsed, activeKey, topRow]);
  const win = useWindowed<TreeWindow>(
    (r) => c.bridge.call("view.rows", { ...c.treeParams(), start: r.start, count: r.count, activeKey, topRow }),
    range,
    key,
  );
  useEffect(() => {
    if (win && win.rowCount !== rowCount) setRowCount(win.rowCount);
  }, [win, rowCount]);
  // The first key row becomes active when the active key is none or filtered away.
  useEffect(() => {
    if (!win) return;
    if (!win.activeVisible && win.firstKey && win.firstKey !== activeKey) c.setActiveKey(win.firstKey);
  }, [win, activeKey, c]);
  // The active row scrolls into view (nearest edge) when the active key changes.
  const lastScrolled = useRef<string | null>(null);
  useEffect(() => {
    const el = vp.ref.current;
    if (!win || !el || win.activeRow === null || lastScrolled.current === activeKey) return;
    lastScrolled.current = activeKey;
    const top = win.activeRow * rowHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
  }, [win, activeKey, rowHeight, vp.ref]);

  const onKey = async (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      await c.stepKey(e.key === "ArrowDown" ? 1 : -1);
    } else if ((e.key === "ArrowLeft" || e.key === "ArrowRight") && grouping === "flat") {
      e.preventDefault();
      await c.stepKey(e.key === "ArrowRight" ? 1 : -1);
    } else if ((e.key === "ArrowLeft" || e.key === "ArrowRight") && win && win.activeRow !== null) {
      e.preventDefault();
      // The nearest group above the active row with a smaller depth.
      const rows = win.rows;
      const at = rows.findIndex((r) => r.index === win.activeRow);
      if (at < 0) return;
      const depth = rows[at].depth;
      for (let i = at - 1; i >= 0; i--) {
        if (rows[i].group && rows[i].depth < depth) {
          const wantCollapsed = e.key === "ArrowLeft";
          if (!!rows[i].collapsed !== wantCollapsed) c.settings.sidebar.set((s) => layout.toggleGroup(s, folder, rows[i].id));
          return;
        }
      }
    }
  };

  const rows = win?.rows ?? [];
  const empty = win !== null && win.rowCount === 0;
  return (
    <>
      <FilterBar shown={win?.visibleCount ?? null} total={win?.total ?? null} />
      <div className="sb-keys-head">
        <h2>Keys · {win?.total ?? c.stores.editor.get().project?.keyCount ?? 0}</h2>
        <div className="seg" role="group" aria-label="Grouping">
          {(["nested", "flat"] as const).map((m) => (
            <button
              key={m}
              type="button"
              className={`seg-btn${grouping === m ? " on" : ""}`}
              aria-pressed={grouping === m}
              onClick={() => c.settings.sidebar.set((s) => layout.setGroupingMode(s, m))}
            >
              {m === "nested" ? "Nested" : "Flat"}
            </button>
          ))}
        </div>
      </div>
      <div className="tree-frame">
      {win && win.sticky.length > 0 ? (
        <div className="tree-sticky" aria-hidden="true">
          {win.sticky.map((r) => (
            <Row key={r.id} row={r} top={r.depth * STICKY_STEP} height={STICKY_STEP} active={false} folder={folder} />
          ))}
        </div>
      ) : null}
      <div className="tree" ref={vp.ref} role="tree" aria-label="Project keys" tabIndex={0} onKeyDown={(e) => void onKey(e)}>
        {empty ? (
          <TreeEmpty win={win} filtered={filtersActive(filters, stampsStatus === "ready")} />
        ) : (
          <div className="tree-spacer" style={{ height: (win?.rowCount ?? 0) * rowHeight }}>
            {rows.map((r) => (
              <Row key={r.id} row={r} top={r.index * rowHeight} height={rowHeight} active={!r.group && r.keyName === activeKey} folder={folder} />
            ))}
          </div>
        )}
      </div>
      </div>
    </>
  );
}

export function Sidebar() {
  const c = useController();
  const folder = useStore(c.stores.editor, (s) => s.project?.folderPath ?? "");
  const width = useStore(c.settings.sidebar, (s) => layout.sidebarWidth(s, folder));
  const addOpen = useStore(c.stores.workspace, (w) => w.addKeyOpen);
  const drag = useRef<{ x: number; w: number } | null>(null);
  const onDown = (e: React.PointerEvent) => {
    drag.current = { x: e.clientX, w: width };
    (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: React.PointerEvent) => {
    if (!drag.current) return;
    const max = Math.min(480, window.innerWidth - 400);
    const w = Math.max(200, Math.min(max, drag.current.w + e.clientX - drag.current.x));
    c.settings.sidebar.set((s) => layout.setSidebarWidth(s, folder, w));
  };
  return (
    <aside className="sidebar" style={{ width }} aria-label="Key sidebar">
      <Identity />
      <Search />
      <KeyTree />
      <footer className="sb-footer">
        <button type="button" className={`btn btn-small${addOpen ? " pressed" : ""}`} aria-pressed={addOpen} onClick={() => c.toggleAddKey()}>
          <span aria-hidden="true">+ </span>Key
        </button>
      </footer>
      <div
        className="resize-handle resize-x"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize sidebar"
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={() => (drag.current = null)}
        onDoubleClick={() => c.settings.sidebar.set((s) => layout.setSidebarWidth(s, folder, 280))}
      />
    </aside>
  );
}

export function CollapsedSidebar() {
  const c = useController();
  const title = `Expand sidebar (${modCaps("Shift+S")})`;
  return (
    <aside className="sidebar-strip">
      <button type="button" className="icon-btn" title={title} aria-label={title} onClick={() => c.toggleSidebar()}>
        »
      </button>
    </aside>
  );
}
