// The detail panel: the active key in every locale, as cards (grid) or rows (list). Cells write
// through the session on every keystroke; the panel's data comes from `view.keyPanel`.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { CellLabel, KeyPanel, PanelLocale } from "../protocol";
import { layout } from "../stores/settings";
import { useStore } from "../store";
import type { Controller } from "../controller";
import { useController } from "./context";

/** A cell's identity among the panel's text boxes: locale, and the form for plural rows. */
interface CellId {
  locale: string;
  quantity?: string;
}

/** The open text boxes of the panel, in locale order (base first), for Tab and Enter. */
class CellRing {
  private boxes = new Map<string, HTMLTextAreaElement>();
  order: CellId[] = [];
  static id(c: CellId) {
    return `${c.locale}\u0000${c.quantity ?? ""}`;
  }
  register(c: CellId, el: HTMLTextAreaElement | null) {
    if (el) this.boxes.set(CellRing.id(c), el);
    else this.boxes.delete(CellRing.id(c));
  }
  /** The next (or previous) cell with the same form; null past either end. */
  neighbour(c: CellId, step: 1 | -1): HTMLTextAreaElement | null {
    const same = this.order.filter((o) => (o.quantity ?? "") === (c.quantity ?? ""));
    const at = same.findIndex((o) => o.locale === c.locale);
    const next = at < 0 ? undefined : same[at + step];
    return next ? (this.boxes.get(CellRing.id(next)) ?? null) : null;
  }
}

function labelName(keyName: string, c: CellId) {
  return c.quantity ? `${keyName} — ${c.locale} — ${c.quantity}` : `${keyName} — ${c.locale}`;
}

function autoRows(value: string): number {
  const lines = value.split("\n").length;
  return Math.min(12, Math.max(1, lines + Math.floor(value.length / 70)));
}

function Cell(props: {
  keyName: string;
  id: CellId;
  value: string;
  placeholder: string;
  dir: "ltr" | "rtl";
  ring: CellRing;
}) {
  const c = useController();
  const { keyName, id, ring } = props;
  const [draft, setDraft] = useState(props.value);
  const editing = useRef<{ original: string; undo: Array<{ value: string; cursor: number }> } | null>(null);
  const box = useRef<HTMLTextAreaElement | null>(null);
  // Outside the editing session the cell follows the catalog.
  useEffect(() => {
    if (!editing.current) setDraft(props.value);
  }, [props.value]);
  const setRef = useCallback(
    (el: HTMLTextAreaElement | null) => {
      box.current = el;
      ring.register(id, el);
    },
    [ring, id.locale, id.quantity],
  );
  const write = (value: string) => c.writeCell(id.locale, keyName, value, id.quantity);
  const move = (step: 1 | -1) => {
    const next = ring.neighbour(id, step);
    box.current?.blur();
    next?.focus();
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const ed = editing.current;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (ed && draft !== ed.original) {
        setDraft(ed.original);
        write(ed.original);
      }
      box.current?.blur();
    } else if (e.key === "Tab") {
      e.preventDefault();
      move(e.shiftKey ? -1 : 1);
    } else if (e.key === "Enter" && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      move(1);
    } else if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "z" && ed) {
      e.preventDefault();
      const last = ed.undo.pop();
      if (last) {
        setDraft(last.value);
        write(last.value);
        requestAnimationFrame(() => box.current?.setSelectionRange(last.cursor, last.cursor));
      }
    }
  };
  return (
    <textarea
      ref={setRef}
      className="cell"
      aria-label={labelName(keyName, id)}
      lang={id.locale.replace("_", "-")}
      dir={props.dir}
      rows={autoRows(draft)}
      value={draft}
      placeholder={props.placeholder}
      spellCheck={false}
      onFocus={() => {
        editing.current = { original: props.value, undo: [] };
      }}
      onBlur={() => {
        editing.current = null;
      }}
      onChange={(e) => {
        const value = e.target.value;
        editing.current?.undo.push({ value: draft, cursor: e.target.selectionStart ?? value.length });
        setDraft(value);
        write(value);
      }}
      onKeyDown={onKey}
    />
  );
}

function Labels(props: { labels: CellLabel[]; keyName: string; locale: string; c: Controller }) {
  if (props.labels.length === 0) return null;
  return (
    <div className="labels">
      {props.labels.map((l) => (
        <span key={l.label} className={`label label-${l.severity}`} title={l.message}>
          {l.label}
          {l.fixTitle && l.fixValue !== undefined ? (
            <button
              type="button"
              className="btn-link btn-small label-fix"
              title={l.fixTitle}
              aria-label={l.fixTitle}
              onClick={() => props.c.writeCell(props.locale, props.keyName, l.fixValue ?? "", undefined, "autofix")}
            >
              Fix
            </button>
          ) : null}
        </span>
      ))}
    </div>
  );
}

