// Renders screens to static markup for the Node tests, with stores set up as given.
import { renderToStaticMarkup } from "react-dom/server";
import { Bridge } from "../../src/bridge";
import { Controller } from "../../src/controller";
import { createMemoryStores } from "../../src/stores/memory";
import { createSettingsStores } from "../../src/stores/settings";
import { AppContext } from "../../src/ui/context";
import { StampsBanner, StampsConfirmDialog, StampsSettingsSection, StampsStatusItem, stampsOutcomeText } from "../../src/ui/Stamps";
import { LengthMeter, localeWindow, meterTone, StampBadge, StampNoteView, UnsupportedEntry, WidthPreview, type AcceptState } from "../../src/ui/DetailPanel";
import { pluralFormsAddedNote, writePluralForms } from "../../src/ui/PluralFormsDialog";
import { TreeEmpty } from "../../src/ui/Sidebar";
import { Welcome } from "../../src/ui/Welcome";
import { Workspace } from "../../src/ui/Workspace";

function controller() {
  const bridge = new Bridge(async () => ({ ok: true, result: null }));
  return new Controller(bridge, createMemoryStores(), createSettingsStores(() => null));
}

export function renderWelcome(opts: { recents?: any[]; welcome?: Record<string, unknown> }) {
  const c = controller();
  c.stores.ui.set((s) => ({ ...s, recents: opts.recents ?? [] }));
  c.stores.welcome.set((w) => ({ ...w, ...opts.welcome }));
  return renderToStaticMarkup(
    <AppContext.Provider value={c}>
      <Welcome />
    </AppContext.Provider>,
  );
}

export function renderWorkspace(opts: {
  project: any;
  loadErrors: any[];
  bannerHidden?: boolean;
  editor?: Record<string, unknown>;
  filters?: Record<string, unknown>;
  workspace?: Record<string, unknown>;
}) {
  const c = controller();
  c.stores.editor.set((s) => ({ ...s, project: opts.project, loadErrors: opts.loadErrors, ...opts.editor }));
  c.stores.filters.set((f) => ({ ...f, ...opts.filters }));
  c.stores.workspace.set((w) => ({ ...w, ...opts.workspace }));
  c.stores.ui.set((s) => ({ ...s, loadErrorBannerHidden: !!opts.bannerHidden }));
  return renderToStaticMarkup(
    <AppContext.Provider value={c}>
      <Workspace />
    </AppContext.Provider>,
  );
}

export { stampsOutcomeText };

export function renderStamps(opts: { state: any; note?: string | null; confirm?: any }) {
  const none = () => {};
  return renderToStaticMarkup(
    <>
      <StampsBanner state={opts.state} reloading={false} onCreate={none} onReload={none} onSettings={none} onHide={none} />
      <StampsSettingsSection state={opts.state} note={opts.note ?? null} onToggle={none} />
      <StampsStatusItem state={opts.state} />
      <StampsConfirmDialog confirm={opts.confirm ?? null} note={null} busy={false} onCancel={none} onConfirm={none} />
    </>,
  );
}

export function renderStampNote(opts: { stamp: any; form?: boolean; state?: AcceptState }) {
  return renderToStaticMarkup(
    <>
      <StampBadge stamp={opts.stamp} />
      <StampNoteView stamp={opts.stamp} form={opts.form} state={opts.state ?? "idle"} onAccept={() => {}} />
    </>,
  );
}

export function renderTreeEmpty(opts: { allConfirmed?: boolean; filtered: boolean }) {
  return renderToStaticMarkup(<TreeEmpty win={{ allConfirmed: opts.allConfirmed }} filtered={opts.filtered} />);
}

export { localeWindow, meterTone };

export function renderMeter(opts: { length: number; limit: number | null; base?: boolean; bar?: boolean }) {
  return renderToStaticMarkup(<LengthMeter length={opts.length} limit={opts.limit} base={!!opts.base} bar={opts.bar} />);
}

export function renderWidthPreview(panel: any) {
  return renderToStaticMarkup(<WidthPreview panel={panel} />);
}

export function renderUnsupported(row: any) {
  return renderToStaticMarkup(<UnsupportedEntry row={row} />);
}

export { pluralFormsAddedNote, writePluralForms };
