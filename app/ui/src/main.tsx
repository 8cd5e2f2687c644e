import "./app.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Bridge, defaultTransport } from "./bridge";
import { Controller } from "./controller";
import { createMemoryStores } from "./stores/memory";
import { createSettingsStores } from "./stores/settings";
import { applyAppearance, applyTheme } from "./theme";
import { AppContext } from "./ui/context";
import { ErrorBoundary } from "./ui/ErrorBoundary";
import { Root } from "./ui/Root";

declare global {
  interface Window {
    __host?: { emit(event: string, payload: unknown, sessionId?: unknown): void };
    __quilletTest?: {
      crash(): void;
      ignoreQuit(): void;
      holdLeave(): void;
      releaseLeave(): void;
    };
  }
}

const bridge = new Bridge(defaultTransport(window));
window.__host = { emit: (event, payload, sessionId) => bridge.emit(event, payload, sessionId) };

const settings = createSettingsStores();
const stores = createMemoryStores();
const controller = new Controller(bridge, stores, settings);

// Theme and appearance follow their stores for the page's whole life.
const mm = typeof window.matchMedia === "function" ? window.matchMedia.bind(window) : undefined;
let stopTheme = applyTheme(settings.theme.get().theme, document.documentElement, mm);
settings.theme.subscribe((s, prev) => {
  if (s.theme === prev.theme) return;
  stopTheme();
  stopTheme = applyTheme(s.theme, document.documentElement, mm);
});
applyAppearance(settings.appearance.get(), document.body);

// The native menu bar follows the theme the page shows.
const root = document.documentElement;
let toldDark: boolean | null = null;
const tellHostTheme = () => {
  const dark = root.classList.contains("dark");
  if (dark === toldDark) return;
  toldDark = dark;
  bridge.call("window.setTheme", { dark }).catch(() => {
    toldDark = null;
  });
};
new MutationObserver(tellHostTheme).observe(root, { attributes: true, attributeFilter: ["class"] });
tellHostTheme();
settings.appearance.subscribe((s) => applyAppearance(s, document.body));

window.addEventListener("keydown", (e) => {
  if (controller.handleKey(e)) e.preventDefault();
});

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <AppContext.Provider value={controller}>
        <Root />
      </AppContext.Provider>
    </ErrorBoundary>
  </StrictMode>,
);

controller
  .start(() => {
    let release: (() => void) | null = null;
    window.__quilletTest = {
      crash: () => stores.ui.set((s) => ({ ...s, crash: true })),
      ignoreQuit: () => {
        controller.testHooks.ignoreQuit = true;
      },
      holdLeave: () => {
        controller.testHooks.leaveGate = new Promise<void>((r) => {
          release = r;
        });
      },
      releaseLeave: () => {
        controller.testHooks.leaveGate = null;
        release?.();
      },
    };
  })
  .catch((err) => console.error("[Quillet] Could not reach the host:", err));