function LocaleHead(props: { row: PanelLocale; list: boolean }) {
  const { row } = props;
  return (
    <div className="loc-head">
      <code className="loc-code">{row.locale}</code>
      {props.list && row.isBase ? <span className="muted">(base)</span> : null}
      {!props.list ? <span className="loc-name">{row.name}</span> : null}
      {row.isBase ? <span className="chip chip-source">Source</span> : null}
      {row.missing ? <span className="chip chip-missing">Missing</span> : null}
      {row.state === "new" ? (
        <span className="chip chip-state" title="New — not yet translated">
          New
        </span>
      ) : row.state === "needs_review" ? (
        <span className="chip chip-state">Needs Review</span>
      ) : null}
    </div>
  );
}

function ScalarBody(props: { panel: KeyPanel; row: PanelLocale; ring: CellRing }) {
  const c = useController();
  const { panel, row } = props;
  if (row.lock) {
    return (
      <div className="locked" title={row.lock}>
        <span aria-hidden="true">🔒 </span>
        <span className="locked-value">{row.value ?? ""}</span>
        <p className="note">{row.lock}</p>
        {row.lockedForms ? (
          <ul className="locked-forms">
            {Object.entries(row.lockedForms).map(([q, v]) => (
              <li key={q}>
                <code>{q}</code> {v}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    );
  }
  if (row.missing) return <p className="cell-missing">—</p>;
  return (
    <>
      {row.inherited ? (
        <p className="inherited">
          <span className="chip chip-amber" title={row.inheritedTitle}>
            {row.inherited}
          </span>{" "}
          <em dir={row.dir}>{row.parentValue}</em>
        </p>
      ) : null}
      <Cell
        keyName={panel.key}
        id={{ locale: row.locale }}
        value={row.value ?? ""}
        placeholder={row.isBase ? "—" : "Click to translate…"}
        dir={row.dir}
        ring={props.ring}
      />
      <Labels labels={row.labels} keyName={panel.key} locale={row.locale} c={c} />
    </>
  );
}

function PluralBody(props: { panel: KeyPanel; row: PanelLocale; ring: CellRing }) {
  const c = useController();
  const { panel, row } = props;
  if (row.rawValue !== undefined) {
    return <p className="raw-value" dir={row.dir}>{row.rawValue}</p>;
  }
  const forms = row.forms ?? [];
  const noun = row.formNoun ?? "form";
  const present = forms.filter((f) => f.present).length;
  return (
    <div className="forms">
      {forms.map((f) => (
        <div key={f.quantity} className="form-row">
          <span className="form-q">
            {f.quantity}
            {f.own ? (
              <span className="chip chip-own" title="Declared by this locale, not by the base">
                OWN
              </span>
            ) : null}
          </span>
          {row.lock ? (
            <span className="locked-value" title={row.lock}>
              {f.value}
            </span>
          ) : (
            <Cell
              keyName={panel.key}
              id={{ locale: row.locale, quantity: f.quantity }}
              value={f.value}
              placeholder={row.isBase ? "—" : "Click to translate…"}
              dir={row.dir}
              ring={props.ring}
            />
          )}
          <Labels labels={f.labels} keyName={panel.key} locale={row.locale} c={c} />
          {f.present && !row.lock ? (
            <button
              type="button"
              className="icon-btn"
              disabled={present <= 1}
              title={present <= 1 ? "Cannot remove the last plural form" : `Remove "${f.quantity}" ${noun} from ${row.locale}`}
              aria-label={present <= 1 ? "Cannot remove the last plural form" : `Remove "${f.quantity}" ${noun} from ${row.locale}`}
              onClick={() =>
                void c.bridge.call("catalog.removePluralQuantity", { locale: row.locale, key: panel.key, quantity: f.quantity }).catch(() => undefined)
              }
            >
              ✕
            </button>
          ) : null}
        </div>
      ))}
      {row.addable && row.addable.length > 0 && !row.lock ? (
        <div className="add-forms">
          <span className="muted">Add {noun}:</span>
          {row.addable.map((a) => (
            <button
              key={a.quantity}
              type="button"
              className="btn btn-small"
              title={a.required ? `CLDR-required for ${row.locale}` : undefined}
              onClick={() => c.writeCell(row.locale, panel.key, "", a.quantity)}
            >
              {a.quantity}
              {a.required ? <span className="muted"> · CLDR-required</span> : null}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function LocaleBlock(props: { panel: KeyPanel; row: PanelLocale; ring: CellRing; list: boolean }) {
  const { panel, row } = props;
  return (
    <section
      className={`loc ${props.list ? "loc-list" : "loc-card"}`}
      aria-label={`${row.locale}${row.isBase ? " (base)" : ""}`}
      lang={row.locale.replace("_", "-")}
    >
      <span className={`rail rail-${row.rail}`} title={row.railTitle} aria-hidden="true" />
      <LocaleHead row={row} list={props.list} />
      <div className="loc-body">
        {panel.kind === "plural" ? (
          <PluralBody panel={panel} row={row} ring={props.ring} />
        ) : panel.kind === "opaque" ? (
          <p className="locked-value">{row.value ?? "—"}</p>
        ) : (
          <ScalarBody panel={panel} row={row} ring={props.ring} />
        )}
      </div>
    </section>
  );
}

function KeyName(props: { panel: KeyPanel }) {
  const c = useController();
  const { panel } = props;
  const shown = panel.displayName ?? panel.key;
  const [text, setText] = useState(shown);
  const [refusal, setRefusal] = useState<string | null>(null);
  useEffect(() => {
    setText(shown);
    setRefusal(null);
  }, [shown]);
  const apply = async () => {
    const name = text.trim();
    const prefix = panel.key.slice(0, panel.key.length - shown.length);
    if (name === "" || name === shown) {
      setText(shown);
      return;
    }
    const why = await c.renameKey(panel.key, prefix + name);
    if (why) {
      setRefusal(why);
      setText(shown);
    } else setRefusal(null);
  };
  const title = panel.package ? `Click to rename key (in ${panel.package} package)` : "Click to rename key";
  return (
    <div className="key-name-row">
      <input
        className="key-name"
        value={text}
        title={title}
        aria-label={title}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => void apply()}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            (e.target as HTMLInputElement).blur();
          } else if (e.key === "Escape") {
            e.preventDefault();
            setText(shown);
            requestAnimationFrame(() => (e.target as HTMLInputElement).blur());
          }
        }}
      />
      {refusal ? (
        <span className="refusal" role="alert">
          {refusal}
        </span>
      ) : null}
    </div>
  );
}

function CopyButton(props: { text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      type="button"
      className="btn btn-small"
      title="Copy key name"
      aria-label="Copy key name"
      onClick={() => {
        void navigator.clipboard?.writeText(props.text).catch(() => undefined);
        setCopied(true);
      }}
    >
      {copied ? "Copied!" : "Copy"}
    </button>
  );
}

function UsageLine(props: { keyName: string }) {
  const c = useController();
  const usage = useStore(c.stores.editor, (s) => s.usage);
  const [sites, setSites] = useState<Array<{ file: string; line: number }> | null>(null);
  const [all, setAll] = useState(false);
  useEffect(() => {
    setSites(null);
    setAll(false);
    if (usage?.status !== "ready") return;
    let live = true;
    c.bridge
      .call("usage.key", { key: props.keyName })
      .then((r) => live && setSites(r.sites))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [props.keyName, usage, c]);
  const status = usage?.status ?? "not-scanned";
  if (status === "refused" || status === "failed")
    return <p className="usage">Could not read your source code, so it is not known where this key is used.</p>;
  if (status === "scanning") return <p className="usage">Checking where this key is used…</p>;
  if (status !== "ready" || sites === null) return <p className="usage">Code usage not scanned</p>;
  if (sites.length === 0) {
    if (usage?.unused.includes(props.keyName))
      return (
        <p className="usage">
          No call site found{" "}
          <span className="muted">
            The scanner did not find this key in your code. It can still be live — if its name is built at runtime, or it is read somewhere the scanner cannot see. Check before deleting.
          </span>
        </p>
      );
    return (
      <p className="usage">
        Not reported as unused{" "}
        <span className="muted">
          No call site was found, but this key is excluded from the unused-key report — it is marked as called dynamically, or it matches an ignore pattern in this project’s settings.
        </span>
      </p>
    );
  }
  const shown = all ? sites : sites.slice(0, 10);
  return (
    <div className="usage">
      Used in {sites.length} {sites.length === 1 ? "place" : "places"}
      <ul className="usage-sites">
        {shown.map((s, i) => (
          <li key={i}>
            <code>
              {s.file}:{s.line}
            </code>
          </li>
        ))}
      </ul>
      {sites.length > 10 ? (
        <button type="button" className="btn-link btn-small" onClick={() => setAll(!all)}>
          {all ? "Show fewer" : `Show all ${sites.length}`}
        </button>
      ) : null}
    </div>
  );
}

function Header(props: { panel: KeyPanel; view: "grid" | "list" }) {
  const c = useController();
  const { panel } = props;
  return (
    <header className="dp-head">
      {panel.package ? <p className="eyebrow">Package · {panel.package}</p> : null}
      <div className="dp-title">
        <KeyName panel={panel} />
        <div className="dp-chips">
          {panel.kind === "plural" ? <span className="chip">PLURAL</span> : null}
          {panel.select === "select" ? <span className="chip">SELECT</span> : null}
          {panel.select === "selectordinal" ? (
            <span className="chip" title="ICU selectordinal — branches are CLDR ordinal categories for each locale">
              ORDINAL
            </span>
          ) : null}
          {panel.missingCount ? <span className="chip chip-missing">{panel.missingCount} missing</span> : null}
        </div>
        <div className="dp-actions">
          <CopyButton text={panel.copyText ?? panel.key} />
          {panel.canConvertToPlural ? (
            <button
              type="button"
              className="btn btn-small"
              onClick={() => c.stores.workspace.set((w) => ({ ...w, convert: { key: panel.key, to: "plural" } }))}
            >
              Convert to plural
            </button>
          ) : null}
          {panel.canConvertToString ? (
            <button
              type="button"
              className="btn btn-small"
              onClick={() => c.stores.workspace.set((w) => ({ ...w, convert: { key: panel.key, to: "string" } }))}
            >
              Convert to string
            </button>
          ) : null}
          <div className="seg" role="group" aria-label="Detail view">
            <button type="button" className={`seg-btn${props.view === "grid" ? " on" : ""}`} aria-pressed={props.view === "grid"} onClick={() => c.setDetailView("grid")}>
              Grid view
            </button>
            <button type="button" className={`seg-btn${props.view === "list" ? " on" : ""}`} aria-pressed={props.view === "list"} onClick={() => c.setDetailView("list")}>
              List view
            </button>
          </div>
        </div>
      </div>
      <p className="description">{panel.description ? panel.description : <span className="muted">(no description)</span>}</p>
      <UsageLine keyName={panel.key} />
    </header>
  );
}

export function DetailPanel() {
  const c = useController();
  const activeKey = useStore(c.stores.editor, (s) => s.activeKey);
  const version = useStore(c.stores.editor, (s) => s.catalogVersion);
  const changed = useStore(c.stores.editor, (s) => s.changedKeys);
  const issuesVersion = useStore(c.stores.editor, (s) => s.issues?.version ?? 0);
  const folder = useStore(c.stores.editor, (s) => s.project?.folderPath ?? "");
  const localeCount = useStore(c.stores.editor, (s) => s.project?.localeCount ?? 0);
  const view = useStore(c.settings.sidebar, (s) => layout.detailView(s, folder, localeCount));
  const [panel, setPanel] = useState<KeyPanel | null>(null);
  const ring = useRef(new CellRing()).current;
  // Edits of other keys do not concern this panel.
  const relevant = changed === null || (activeKey !== null && changed.includes(activeKey)) ? version : -1;
  useEffect(() => {
    if (!activeKey) {
      setPanel(null);
      return;
    }
    let live = true;
    c.bridge
      .call("view.keyPanel", { key: activeKey })
      .then((p) => {
        if (live) setPanel(p);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [activeKey, relevant, issuesVersion, c]);

  if (!activeKey || !panel || !panel.exists || panel.key !== activeKey) {
    return (
      <main className="detail detail-empty" aria-label="Translations">
        <p className="muted">Select a key</p>
      </main>
    );
  }
  const locales = panel.locales ?? [];
  ring.order = [];
  for (const row of locales) {
    if (row.lock || row.missing) continue;
    if (panel.kind === "plural") for (const f of row.forms ?? []) ring.order.push({ locale: row.locale, quantity: f.quantity });
    else if (panel.kind !== "opaque") ring.order.push({ locale: row.locale });
  }
  return (
    <main className="detail" aria-label="Translations">
      <Header panel={panel} view={view} />
      <div className={view === "grid" ? "grid" : "list"}>
        {locales.map((row) => (
          <LocaleBlock key={row.locale} panel={panel} row={row} ring={ring} list={view === "list"} />
        ))}
      </div>
    </main>
  );
}
