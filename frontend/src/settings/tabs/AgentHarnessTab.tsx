import { useEffect, useRef, useState } from "react";
import type { HarnessTestResult } from "../../agent/providers/config";
import { testHarnessConnection } from "../../agent/providers/harness";
import type { ProviderKind, Settings } from "../../model/types";
import { harnessFields, nvidiaHint, providerCards, type HarnessField } from "../harness";
import { TabHeading } from "./TabHeading";
import { errorNotice } from "../../model/errorText";

export interface AgentHarnessTabProps {
  settings: Settings;
  onUpdateSettings: (patch: Partial<Settings>) => void;
  /** A base or endpoint field was left or confirmed with Enter. */
  onCommitAddress: () => void;
  /** The connection test; the provider module's own unless a test hands in another. */
  testConnection?: (settings: Settings) => Promise<HarnessTestResult>;
}

export function AgentHarnessTab({
  settings,
  onUpdateSettings,
  onCommitAddress,
  testConnection = testHarnessConnection,
}: AgentHarnessTabProps) {
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<HarnessTestResult | null>(null);
  const [keyVisible, setKeyVisible] = useState(false);
  const resultBox = useRef<HTMLDivElement | null>(null);
  // The button is disabled while the test runs, which drops the keyboard to the page's body: it
  // gets it back once the answer is in.
  const testButton = useRef<HTMLButtonElement | null>(null);
  const refocus = useRef(false);
  useEffect(() => {
    if (testing || !refocus.current) return;
    refocus.current = false;
    const now = document.activeElement;
    if (!now || now === document.body) testButton.current?.focus();
  }, [testing]);
  useEffect(() => {
    if (result) resultBox.current?.scrollIntoView?.({ block: "nearest" });
  }, [result]);
  const kind = settings.agentProvider;

  const choose = (id: ProviderKind) => {
    onUpdateSettings({ agentProvider: id });
    setResult(null);
  };

  const runTest = () => {
    if (testing) return;
    refocus.current = true;
    setTesting(true);
    setResult(null);
    testConnection(settings)
      .then(
        (answer) => setResult(answer),
        (error: unknown) => setResult({ ok: false, message: errorNotice(error) }),
      )
      .finally(() => setTesting(false));
  };

  const field = (f: HarnessField) => {
    const address = f.id === "base" || f.id === "endpoint";
    const isKey = f.id === "key";
    return (
      <label key={f.id} className="settings-field" data-harness-field={f.id}>
        <span className="settings-field-label settings-row">
          <span>
            {f.label}
            {f.id === "override" && <span style={{ color: "var(--text-tertiary)" }}>(optional, scoped to {kind})</span>}
          </span>
          {isKey && (
            <button type="button" className="settings-text-btn" onClick={() => setKeyVisible((v) => !v)}>
              {keyVisible ? "Hide" : "Show"}
            </button>
          )}
        </span>
        <input
          className="frim-input settings-mono"
          type={isKey && !keyVisible ? "password" : "text"}
          spellCheck={false}
          autoComplete="off"
          placeholder={f.placeholder}
          value={f.value}
          onChange={(e) => onUpdateSettings(f.write(e.target.value))}
          onBlur={address ? onCommitAddress : undefined}
          onKeyDown={address ? (e) => e.key === "Enter" && onCommitAddress() : undefined}
        />
        {f.id === "base" && kind === "nvidia" && <span className="settings-hint">{nvidiaHint}</span>}
      </label>
    );
  };

  return (
    <div>
      <TabHeading
        title="Agent Harness & BYOK"
        lead="Choose how Frim Agent executes live multi-step coding sessions (Read, Grep, Create, Edit, Git, and Shell tools)."
      />
      <div className="settings-grid-2">
        {providerCards.map((card) => (
          <button
            key={card.id}
            type="button"
            className={card.id === kind ? "settings-provider-card active" : "settings-provider-card"}
            aria-pressed={card.id === kind}
            data-provider={card.id}
            onClick={() => choose(card.id)}
          >
            <span className="settings-provider-label">{card.label}</span>
            <span className="settings-note">{card.subtitle}</span>
          </button>
        ))}
      </div>
      <div className="settings-fields">{harnessFields(settings, kind).map(field)}</div>
      <div className="settings-row" style={{ marginTop: 16 }}>
        <button ref={testButton} type="button" className="btn-primary" disabled={testing} onClick={runTest}>
          {testing ? "Testing Connection..." : "Test Harness Connection"}
        </button>
      </div>
      {/* Always there, so a screen reader hears the result as it arrives; on a line of its own
          and scrolled to, so it is seen whole. */}
      <div
        ref={resultBox}
        className="settings-harness-status"
        role="status"
        aria-live="polite"
        style={result ? { color: result.ok ? "var(--success-fg)" : "var(--error-fg)" } : undefined}
      >
        {result && (
          <span
            className="settings-mono settings-harness-result"
            style={{ color: result.ok ? "var(--success-fg)" : "var(--error-fg)" }}
          >
            {result.message}
          </span>
        )}
      </div>
    </div>
  );
}
