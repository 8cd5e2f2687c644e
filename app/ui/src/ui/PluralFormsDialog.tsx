// "Add plural forms" for an i18next key that puts {{count}} next to a word: one field per plural
// category of the base language; the session saves pending edits, then writes the forms.
import { useEffect, useState } from "react";
import type { Bridge } from "../bridge";
import type { PluralFormsInfo } from "../protocol";
import { useStore } from "../store";
import { useController } from "./context";
import { Dialog } from "./Dialog";

const BUSY_REASON = "Another Quillet process is still writing to this project, so your latest edits are not saved yet.";
const CHANGED = "The project changed while writing. Nothing was written. Try again.";

export type PluralWriteOutcome =
  | { kind: "written"; result: Record<string, unknown> }
  | { kind: "closed" }
  | { kind: "error"; message: string; field: string | null };

/** The lines of the "Plural forms added" note from what the write reports. */
export function pluralFormsAddedNote(key: string, result: Record<string, unknown>): string[] {
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  const file = list(result.changed)[0] ?? "the base file";
  const lines = [`${key} now has ${list(result.forms).join(", ")} in ${file}.`];
  const owed = result.owedByLocale && typeof result.owedByLocale === "object" ? (result.owedByLocale as Record<string, unknown>) : {};
  let any = false;
  for (const [locale, forms] of Object.entries(owed)) {
    const names = list(forms);
    if (names.length === 0) continue;
    any = true;
    lines.push(`${locale}: ${names.join(", ")}`);
  }
  lines.push(any ? "They show as missing in the Issues panel. Translate them there." : "No other locale owes a form for it.");
  return lines;
}

/**
 * The write behind "Write plural forms": pending edits are saved first, then the forms are written
 * for exactly the catalog that save left; an edit in between means another try, three at most.
 * A different folder ends it.
 */
export async function writePluralForms(
  call: Bridge["call"],
  key: string,
  forms: Record<string, string>,
  sameFolder: () => boolean,
): Promise<PluralWriteOutcome> {
  for (let attempt = 0; attempt < 3; attempt++) {
    const flush = await call("save.flush");
    if (!sameFolder()) return { kind: "closed" };
    if (flush.result !== "flushed")
      return { kind: "error", message: `${flush.result === "busy" ? BUSY_REASON : "Your latest edits could not be saved."} Nothing was written.`, field: null };
    const r = await call("catalog.pluralizeKey", { key, forms, ...(flush.version !== undefined ? { expectVersion: flush.version } : {}) });
    if (!sameFolder()) return { kind: "closed" };
    if (r.status === "changed") continue;
    if (r.status === "ok") return { kind: "written", result: r.result ?? {} };
    const message = r.error?.message || "The plural forms could not be written.";
    const m = /^".*?": the "([^"]+)" form /.exec(message);
    return { kind: "error", message, field: m ? m[1] : null };
  }
  return { kind: "error", message: CHANGED, field: null };
}

