import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: unknown;
}

/** Replaces the whole window with a recovery panel when drawing throws. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? new Error("Unknown error") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[ErrorBoundary] Uncaught error:", error, info.componentStack);
  }

  render() {
    if (this.state.error === null) return this.props.children;
    const e = this.state.error;
    const message = e instanceof Error ? e.message : String(e);
    return (
      <div className="error-panel" role="alert" data-testid="error-panel">
        <div className="error-panel-card">
          <h1>Something went wrong</h1>
          <p>The app encountered an unexpected error. Your work is auto-saved — reloading should restore it.</p>
          <details data-testid="error-details">
            <summary>Error details</summary>
            <pre>{message}</pre>
          </details>
          <button type="button" className="btn btn-primary" onClick={() => location.reload()} data-testid="error-reload">
            Reload app
          </button>
        </div>
      </div>
    );
  }
}
