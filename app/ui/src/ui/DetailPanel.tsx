// The detail panel: the active key in every locale, as cards (grid) or rows (list). Cells write
// through the session on every keystroke; the panel's data comes from `view.keyPanel`.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { CellLabel, KeyPanel, PanelLocale, StampBadgeData } from "../protocol";
import { layout, listRows } from "../stores/settings";
import { useStore } from "../store";
import type { Controller } from "../controller";
import { useController } from "./context";
import { useScrollPosition, useWindowed } from "./virtual";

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
    // Folded rows have no text boxes: moving skips them.
    const same = this.order.filter((o) => (o.quantity ?? "") === (c.quantity ?? "") && (o.locale === c.locale || this.boxes.has(CellRing.id(o))));
    const at = same.findIndex((o) => o.locale === c.locale);
    const next = at < 0 ? undefined : same[at + step];
    return next ? (this.boxes.get(CellRing.id(next)) ?? null) : null;
  }
}

function labelName(keyName: string, c: CellId) {
  return c.quantity ? `${keyName} — ${c.locale} — ${c.quantity}` : `${keyName} — ${c.locale}`;
}

/** What an empty cell reads: "—" on the base, an invitation elsewhere. */
function cellPlaceholder(row: PanelLocale): string {
  return row.isBase ? "—" : "Click to translate…";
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
  /** Writes a keystroke's value; a locale's whole value or one plural form when not given. */
  onWrite?: (value: string) => void;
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
  const write = (value: string) => (props.onWrite ? props.onWrite(value) : c.writeCell(id.locale, keyName, value, id.quantity));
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

/** A stamp that is not current: "Stale" or "Unconfirmed" with the issue's message as its title;
 *  "Whole message" when the stamp covers a plural written inside one message. */
export function StampBadge(props: { stamp: StampBadgeData }) {
  const { stamp } = props;
  return (
    <>
      <span className="label label-warning label-stamp" title={stamp.message}>
        {stamp.label}
      </span>
      {stamp.wholeMessage ? (
        <span className="label label-quiet" title={stamp.message}>
          Whole message
        </span>
      ) : null}
    </>
  );
}

function Labels(props: { labels: CellLabel[]; stamp?: StampBadgeData; keyName: string; locale: string; c: Controller }) {
  if (props.labels.length === 0 && !props.stamp) return null;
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
      {props.stamp ? <StampBadge stamp={props.stamp} /> : null}
    </div>
  );
}

export type AcceptState = "idle" | "busy" | "failed";

/** Why a cell is flagged, the base text then and now, and the accept action. */
export function StampNoteView(props: { stamp: StampBadgeData; form?: boolean; state: AcceptState; onAccept: () => void }) {
  const { stamp } = props;
  return (
    <div className="stamp-note">
      <p className="stamp-detail">
        {stamp.detail}
        {props.form ? " This form only." : ""}
      </p>
      {stamp.was !== undefined ? (
        <p className="stamp-text">
          <span className="stamp-text-label">Was</span> <span className="stamp-text-value">{stamp.was}</span>
        </p>
      ) : null}
      <p className="stamp-text">
        <span className="stamp-text-label">{stamp.nowLabel}</span> <span className="stamp-text-value">{stamp.now}</span>
      </p>
      <div className="stamp-actions">
        <button
          type="button"
          className="btn btn-small"
          aria-label="Accept translation"
          title="Accept translation"
          disabled={props.state === "busy"}
          onClick={props.onAccept}
        >
          {props.state === "busy" ? "Accepting…" : "Accept translation"}
        </button>
        {props.state === "failed" ? (
          <span className="stamp-failed" role="status">
            Not saved yet. Quillet tries again on the next save.
          </span>
        ) : null}
      </div>
    </div>
  );
}

