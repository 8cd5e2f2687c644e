// Source stamps in the interface: the paused banner, the "Stamps paused" status item, and the
// project settings section with the toggle and its dialogs. The session owns the stamps; these
// components draw its `stamps.changed` state and send the toggle's requests.
import { useRef, useState, type Ref } from "react";
import { useStore } from "../store";
import type { StampsOutcome, StampsState } from "../protocol";
import { useController } from "./context";
import { Dialog } from "./Dialog";

const FILE = ".quillet/source-stamps.json";

/** The session's stamps view, kept current by the controller from its events. */
export function useStampsState(): StampsState | null {
  const c = useController();
  return useStore(c.stores.editor, (s) => s.stamps);
}

export function StampsBanner(props: {
  state: StampsState | null;
  reloading: boolean;
  onCreate: () => void;
  onReload: () => void;
  onSettings: () => void;
  onHide: () => void;
}) {
  const s = props.state;
  if (!s || s.status !== "refused" || !s.banner || s.bannerHidden) return null;
  return (
    <div className="banner banner-warning" role="status" data-testid="stamps-banner">
      <div className="banner-body">
        <strong>{s.banner.title}</strong>
        <p>{s.banner.text}</p>
      </div>
      {s.banner.offerCreate ? (
        <button type="button" className="btn" onClick={props.onCreate} disabled={s.inFlight} data-testid="stamps-banner-create">
          Create
        </button>
      ) : null}
      <button type="button" className="btn" onClick={props.onReload} disabled={props.reloading}>
        Reload project
      </button>
      <button type="button" className="btn" onClick={props.onSettings}>
        Settings
      </button>
      <button type="button" className="icon-btn" aria-label="Hide this message" onClick={props.onHide} data-testid="stamps-banner-hide">
        ✕
      </button>
    </div>
  );
}

/**
 * The status bar's item while stamps are paused (a click shows the banner again); while they run,
 * the "{n} to check" chip, which lists the keys to check.
 */
export function StampsStatusItem(props: { state: StampsState | null; onShowBanner?: () => void; onShowStale?: () => void }) {
  const s = props.state;
  if (!s) return null;
  if (s.statusItem)
    return (
      <button
        type="button"
        className="btn-link warn-text"
        data-testid="stamps-paused"
        title="Source stamps are paused. Click to see why."
        onClick={props.onShowBanner}
      >
        {s.statusItem}
      </button>
    );
  if (s.status === "ready" && s.toCheckText)
    return (
      <button
        type="button"
        className="chip chip-warning chip-button"
        data-testid="stamps-to-check"
        title="Show the keys with a stale or unconfirmed translation"
        onClick={props.onShowStale}
      >
        {s.toCheckText}
      </button>
    );
  return null;
}

type Confirm = { mode: "enable" | "create"; preview: StampsOutcome };

/** Why turning on stopped, as the settings section says it. */
export function stampsOutcomeText(o: StampsOutcome, mode: "enable" | "create"): string | null {
  switch (o.kind) {
    case "not-loaded":
      return "This project did not fully load, so its translations cannot be stamped. Fix what the message above the editor names, then turn this on.";
    case "config":
      if (o.reason === "absent")
        return "quillet.yaml does not exist, so stamps cannot be turned on here. Run quillet init, or create the file, then turn this on.";
      if (o.reason === "refused")
        return "quillet.yaml is a symbolic link or a folder, so Quillet does not write to it. Replace it with a plain file, then turn this on.";
      return "quillet.yaml could not be read. Fix the file, then turn this on.";
    case "refused":
    case "stamps-not-written":
    case "flag-not-written":
    case "off":
      return o.text ?? null;
    case "recount":
      return mode === "enable"
        ? "The project changed while this was open, so the counts above are new. Check them, then turn it on."
        : "The project changed while this was open, so the counts above are new. Check them, then create the file.";
    default:
      return null;
  }
}

