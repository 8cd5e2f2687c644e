// The open project until the editor views land: identity, counts, locales and load problems.
import { displayLabel, loadErrorHeading } from "../format";
import { useStore } from "../store";
import { useController } from "./context";
import { StampsPanel } from "./Stamps";

export function ProjectView() {
  const c = useController();
  const project = useStore(c.stores.editor, (s) => s.project);
  const loadErrors = useStore(c.stores.editor, (s) => s.loadErrors);
  const bannerHidden = useStore(c.stores.ui, (s) => s.loadErrorBannerHidden);
  if (!project) return null;
  const chip = displayLabel(project.format);
  const title = project.name || project.folderName;

  return (
    <main className="project" data-testid="project-view">
      {loadErrors.length > 0 && !bannerHidden ? (
        <div className="banner banner-error" role="alert" data-testid="load-error-banner">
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
            data-testid="load-error-dismiss"
            onClick={() => c.stores.ui.set((s) => ({ ...s, loadErrorBannerHidden: true }))}
          >
            ✕
          </button>
        </div>
      ) : null}
      <header className="project-header">
        <div className="project-identity">
          <h1 className="project-name" data-testid="project-name">
            {title}
          </h1>
          {chip ? (
            <span className="chip" data-testid="project-format">
              {chip}
            </span>
          ) : null}
        </div>
        <button type="button" className="btn" onClick={() => void c.closeProject()} data-testid="project-close">
          Close Project
        </button>
      </header>
      <p className="project-path" title={project.folderPath}>
        {project.folderPath}
      </p>
      <dl className="project-stats">
        <div>
          <dt>Base locale</dt>
          <dd data-testid="project-base-locale">{project.baseLocale}</dd>
        </div>
        <div>
          <dt>Locales</dt>
          <dd data-testid="project-locale-count">{project.localeCount}</dd>
        </div>
        <div>
          <dt>Keys</dt>
          <dd data-testid="project-key-count">{project.keyCount}</dd>
        </div>
      </dl>
      <table className="locale-table" data-testid="project-locales">
        <thead>
          <tr>
            <th scope="col">Locale</th>
            <th scope="col" className="num">
              Keys
            </th>
          </tr>
        </thead>
        <tbody>
          {project.locales.map((l) => (
            <tr key={l.locale}>
              <td>
                <code>{l.locale}</code>
                {l.isBase ? <span className="chip chip-muted">base</span> : null}
              </td>
              <td className="num">{l.keyCount}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {project.warnings.length > 0 ? (
        <ul className="project-warnings" data-testid="project-warnings">
          {project.warnings.map((w, i) => (
            <li key={i}>
              <span className="warning-file">{w.fileName}</span> {w.message}
            </li>
          ))}
        </ul>
      ) : null}
      <StampsPanel />
    </main>
  );
}
