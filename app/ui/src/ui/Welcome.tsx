import { Fragment, useEffect, useState, type KeyboardEvent } from "react";
import { countsParts, displayLabel, recentName, recentRowDelayStep, shortenPath, timeSince } from "../format";
import type { RecentProject } from "../protocol";
import { useStore } from "../store";
import { useController } from "./context";
import { Logo } from "./Logo";

const FORMAT_PILLS = ["ARB", ".strings", ".xcstrings", "XML", "i18next JSON"];
const TRUST_ITEMS = ["Local only", "BYOK AI", "No account"];
const MAX_RECENTS = 5;

function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(t);
  }, [intervalMs]);
  return now;
}

export function Welcome() {
  const c = useController();
  const welcome = useStore(c.stores.welcome);
  const recents = useStore(c.stores.ui, (s) => s.recents);
  const now = useNow(30_000);
  const shown = recents.slice(0, MAX_RECENTS);

  return (
    <main className="welcome" data-testid="welcome-screen">
      <div className="welcome-column">
        <Logo size={64} className="welcome-logo enter enter-0" />
        <h1 className="welcome-title enter enter-80" data-testid="welcome-heading">
          Quillet
        </h1>
        <p className="welcome-tagline enter enter-160">all locales · side by side · no cloud</p>
        <ul className="format-pills enter enter-200" aria-label="Supported formats">
          {FORMAT_PILLS.map((f) => (
            <li key={f} className="pill">
              {f}
            </li>
          ))}
        </ul>
        <div className="enter enter-240">
          <button
            type="button"
            className="btn btn-primary btn-large"
            disabled={welcome.busy}
            aria-busy={welcome.busy}
            onClick={() => void c.openFolder()}
            data-testid="welcome-open-folder"
          >
            {welcome.busy ? (
              <>
                <span className="spinner" aria-hidden="true" />
                Opening…
              </>
            ) : (
              "Open Folder"
            )}
          </button>
        </div>
        <ul className="trust-row enter enter-280">
          {TRUST_ITEMS.map((t) => (
            <li key={t}>{t}</li>
          ))}
        </ul>
        {welcome.error ? (
          <div className="welcome-error" role="alert">
            <p data-testid="welcome-error">{welcome.error}</p>
            {welcome.offerFolder ? (
              <button
                type="button"
                className="btn btn-link"
                onClick={() => void c.chooseLocalizationFolder()}
                data-testid="welcome-choose-folder"
              >
                Choose localization folder
              </button>
            ) : null}
            {welcome.members.length > 0 ? (
              <div className="welcome-members">
                <p>These folders of the workspace hold localization files:</p>
                <ul>
                  {welcome.members.map((m) => (
                    <li key={m}>
                      <button type="button" className="btn btn-link" aria-label={`Open ${m}`} onClick={() => void c.openMember(m)}>
                        {m}
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            ) : null}
          </div>
        ) : null}
        {shown.length > 0 ? (
          <section className="recents enter enter-320" aria-labelledby="recents-heading" data-testid="recent-projects">
            <h2 id="recents-heading">Recent Projects</h2>
            <ul className="recent-list">
              {shown.map((r, i) => (
                <RecentRow
                  key={r.folderPath}
                  record={r}
                  index={i}
                  now={now}
                  notFound={welcome.notFoundPath === r.folderPath || r.exists === false}
                />
              ))}
            </ul>
          </section>
        ) : null}
        <p className="key-hints enter enter-320">
          <kbd>Ctrl</kbd>
          <kbd>O</kbd> open <span className="sep">·</span> <kbd>?</kbd> shortcuts
        </p>
        <footer className="welcome-footer enter enter-320">
          <span>Changes are saved automatically to source files</span>
          <button
            type="button"
            className="btn btn-link"
            onClick={() => c.stores.ui.set((s) => ({ ...s, aboutOpen: true }))}
            data-testid="welcome-about-link"
          >
            About Quillet
          </button>
        </footer>
      </div>
    </main>
  );
}

function RecentRow(props: { record: RecentProject; index: number; now: number; notFound: boolean }) {
  const c = useController();
  const { record: r, notFound } = props;
  const name = recentName(r);
  const chip = displayLabel(r.format);
  const parts = countsParts(r);
  const open = () => void c.openRecent(r.folderPath);
  const remove = () => void c.removeRecent(r.folderPath);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open();
    }
  };
  return (
    <li
      className={`recent-row enter row-${recentRowDelayStep(props.index)}${notFound ? " not-found" : ""}`}
      role="button"
      tabIndex={0}
      onClick={open}
      onKeyDown={onKeyDown}
      title={r.folderPath}
      data-testid="recent-row"
      data-path={r.folderPath}
    >
      <div className="recent-main">
        <div className="recent-title">
          <span className="recent-name" data-testid="recent-name">
            {name}
          </span>
          {chip ? <span className="chip">{chip}</span> : null}
        </div>
        <div className="recent-meta">
          <span className="recent-path">{shortenPath(r.folderPath)}</span>
          {notFound ? (
            <span className="recent-missing">
              <span data-testid="recent-not-found">Folder not found</span>
              <button
                type="button"
                className="btn btn-link btn-small"
                onClick={(e) => {
                  e.stopPropagation();
                  remove();
                }}
                onKeyDown={(e) => e.stopPropagation()}
              >
                Remove from list
              </button>
            </span>
          ) : parts.length ? (
            <span className="recent-counts" data-testid="recent-counts">
              {parts.map((p, i) => (
                <Fragment key={i}>
                  {i > 0 ? <span className="sep"> · </span> : null}
                  <span className={`count count-${p.kind}`}>{p.text}</span>
                </Fragment>
              ))}
            </span>
          ) : null}
        </div>
      </div>
      <div className="recent-side">
        <span className="recent-time">{timeSince(r.openedAt, props.now)}</span>
        <button
          type="button"
          className="icon-btn recent-remove"
          aria-label={`Remove ${name} from recents`}
          title={`Remove ${name} from recents`}
          onClick={(e) => {
            e.stopPropagation();
            remove();
          }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          ✕
        </button>
      </div>
    </li>
  );
}
