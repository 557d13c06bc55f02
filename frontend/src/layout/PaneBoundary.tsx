import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from "react";

const failed: CSSProperties = {
  display: "flex",
  flex: 1,
  flexDirection: "column",
  alignItems: "flex-start",
  gap: 8,
  minWidth: 0,
  minHeight: 0,
  padding: 16,
  overflow: "auto",
  fontSize: 12,
  background: "var(--error-bg)",
  border: "1px solid var(--error-border)",
  color: "var(--error-fg)",
};

interface Props {
  /** Names the pane in the message, e.g. "Conversation". */
  name: string;
  children: ReactNode;
  /** A change of this value gives the pane a fresh try (e.g. another session is shown). */
  resetKey?: unknown;
}

interface State {
  error: Error | null;
  resetKey: unknown;
}

/**
 * A rendering failure inside one pane shows an error in that pane; the rest of the window keeps
 * working (React would otherwise unmount the whole tree and leave a blank window).
 */
export class PaneBoundary extends Component<Props, State> {
  state: State = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.resetKey) return { error: null, resetKey: props.resetKey };
    return null;
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error(`[${this.props.name}] rendering failed`, error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div style={failed} role="alert" data-pane-error={this.props.name}>
        <strong>{this.props.name} could not be shown.</strong>
        <pre
          style={{ margin: 0, whiteSpace: "pre-wrap", fontFamily: "var(--font-mono)", color: "var(--text-secondary)" }}
        >
          {`${error.name}: ${error.message}`}
        </pre>
        <button type="button" className="btn-secondary" onClick={() => this.setState({ error: null })}>
          Try again
        </button>
      </div>
    );
  }
}
