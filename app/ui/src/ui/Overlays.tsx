import { useStore } from "../store";
import { useController } from "./context";
import { Dialog } from "./Dialog";

export function DropOverlay() {
  const c = useController();
  const active = useStore(c.stores.drop, (s) => s.active);
  if (!active) return null;
  return (
    <div className="drop-overlay" data-testid="drop-overlay" aria-live="polite">
      <div className="drop-overlay-card">Drop to open project</div>
    </div>
  );
}

export function DetectedNotice() {
  const c = useController();
  const type = useStore(c.stores.ui, (s) => s.detectedNotice);
  const ok = () => void c.acknowledgeDetectedNotice();
  return (
    <Dialog open={type !== null} onClose={ok} labelledBy="detected-title" className="notice" testId="detected-dialog">
      {type ? (
        <div className="notice-body">
          <h2 id="detected-title">{type.label} project detected</h2>
          <p>
            Your localization files weren't found in a standard {type.label} location. Please select the folder
            containing them.
          </p>
          <div className="dialog-actions">
            <button type="button" className="btn btn-primary" onClick={ok} data-autofocus>
              OK
            </button>
          </div>
        </div>
      ) : null}
    </Dialog>
  );
}

/** Throws while rendering when the automation hook asks it to, so the error panel can be exercised. */
export function CrashProbe() {
  const c = useController();
  const crash = useStore(c.stores.ui, (s) => s.crash);
  if (crash) throw new Error("Test crash requested by automation");
  return null;
}

const LEAVE_ROWS = {
  close: { question: "Continue anyway and lose them?", proceed: "Discard Edits", stay: "Keep Editing" },
  reload: { question: "Reload anyway and lose them?", proceed: "Discard Edits", stay: "Keep Editing" },
  quit: { question: "Quit anyway and lose them?", proceed: "Quit Without Saving", stay: "Keep Open" },
} as const;

/** Asked when a close, reload or quit could not save every edit first. */
export function UnsavedEditsDialog() {
  const c = useController();
  const ask = useStore(c.stores.ui, (s) => s.unsavedEdits);
  const stay = () => c.resolveUnsaved(false);
  const row = ask ? LEAVE_ROWS[ask.caller] : null;
  return (
    <Dialog open={ask !== null} onClose={stay} labelledBy="unsaved-title" className="notice" testId="unsaved-dialog">
      {ask && row ? (
        <div className="notice-body" role="alertdialog" aria-describedby="unsaved-text">
          <h2 id="unsaved-title">Unsaved edits</h2>
          <p id="unsaved-text">
            {ask.reason} {row.question}
          </p>
          <div className="dialog-actions">
            <button type="button" className="btn" onClick={() => c.resolveUnsaved(true)}>
              {row.proceed}
            </button>
            <button type="button" className="btn btn-primary" onClick={stay} data-autofocus>
              {row.stay}
            </button>
          </div>
        </div>
      ) : null}
    </Dialog>
  );
}
