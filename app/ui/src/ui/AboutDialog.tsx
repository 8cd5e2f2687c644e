import { useState } from "react";
import { PRODUCT_WEBSITE, SUPPORT_EMAIL } from "../config";
import { useStore } from "../store";
import { useController } from "./context";
import { Dialog } from "./Dialog";
import { Logo } from "./Logo";

export function AboutDialog() {
  const c = useController();
  const open = useStore(c.stores.ui, (s) => s.aboutOpen);
  const version = useStore(c.stores.ui, (s) => s.hello?.version ?? null);
  const close = () => c.stores.ui.set((s) => ({ ...s, aboutOpen: false }));
  return (
    <Dialog open={open} onClose={close} labelledBy="about-title" className="about" testId="about-dialog">
      <AboutBody version={version} onClose={close} />
    </Dialog>
  );
}

function AboutBody(props: { version: string | null; onClose: () => void }) {
  const c = useController();
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const check = async () => {
    if (checking) return;
    setChecking(true);
    setResult(null);
    const text = await c.checkForUpdates();
    setChecking(false);
    if (text !== null) setResult(text);
  };
  return (
    <div className="about-body">
      <button type="button" className="icon-btn dialog-close" aria-label="Close" onClick={props.onClose}>
        ✕
      </button>
      <Logo size={56} />
      <h2 id="about-title">Quillet</h2>
      <p className="muted">Localization editor for developers</p>
      <p className="about-version" data-testid="about-version">
        Version {props.version ?? "…"}
      </p>
      <p className="about-links">
        <a
          href={PRODUCT_WEBSITE}
          onClick={(e) => {
            e.preventDefault();
            void c.openExternal(PRODUCT_WEBSITE);
          }}
        >
          Website
        </a>
        <span className="sep">·</span>
        <a
          href={`mailto:${SUPPORT_EMAIL}`}
          onClick={(e) => {
            e.preventDefault();
            void c.openExternal(`mailto:${SUPPORT_EMAIL}`);
          }}
        >
          Support
        </a>
      </p>
      <button
        type="button"
        className="btn"
        onClick={() => void check()}
        disabled={checking}
        data-autofocus
        data-testid="about-check-updates"
      >
        {checking ? "Checking…" : "Check for Updates"}
      </button>
      {result ? (
        <p className="about-update-result" role="status" data-testid="about-update-result">
          {result}
        </p>
      ) : null}
    </div>
  );
}
