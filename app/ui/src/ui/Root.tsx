import { useStore } from "../store";
import { AboutDialog } from "./AboutDialog";
import { useController } from "./context";
import { CrashProbe, DetectedNotice, DropOverlay, UnsavedEditsDialog } from "./Overlays";
import { Welcome } from "./Welcome";
import { Workspace } from "./Workspace";

/**
 * Screen selection. The settings and help pages do not exist in this window yet, so every
 * viewMode shows the editor with a project open and the welcome screen without one.
 */
export function Root() {
  const c = useController();
  const hasProject = useStore(c.stores.editor, (s) => s.project !== null);
  return (
    <>
      {hasProject ? <Workspace /> : <Welcome />}
      <DropOverlay />
      <AboutDialog />
      <DetectedNotice />
      <UnsavedEditsDialog />
      <CrashProbe />
    </>
  );
}