/** The stamp note of one cell, wired to the session: accepting confirms the texts the user saw. */
function StampNote(props: { keyName: string; locale: string; quantity?: string; stamp: StampBadgeData }) {
  const c = useController();
  const { stamp } = props;
  const saveStatus = useStore(c.stores.editor, (s) => s.save.saveStatus);
  const [state, setState] = useState<AcceptState>("idle");
  // The accept lands with the next save; a failed save leaves it pending.
  useEffect(() => {
    if (state === "busy" && saveStatus === "error") setState("failed");
  }, [state, saveStatus]);
  useEffect(() => setState("idle"), [stamp.status, stamp.seenBase, stamp.seenTranslation]);
  const accept = () => {
    setState("busy");
    c.acceptStamp({
      key: props.keyName,
      locale: props.locale,
      ...(props.quantity !== undefined ? { quantity: props.quantity } : {}),
      seenBase: stamp.seenBase,
      seenTranslation: stamp.seenTranslation,
    })
      .then((accepted) => {
        if (!accepted) setState("idle");
      })
      .catch(() => setState("failed"));
  };
  return <StampNoteView stamp={stamp} form={props.quantity !== undefined} state={state} onAccept={accept} />;
}

/** Shown while a cell of a stamped project is open: saving is what confirms. */
function EditingStampNote() {
  return <p className="stamp-edit-note">Save a change and it is confirmed. No separate step.</p>;
}

/** How full a text is against its budget: red above it, amber from 90 %, else the primary colour. */
export function meterTone(length: number, limit: number | null, base: boolean): string {
  if (limit !== null && length > limit) return "over";
  if (limit !== null && length >= 0.9 * limit) return "near";
  return base ? "base" : "ok";
}

/** "{n}ch", and with `bar` the bar it fills; its accessible label names the budget. */
export function LengthMeter(props: { length: number; limit: number | null; base: boolean; bar?: boolean }) {
  const { length, limit } = props;
  const tone = meterTone(length, limit, props.base);
  const label = limit !== null ? `${length} of ${limit} characters` : `${length} characters`;
  const fill = limit ? Math.min(100, (length / limit) * 100) : 0;
  return (
    <span className={`meter meter-${tone}${props.bar ? " meter-wide" : ""}`} role="meter" aria-label={label} title={label}
      aria-valuenow={length} aria-valuemin={0} aria-valuemax={limit ?? undefined}>
      {props.bar ? (
        <span className="meter-track" aria-hidden="true">
          <span className="meter-fill" style={{ width: `${fill}%` }} />
        </span>
      ) : null}
      <span className="meter-text">{length}ch</span>
    </span>
  );
}

/** Grid view: every locale's bar at full width under the cards, with the budget and where it came from. */
export function WidthPreview(props: { panel: KeyPanel }) {
  const [info, setInfo] = useState(false);
  const budget = props.panel.budget;
  const rows = (props.panel.locales ?? []).filter((r) => r.length !== undefined);
  useEffect(() => setInfo(false), [props.panel.key]);
  if (!budget || rows.length === 0) return null;
  return (
    <section className="width-preview" aria-label="Character-width preview">
      <header className="width-head">
        <h3>Character-width preview</h3>
        <span className="muted">{budget.limit !== null ? `Budget: ${budget.limit}ch` : "No budget"}</span>
        <button
          type="button"
          className="icon-btn info-btn"
          aria-label="How the budget is set"
          title="How the budget is set"
          aria-expanded={info}
          onClick={() => setInfo(!info)}
        >
          i
        </button>
      </header>
      {info ? (
        <p className="note">{budget.explanation} · Change via: Key Metadata → Max length, or Settings → Key Constraints</p>
      ) : null}
      {rows.map((r) => (
        <div key={r.locale} className="width-row">
          <code className="loc-code">{r.locale}</code>
          <LengthMeter length={r.length ?? 0} limit={budget.limit} base={r.isBase} bar />
        </div>
      ))}
    </section>
  );
}

