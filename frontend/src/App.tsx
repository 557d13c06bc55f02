// A small root that exercises the document shell, the tokens of both themes and the accent
// engine until the real views take over.
import { Moon, Sun } from "lucide-react";
import { useEffect, useState } from "react";
import { defaultSettings } from "./model/defaults";
import type { Theme } from "./model/types";
import { getSystemInfo, setWindowTheme } from "./native/commands";
import type { SystemRuntimeInfo } from "./native/records";
import { accentPresets } from "./styles/accent";
import { applyAppearance } from "./styles/appearance";

const surfaces = ["--bg-page", "--bg-canvas", "--bg-surface-raised", "--bg-hover", "--bg-selected-strong"];
const statuses = ["success", "warning", "error"] as const;

function InfoRow({ label, value }: { label: string; value: string }) {
  return (
    <div style={{ display: "flex", justifyContent: "space-between", gap: 16 }}>
      <span style={{ color: "var(--text-tertiary)" }}>{label}</span>
      <span data-field={label} style={{ fontFamily: "var(--font-mono)", color: "var(--text-body)" }}>
        {value}
      </span>
    </div>
  );
}

export function App() {
  const [theme, setTheme] = useState<Theme>(defaultSettings.theme);
  const [accent, setAccent] = useState(defaultSettings.accentColor);
  const [info, setInfo] = useState<SystemRuntimeInfo | null>(null);

  useEffect(() => {
    let live = true;
    getSystemInfo().then((answer) => live && setInfo(answer));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    applyAppearance({ ...defaultSettings, theme, accentColor: accent });
    void setWindowTheme(theme);
  }, [theme, accent]);

  const panel = {
    background: "var(--bg-surface)",
    border: "1px solid var(--border-outer)",
    borderRadius: "var(--radius-surface)",
    padding: 16,
  } as const;

  return (
    <div
      className="frim-app-shell"
      data-platform={info?.platform}
      style={{ height: "100%", overflow: "auto", background: "var(--bg-canvas)", padding: 32 }}
    >
      <div style={{ maxWidth: 720, margin: "0 auto", display: "grid", gap: 16 }}>
        <header style={{ display: "flex", alignItems: "center", gap: 10 }}>
          <img src="/favicon.svg" alt="" width={28} height={28} />
          <h1 style={{ margin: 0, fontSize: 20, fontWeight: 600, letterSpacing: "-0.01em" }}>Frim Desktop</h1>
          <span
            style={{
              width: 6,
              height: 6,
              borderRadius: "var(--radius-pill)",
              background: "var(--accent-dot)",
              animation: "dotPulse 1.6s infinite",
            }}
          />
          <button
            type="button"
            data-testid="theme-toggle"
            onClick={() => setTheme(theme === "dark" ? "light" : "dark")}
            style={{
              marginLeft: "auto",
              display: "inline-flex",
              alignItems: "center",
              gap: 6,
              padding: "6px 12px",
              borderRadius: "var(--radius-control)",
              background: "var(--accent-fill)",
              color: "var(--accent-fg)",
              fontWeight: 500,
            }}
          >
            {theme === "dark" ? <Sun size={14} /> : <Moon size={14} />}
            {theme === "dark" ? "Light theme" : "Dark theme"}
          </button>
        </header>

        <section style={panel} data-testid="system-info">
          <div style={{ fontWeight: 500, marginBottom: 8 }}>System</div>
          {info ? (
            <div style={{ display: "grid", gap: 4 }}>
              <InfoRow label="Platform" value={`${info.platform} (${info.arch})`} />
              <InfoRow label="Host" value={info.hostName} />
              <InfoRow label="Home" value={info.homeDir} />
              <InfoRow label="Engine" value={info.webviewEngine} />
              <InfoRow label="Version" value={info.appVersion} />
            </div>
          ) : (
            <span style={{ color: "var(--text-tertiary)" }}>Asking the runtime…</span>
          )}
        </section>

        <section style={panel}>
          <div style={{ fontWeight: 500, marginBottom: 8 }}>Accent</div>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
            {accentPresets.map((preset) => (
              <button
                key={preset.id}
                type="button"
                title={preset.name}
                data-testid={`accent-${preset.id}`}
                aria-pressed={accent === preset.hex}
                onClick={() => setAccent(preset.hex)}
                style={{
                  width: 22,
                  height: 22,
                  borderRadius: "var(--radius-pill)",
                  background: preset.hex,
                  outline: accent === preset.hex ? "2px solid var(--border-focus)" : "none",
                  outlineOffset: 2,
                }}
              />
            ))}
          </div>
          <p style={{ margin: "12px 0 0", color: "var(--text-secondary)" }}>
            <span style={{ color: "var(--accent-text)", fontFamily: "var(--font-mono)" }}>accent-text · {accent}</span>
            <span
              style={{
                marginLeft: 12,
                padding: "2px 8px",
                borderRadius: "var(--radius-pill)",
                background: "var(--accent-bg-dim)",
                color: "var(--accent-text)",
              }}
            >
              Active Session
            </span>
          </p>
        </section>

        <section style={{ ...panel, display: "grid", gap: 10 }}>
          <div style={{ fontWeight: 500 }}>Tokens</div>
          <div style={{ display: "flex", gap: 6 }}>
            {surfaces.map((name) => (
              <div
                key={name}
                title={name}
                style={{ flex: 1, height: 28, background: `var(${name})`, border: "1px solid var(--border-inner)" }}
              />
            ))}
          </div>
          <div style={{ display: "flex", gap: 6 }}>
            {statuses.map((kind) => (
              <span
                key={kind}
                style={{
                  padding: "2px 8px",
                  borderRadius: "var(--radius-control)",
                  background: `var(--${kind}-bg)`,
                  border: `1px solid var(--${kind}-border)`,
                  color: `var(--${kind}-fg)`,
                }}
              >
                {kind}
              </span>
            ))}
          </div>
          <code
            style={{
              fontFamily: "var(--font-mono)",
              background: "var(--bg-code)",
              padding: 8,
              borderRadius: "var(--radius-control)",
            }}
          >
            <span style={{ color: "var(--syn-keyword)" }}>const</span>{" "}
            <span style={{ color: "var(--syn-ident)" }}>ready</span>{" "}
            <span style={{ color: "var(--syn-punct)" }}>=</span>{" "}
            <span style={{ color: "var(--syn-string)" }}>"Geist Mono"</span>
            <span style={{ color: "var(--syn-punct)" }}>;</span>{" "}
            <span style={{ color: "var(--syn-comment)" }}>// type faces</span>
          </code>
        </section>
      </div>
    </div>
  );
}
