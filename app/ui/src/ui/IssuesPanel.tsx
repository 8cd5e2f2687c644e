// The issues panel: the current issues a window of rows at a time, on the right or at the bottom
// with a drag handle; "Add plural forms…" opens the plural-forms dialog, and rows a rule can repair
// offer that repair.
import { useRef } from "react";
import type { IssueRowData } from "../protocol";
import { layout } from "../stores/settings";
import { useStore } from "../store";
import { modCaps } from "../format";
import { useController } from "./context";
import { rowHeightFor, rowRange, useViewport, useWindowed } from "./virtual";

const STAMP_CODES = new Set(["translation_stale", "translation_unconfirmed"]);

function IssueRow(props: { row: IssueRowData; top: number; height: number }) {
  const c = useController();
  const { row } = props;
  const where = `${row.locale} · ${row.key}${row.quantity && STAMP_CODES.has(row.code) ? ` [${row.quantity}]` : ""}`;
  return (
    <div className="issue-row" style={{ top: props.top, height: props.height }} role="listitem" onClick={() => c.setActiveKey(row.key)}>
      <span className={`dot dot-${row.severity}`} role="img" aria-label={row.severity} />
      <div className="issue-text">
        <div className="issue-title">
          <strong>{row.label || row.code}</strong> <span className="muted">{where}</span>
        </div>
        <div className="issue-message" title={row.message}>
          {row.message}
        </div>
      </div>
      {row.fixTitle ? (
        <button
          type="button"
          className="btn btn-small"
          title={row.fixTitle}
          aria-label={row.fixTitle}
          onClick={(e) => {
            e.stopPropagation();
            const { key, locale, code, quantity } = row;
            void c.bridge.call("issues.fix", { key, locale, code, ...(quantity !== undefined ? { quantity } : {}) }).catch(() => undefined);
          }}
        >
          Fix
        </button>
      ) : null}
      {row.code === "count_without_plural" ? (
        <button
          type="button"
          className="btn btn-small"
          onClick={(e) => {
            e.stopPropagation();
            c.stores.workspace.set((w) => ({ ...w, pluralForms: { key: row.key } }));
          }}
        >
          Add plural forms…
        </button>
      ) : null}
    </div>
  );
}

export function IssuesPanel(props: { orientation: "right" | "bottom" }) {
  const c = useController();
  const folder = useStore(c.stores.editor, (s) => s.project?.folderPath ?? "");
  const summary = useStore(c.stores.editor, (s) => s.issues);
  const density = useStore(c.settings.appearance, (s) => s.density);
  const width = useStore(c.settings.sidebar, (s) => layout.issuesPanelWidth(s, folder));
  const height = useStore(c.settings.sidebar, (s) => layout.issuesPanelHeight(s, folder));
  const sidebarWidth = useStore(c.settings.sidebar, (s) => layout.sidebarWidth(s, folder));
  // Two text lines per row.
  const rowHeight = rowHeightFor(density) * 2;
  const total = summary?.total ?? 0;
  const vp = useViewport<HTMLDivElement>();
  const range = rowRange(vp.scrollTop, vp.height, rowHeight, total);
  const win = useWindowed((r) => c.bridge.call("issues.rows", { start: r.start, count: r.count }), range, String(summary?.version ?? 0) + ":" + total);
  const drag = useRef<{ at: number; size: number } | null>(null);
  const right = props.orientation === "right";
  const windowWidth = typeof window === "undefined" ? 1280 : window.innerWidth;
  const clampWidth = (w: number) => Math.max(220, Math.min(Math.min(480, windowWidth - 400 - sidebarWidth), w));
  const clampHeight = (h: number) => Math.max(100, Math.min(600, h));
  const closeTitle = `Close issues panel (${modCaps("J")})`;
  return (
    <aside
      className={`issues issues-${props.orientation}`}
      style={right ? { width: clampWidth(width) } : { height: clampHeight(height) }}
      aria-label="Validation issues"
    >
      <div
        className={`resize-handle ${right ? "resize-x resize-left" : "resize-y"}`}
        role="separator"
        aria-orientation={right ? "vertical" : "horizontal"}
        aria-label="Resize issues panel"
        onPointerDown={(e) => {
          drag.current = { at: right ? e.clientX : e.clientY, size: right ? width : height };
          (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          if (right) c.settings.sidebar.set((s) => layout.setIssuesPanelWidth(s, folder, clampWidth(d.size - (e.clientX - d.at))));
          else c.settings.sidebar.set((s) => layout.setIssuesPanelHeight(s, folder, clampHeight(d.size - (e.clientY - d.at))));
        }}
        onPointerUp={() => (drag.current = null)}
        onDoubleClick={() =>
          c.settings.sidebar.set((s) => (right ? layout.setIssuesPanelWidth(s, folder, 280) : layout.setIssuesPanelHeight(s, folder, 220)))
        }
      />
      <header className="issues-head">
        <h2>Issues</h2>
        <span className="count">{total}</span>
        <button type="button" className="icon-btn" title={closeTitle} aria-label={closeTitle} onClick={() => c.toggleIssuesPanel()}>
          ✕
        </button>
      </header>
      <div className="issues-rows" ref={vp.ref} role="list">
        {total === 0 ? (
          <p className="muted issues-empty">No issues.</p>
        ) : (
          <div className="tree-spacer" style={{ height: total * rowHeight }}>
            {(win?.rows ?? []).map((r) => (
              <IssueRow key={r.index} row={r} top={r.index * rowHeight} height={rowHeight} />
            ))}
          </div>
        )}
      </div>
    </aside>
  );
}