function LocaleHead(props: { row: PanelLocale; list: boolean; limit?: number | null }) {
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
      {!props.list && props.limit !== undefined && row.length !== undefined ? (
        <LengthMeter length={row.length} limit={props.limit} base={row.isBase} />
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
        placeholder={cellPlaceholder(row)}
        dir={row.dir}
        ring={props.ring}
      />
      <Labels labels={row.labels} stamp={row.stamp} keyName={panel.key} locale={row.locale} c={c} />
      {panel.stampsReady && !row.isBase ? <EditingStampNote /> : null}
      {row.stamp ? <StampNote keyName={panel.key} locale={row.locale} stamp={row.stamp} /> : null}
    </>
  );
}

function PluralBody(props: { panel: KeyPanel; row: PanelLocale; ring: CellRing }) {
  const c = useController();
  const { panel, row } = props;
  if (row.rawValue !== undefined) {
    return (
      <>
        <p className="raw-value" dir={row.dir}>
          {row.rawValue}
        </p>
        {row.stamp ? (
          <>
            <Labels labels={[]} stamp={row.stamp} keyName={panel.key} locale={row.locale} c={c} />
            <StampNote keyName={panel.key} locale={row.locale} stamp={row.stamp} />
          </>
        ) : null}
      </>
    );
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
              placeholder={cellPlaceholder(row)}
              dir={row.dir}
              ring={props.ring}
            />
          )}
          <Labels labels={f.labels} stamp={f.stamp} keyName={panel.key} locale={row.locale} c={c} />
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
          {f.stamp ? (
            <div className="form-stamp">
              <StampNote keyName={panel.key} locale={row.locale} quantity={f.quantity} stamp={f.stamp} />
            </div>
          ) : null}
        </div>
      ))}
      {panel.stampsReady && !row.isBase && !row.lock ? <EditingStampNote /> : null}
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