export function PluralFormsDialog() {
  const c = useController();
  const ask = useStore(c.stores.workspace, (w) => w.pluralForms);
  const [info, setInfo] = useState<PluralFormsInfo | null>(null);
  const [unsaved, setUnsaved] = useState(false);
  const [forms, setForms] = useState<Record<string, string>>({});
  const [writing, setWriting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [badField, setBadField] = useState<string | null>(null);
  useEffect(() => {
    setInfo(null);
    setForms({});
    setError(null);
    setBadField(null);
    if (!ask) return;
    let live = true;
    c.bridge
      .call("view.pluralForms", { key: ask.key })
      .then((r) => {
        if (!live) return;
        // Without categories the dialog does not open.
        if (!r.info) c.stores.workspace.set((w) => ({ ...w, pluralForms: null }));
        setInfo(r.info);
        setUnsaved(r.unsavedEdits);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [ask, c]);
  const close = () => {
    if (!writing) c.stores.workspace.set((w) => ({ ...w, pluralForms: null }));
  };
  const ready = info !== null && info.categories.every((cat) => cat.optional || (forms[cat.category] ?? "").trim() !== "");
  const submit = async () => {
    if (!info || !ready || writing) return;
    setWriting(true);
    setError(null);
    setBadField(null);
    try {
      const written: Record<string, string> = {};
      for (const cat of info.categories) {
        const text = forms[cat.category] ?? "";
        if (!(cat.optional && text.trim() === "")) written[cat.category] = text;
      }
      const folder = c.folder();
      const out = await writePluralForms(c.bridge.call.bind(c.bridge), info.key, written, () => c.folder() === folder);
      if (out.kind === "written" || out.kind === "closed") {
        const note = out.kind === "written" ? pluralFormsAddedNote(info.key, out.result) : null;
        c.stores.workspace.set((w) => ({ ...w, pluralForms: null, pluralNote: note ?? w.pluralNote }));
        return;
      }
      setError(out.message);
      setBadField(out.field);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setWriting(false);
    }
  };
  const anyOptional = info?.categories.some((cat) => cat.optional) ?? false;
  return (
    <Dialog open={ask !== null && info !== null} onClose={close} labelledBy="plural-forms-title" className="notice">
      {info ? (
        <form
          className="notice-body plural-forms"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <h2 id="plural-forms-title">Add plural forms</h2>
          {unsaved ? (
            <p className="note">
              You have unsaved edits. Quillet saves them first, then writes the plural forms, so none of your edits is lost. If saving fails,
              nothing is written and your edits stay as they are.
            </p>
          ) : null}
          <p>
            <code>{info.key}</code> puts <code>{"{{count}}"}</code> next to a word
            {info.countOfOne !== undefined ? `, so a count of 1 reads "${info.countOfOne}"` : ""}. Write the forms {info.baseLanguage} uses.
            Nothing is translated for you.{anyOptional ? " many is only for counts like 1 000 000, so you may leave it empty." : ""}
          </p>
          <p className="muted">Current text</p>
          <p className="current-text">{info.baseText}</p>
          {info.categories.map((cat, i) => (
            <label key={cat.category} className={`field${badField === cat.category ? " field-bad" : ""}`}>
              <span>
                {cat.category} <span className="muted">{cat.hint}</span>
                {cat.optional ? <span className="muted"> optional</span> : null}
              </span>
              <input
                className="input"
                aria-label={cat.category}
                value={forms[cat.category] ?? ""}
                autoFocus={i === 0}
                onChange={(e) => {
                  const v = e.target.value;
                  setForms((f) => ({ ...f, [cat.category]: v }));
                }}
              />
            </label>
          ))}
          <p className="note">
            Writes {info.file ?? "the base file"} only.
            {info.otherLocales.length > 0 ? ` ${info.otherLocales.join(", ")} keep their text and will show the forms as missing until you translate them.` : ""}
          </p>
          {error ? (
            <p className="form-error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="dialog-actions">
            <button type="button" className="btn" onClick={close} disabled={writing}>
              Cancel
            </button>
            <button type="submit" className="btn btn-primary" disabled={!ready || writing}>
              {writing ? "Writing…" : unsaved ? "Save and write plural forms" : "Write plural forms"}
            </button>
          </div>
        </form>
      ) : null}
    </Dialog>
  );
}

/** "Plural forms added", above the editor until dismissed (a new load clears it). */
export function PluralFormsNote() {
  const c = useController();
  const lines = useStore(c.stores.workspace, (w) => w.pluralNote);
  if (!lines) return null;
  return (
    <div className="banner banner-info" role="status">
      <div className="banner-body">
        <strong>Plural forms added</strong>
        {lines.map((line, i) => (
          <p key={i}>{line}</p>
        ))}
      </div>
      <button type="button" className="icon-btn" aria-label="Dismiss" onClick={() => c.stores.workspace.set((w) => ({ ...w, pluralNote: null }))}>
        ✕
      </button>
    </div>
  );
}