export function StampsConfirmDialog(props: {
  confirm: Confirm | null;
  note: string | null;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const cf = props.confirm;
  const enable = cf?.mode !== "create";
  return (
    <Dialog open={!!cf} onClose={props.onCancel} labelledBy="stamps-confirm-title" testId="stamps-confirm">
      {cf ? (
        <>
          <h2 id="stamps-confirm-title">{enable ? "Turn on source stamps?" : "Create the stamps file?"}</h2>
          {enable ? (
            <>
              <p>
                Quillet marks your existing translations as confirmed against today's base text. It cannot know whether
                they were current before today, so check the ones you are unsure of first.
              </p>
              <p>This writes {FILE}, then adds sourceStamps: true to quillet.yaml. Commit both files.</p>
            </>
          ) : (
            <>
              <p>
                quillet.yaml turns source stamps on, but {FILE} does not exist. Quillet can create it now and mark your
                existing translations as confirmed against today's base text.
              </p>
              <p>If a teammate has the file, pull it instead: this file is new, and theirs would conflict with it.</p>
            </>
          )}
          {cf.preview.countsText ? (
            <ul className="stamps-counts" data-testid="stamps-counts">
              {cf.preview.countsText.split("\n").map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          ) : null}
          {props.note ? (
            <p className="dialog-note" role="alert" data-testid="stamps-confirm-note">
              {props.note}
            </p>
          ) : null}
          <div className="dialog-actions">
            <button type="button" className="btn" onClick={props.onCancel}>
              Cancel
            </button>
            <button
              type="button"
              className="btn btn-primary"
              data-autofocus
              disabled={props.busy}
              onClick={props.onConfirm}
              data-testid="stamps-confirm-ok"
            >
              {enable ? "Turn on" : "Create"}
            </button>
          </div>
        </>
      ) : null}
    </Dialog>
  );
}

/** The project settings' "Source stamps" section: the toggle, its help and its outcome text. */
export function StampsSettingsSection(props: {
  state: StampsState | null;
  note: string | null;
  onToggle: (on: boolean) => void;
  toggleRef?: Ref<HTMLInputElement>;
}) {
  const s = props.state;
  const on = !!s?.sourceStamps;
  return (
    <section className="settings-section" aria-labelledby="stamps-settings-title" data-testid="stamps-settings">
      <h2 id="stamps-settings-title">Source stamps</h2>
      <label className="toggle">
        <input
          ref={props.toggleRef}
          type="checkbox"
          role="switch"
          checked={on}
          disabled={!s || s.inFlight}
          onChange={(e) => props.onToggle(e.currentTarget.checked)}
          data-testid="stamps-toggle"
        />
        Track stale translations
      </label>
      {s?.settingsHelp ? (
        <p className="settings-help" data-testid="stamps-help">
          {s.settingsHelp}
        </p>
      ) : null}
      {props.note ? (
        <p className="settings-help" role="status" data-testid="stamps-note">
          {props.note}
        </p>
      ) : null}
    </section>
  );
}

/** Everything above, wired to the session. */
export function StampsPanel() {
  const c = useController();
  const state = useStampsState();
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [dialogNote, setDialogNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [reloading, setReloading] = useState(false);
  const toggleRef = useRef<HTMLInputElement>(null);

  const preview = async (mode: "enable" | "create") => {
    setNote(null);
    const o = await c.bridge.call("stamps.previewOn", { mode });
    if (o.kind === "ready") {
      setDialogNote(null);
      setConfirm({ mode, preview: o });
    } else setNote(stampsOutcomeText(o, mode));
  };
  const apply = async () => {
    if (!confirm) return;
    setBusy(true);
    try {
      const o = await c.bridge.call("stamps.turnOn", { mode: confirm.mode });
      if (o.kind === "on" || o.kind === "created") setConfirm(null);
      else if (o.kind === "recount" && o.preview?.kind === "ready") {
        setConfirm({ mode: confirm.mode, preview: o.preview });
        setDialogNote(stampsOutcomeText(o, confirm.mode));
      } else {
        setConfirm(null);
        setNote(stampsOutcomeText(o, confirm.mode));
      }
    } finally {
      setBusy(false);
    }
  };
  const toggle = (on: boolean) => {
    if (on) void preview("enable").catch((err) => setNote(String(err)));
    else
      void c.bridge
        .call("stamps.turnOff")
        .then((o) => setNote(stampsOutcomeText(o, "enable")))
        .catch((err) => setNote(String(err)));
  };

  return (
    <div className="stamps-panel" data-testid="stamps-panel">
      <StampsBanner
        state={state}
        reloading={reloading}
        onCreate={() => void preview("create").catch((err) => setNote(String(err)))}
        onReload={() => {
          // Unsaved edits are discarded only with consent (the reload asks when a save fails first).
          setReloading(true);
          void c.reloadProject().finally(() => setReloading(false));
        }}
        onSettings={() => {
          // The source-stamps setting lives in the strip under the banner in this window.
          toggleRef.current?.scrollIntoView({ block: "nearest" });
          toggleRef.current?.focus();
        }}
        onHide={() => {
          void c.bridge.call("stamps.hideBanner");
          // The focus moves to the status bar's "Stamps paused", which brings the message back.
          requestAnimationFrame(() => document.querySelector<HTMLElement>('[data-testid="stamps-paused"]')?.focus());
        }}
      />
      <StampsSettingsSection state={state} note={note} onToggle={toggle} toggleRef={toggleRef} />
      <StampsConfirmDialog
        confirm={confirm}
        note={dialogNote}
        busy={busy}
        onCancel={() => setConfirm(null)}
        onConfirm={() => void apply()}
      />
    </div>
  );
}