/** An entry kept verbatim: shown, never edited. */
export function UnsupportedEntry(props: { row: PanelLocale }) {
  const u = props.row.unsupported;
  if (!u) return <p className="locked-value">{props.row.value ?? "—"}</p>;
  return (
    <section className="unsupported" aria-label="Unsupported entry, read only">
      <h3 className="unsupported-title">Unsupported entry, read only</h3>
      <p className="note">{u.message}</p>
      {u.format !== undefined ? (
        <p className="stamp-text">
          <span className="stamp-text-label">Format</span> <code dir={props.row.dir}>{u.format}</code>
        </p>
      ) : null}
      {u.variables.map((v) => (
        <div key={v.name} className="unsupported-var">
          <code className="unsupported-name">{v.name}</code>
          <ul className="locked-forms">
            {v.forms.map((f) => (
              <li key={f.quantity}>
                <code>{f.quantity}</code> <span dir={props.row.dir}>{f.value}</span>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </section>
  );
}

/** A selector key in one locale: a cell per branch of its select block, and "Add branch:". */
function SelectorBody(props: { panel: KeyPanel; row: PanelLocale; ring: CellRing }) {
  const c = useController();
  const { panel, row } = props;
  const [refusal, setRefusal] = useState<string | null>(null);
  const [name, setName] = useState("");
  const branches = row.branches ?? [];
  const edit = (op: "set" | "add", branch: string, text?: string) =>
    c.bridge
      .call("view.editBranch", { key: panel.key, locale: row.locale, op, branch, ...(text !== undefined ? { text } : {}) })
      .then((r) => {
        setRefusal(r.refusal);
        return r.refusal === null;
      })
      .catch(() => false);
  if (row.lock) return <ScalarBody panel={panel} row={row} ring={props.ring} />;
  const count = `${row.branchesFilled ?? 0} of ${branches.length} ${branches.length === 1 ? "branch" : "branches"}`;
  return (
    <div className="forms">
      <p className="muted branch-count">{branches.length === 0 ? "No branches — add one below" : count}</p>
      {branches.map((b) => (
        <div key={b.key} className="form-row">
          <span className="form-q">{b.key}</span>
          <Cell
            keyName={panel.key}
            id={{ locale: row.locale, quantity: b.key }}
            value={b.value}
            placeholder={cellPlaceholder(row)}
            dir={row.dir}
            ring={props.ring}
            onWrite={(value) => void edit("set", b.key, value)}
          />
        </div>
      ))}
      <Labels labels={row.labels} stamp={row.stamp} keyName={panel.key} locale={row.locale} c={c} />
      {row.stamp ? <StampNote keyName={panel.key} locale={row.locale} stamp={row.stamp} /> : null}
      <form
        className="add-forms"
        onSubmit={(e) => {
          e.preventDefault();
          const branch = name.trim();
          if (branch === "") return;
          void edit("add", branch).then((ok) => ok && setName(""));
        }}
      >
        <span className="muted">Add branch:</span>
        <input
          className="input input-small mono"
          placeholder="new branch…"
          aria-label={`New branch for ${row.locale}`}
          value={name}
          spellCheck={false}
          onChange={(e) => {
            setName(e.target.value);
            setRefusal(null);
          }}
        />
        <button type="submit" className="btn btn-small">
          Add branch
        </button>
      </form>
      {refusal ? (
        <p className="refusal" role="alert">
          {refusal}
        </p>
      ) : null}
    </div>
  );
}

/** List view: a plural or selector row folds to its header. */
function FoldButton(props: { panel: KeyPanel; row: PanelLocale; expanded: boolean }) {
  const c = useController();
  const { panel, row } = props;
  const id = listRows.id(panel.key, row.locale, panel.kind === "selector");
  const title = `${props.expanded ? "Collapse" : "Expand"} ${row.locale}`;
  return (
    <button
      type="button"
      className="icon-btn fold-btn"
      aria-expanded={props.expanded}
      aria-label={title}
      title={title}
      onClick={() => c.settings.listRows.set((s) => listRows.toggle(s, c.folder(), id))}
    >
      <span className={`chevron${props.expanded ? " open" : ""}`} aria-hidden="true">
        ›
      </span>
    </button>
  );
}

function LocaleBlock(props: { panel: KeyPanel; row: PanelLocale; ring: CellRing; list: boolean }) {
  const c = useController();
  const { panel, row } = props;
  const foldable = props.list && (panel.kind === "plural" || (panel.kind === "selector" && !!row.branches));
  const id = listRows.id(panel.key, row.locale, panel.kind === "selector");
  const expanded = useStore(c.settings.listRows, (s) => !foldable || listRows.expanded(s, c.folder(), id));
  const count = panel.kind === "plural" ? (row.forms ?? []).length : (row.branches ?? []).length;
  return (
    <section
      className={`loc ${props.list ? "loc-list" : "loc-card"}`}
      aria-label={`${row.locale}${row.isBase ? " (base)" : ""}`}
      lang={row.locale.replace("_", "-")}
    >
      <span className={`rail rail-${row.rail}`} title={row.railTitle} aria-hidden="true" />
      <div className="loc-head-row">
        {foldable ? <FoldButton panel={panel} row={row} expanded={expanded} /> : null}
        <LocaleHead row={row} list={props.list} limit={panel.budget?.limit} />
      </div>
      {!expanded ? (
        <p className="muted folded">
          {count} {panel.kind === "plural" ? (count === 1 ? (row.formNoun ?? "form") : `${row.formNoun ?? "form"}s`) : count === 1 ? "branch" : "branches"}
        </p>
      ) : (
      <div className="loc-body">
        {panel.kind === "plural" ? (
          <PluralBody panel={panel} row={row} ring={props.ring} />
        ) : panel.kind === "opaque" ? (
          <UnsupportedEntry row={row} />
        ) : panel.kind === "selector" && row.branches ? (
          <SelectorBody panel={panel} row={row} ring={props.ring} />
        ) : (
          <ScalarBody panel={panel} row={row} ring={props.ring} />
        )}
        {props.list && panel.budget && row.length !== undefined ? (
          <LengthMeter length={row.length} limit={panel.budget.limit} base={row.isBase} bar />
        ) : null}
      </div>
      )}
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
          {panel.toCheck ? (
            <span className="chip chip-warning" title="Translations of this key that are stale or unconfirmed">
              {panel.toCheck} to check
            </span>
          ) : null}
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

/** Above this many locales the list view draws only the rows near the viewport. */
export const LIST_WINDOW_MIN = 40;
const LIST_ROW_ESTIMATE = 72;

/**
 * The locale rows a list scrolled to `scrollTop` draws: the rows whose estimated place meets the
 * viewport, `overscan` more either side. `listTop` is where the list starts inside the scroller.
 */
export function localeWindow(scrollTop: number, height: number, listTop: number, count: number, estimate = LIST_ROW_ESTIMATE, overscan = 8) {
  // Steps of four rows, so that a small scroll keeps the window already asked for.
  const start = Math.min(count, Math.max(0, Math.floor((Math.floor((scrollTop - listTop) / estimate) - overscan) / 4) * 4));
  const end = Math.min(count, Math.max(start, Math.ceil((Math.ceil((scrollTop + height - listTop) / estimate) + overscan) / 4) * 4));
  return { start, end };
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
  const ring = useRef(new CellRing()).current;
  const [mainEl, setMainEl] = useState<HTMLElement | null>(null);
  const scroller = useScrollPosition(mainEl);
  const listRef = useRef<HTMLDivElement | null>(null);
  // Edits of other keys do not concern this panel.
  const relevant = changed === null || (activeKey !== null && changed.includes(activeKey)) ? version : -1;
  // A long list asks the session for the locale rows near the viewport only, between two spacers
  // of estimated height; the grid and short lists ask for every row.
  const windowed = view === "list" && localeCount > LIST_WINDOW_MIN;
  const win = windowed
    ? localeWindow(scroller.scrollTop, scroller.height, listRef.current?.offsetTop ?? 0, localeCount)
    : { start: 0, end: localeCount };
  const panel = useWindowed<KeyPanel | null>(
    (r) =>
      activeKey
        ? c.bridge.call("view.keyPanel", windowed ? { key: activeKey, start: r.start, count: r.count } : { key: activeKey })
        : Promise.resolve(null),
    windowed ? { start: win.start, count: win.end - win.start } : { start: 0, count: -1 },
    JSON.stringify([activeKey, relevant, issuesVersion, windowed]),
  );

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
    else if (panel.kind === "selector" && row.branches) for (const b of row.branches) ring.order.push({ locale: row.locale, quantity: b.key });
    else if (panel.kind !== "opaque") ring.order.push({ locale: row.locale });
  }
  const total = panel.localeCount ?? locales.length;
  const first = panel.localeStart ?? 0;
  const after = Math.max(0, total - first - locales.length);
  return (
    <main className="detail" aria-label="Translations" ref={setMainEl}>
      <Header panel={panel} view={view} />
      {panel.selectRaw ? (
        <p className="panel-warning" role="note">
          {panel.selectRaw}
        </p>
      ) : null}
      <div className={view === "grid" ? "grid" : "list"} ref={listRef}>
        {first > 0 ? <div aria-hidden="true" style={{ height: first * LIST_ROW_ESTIMATE }} /> : null}
        {locales.map((row) => (
          <LocaleBlock key={row.locale} panel={panel} row={row} ring={ring} list={view === "list"} />
        ))}
        {after > 0 ? <div aria-hidden="true" style={{ height: after * LIST_ROW_ESTIMATE }} /> : null}
      </div>
      {view === "grid" ? <WidthPreview panel={panel} /> : null}
    </main>
  );
}
