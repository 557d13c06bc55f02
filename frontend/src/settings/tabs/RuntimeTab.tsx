import { useEffect, useRef, useState } from "react";
import * as native from "../../native/commands";
import type { NetworkCheckItem, SystemRuntimeInfo } from "../../native/records";
import { SectionLabel } from "./TabHeading";

export type RuntimeCommands = Pick<typeof native, "getSystemInfo" | "windowOpenNew" | "runNetworkDiagnostics">;

export interface RuntimeTabProps {
  soundEffects: boolean;
  playChime: (volume: number) => void;
  commands?: RuntimeCommands;
}

/** Our webview shell, as the heading and the version row name it. */
export const shellNote = "(Frim Shell v2)";

const platformNames: Record<string, string> = { windows: "Windows", macos: "macOS", linux: "Linux" };

export function runtimeHeading(info: SystemRuntimeInfo | null): string {
  const name = info && Object.hasOwn(platformNames, info.platform) ? platformNames[info.platform] + " " : "";
  return `${name}Desktop Runtime ${shellNote}`;
}

export function runtimeRows(info: SystemRuntimeInfo | null): [string, string][] {
  const detecting = "Detecting...";
  return [
    ["Application Version", `v${info ? info.appVersion : "1.15.0"} ${shellNote}`],
    ["Operating System", info ? `${info.platform} (${info.arch})` : detecting],
    ["Hostname", info ? info.hostName : detecting],
    ["WebView Engine", info ? info.webviewEngine : detecting],
    ["Integrated Shell", info ? info.shellName : detecting],
    ["Mica Translucency", info?.supportsMica === true ? "Supported (Windows 11)" : "Not applicable on this OS"],
  ];
}

const ignore = () => {};

export function RuntimeTab({ soundEffects, playChime, commands = native }: RuntimeTabProps) {
  const [info, setInfo] = useState<SystemRuntimeInfo | null>(null);
  const [checks, setChecks] = useState<NetworkCheckItem[]>([]);
  // The diagnostics start as the tab is shown.
  const [running, setRunning] = useState(true);
  // Answers that come after the tab was left are not shown.
  const shown = useRef(false);

  useEffect(() => {
    let live = true;
    shown.current = true;
    commands.getSystemInfo().then((answer) => live && setInfo(answer), ignore);
    commands
      .runNetworkDiagnostics()
      .then((items) => live && setChecks(items), ignore)
      .finally(() => live && setRunning(false));
    return () => {
      live = false;
      shown.current = false;
    };
  }, [commands]);

  const diagnose = () => {
    if (running) return;
    setRunning(true);
    commands
      .runNetworkDiagnostics()
      .then((items) => shown.current && setChecks(items), ignore)
      .finally(() => shown.current && setRunning(false));
  };

  return (
    <div>
      <div className="settings-heading">
        <h2 className="settings-title">{runtimeHeading(info)}</h2>
      </div>
      <div className="settings-panel settings-info-panel settings-mono">
        {runtimeRows(info).map(([label, value]) => (
          <div key={label} className="settings-info-row">
            <span style={{ color: "var(--text-tertiary)" }}>{label}</span>
            <span>{value}</span>
          </div>
        ))}
      </div>
      <div className="settings-row" style={{ marginTop: 14 }}>
        <button type="button" className="btn-secondary" onClick={() => void commands.windowOpenNew().catch(() => {})}>
          Open New Window (Ctrl+Shift+N)
        </button>
        <button type="button" className="btn-secondary" onClick={() => playChime(soundEffects ? 0.35 : 0.25)}>
          Test Completion Chime
        </button>
        <button type="button" className="btn-primary" disabled={running} onClick={diagnose}>
          {running ? "Testing..." : "Run Network Diagnostics"}
        </button>
      </div>
      <SectionLabel>Network Diagnostics</SectionLabel>
      <div className="settings-panel settings-mono settings-info-panel">
        {checks.map((item, i) => (
          <div key={i} className="settings-info-row" data-network-check={item.label}>
            <span>
              {item.label} <span style={{ color: "var(--text-tertiary)" }}>({item.host})</span>
            </span>
            {item.reachable ? (
              <span style={{ color: "var(--success-fg)" }}>OK · {item.latencyMs}ms</span>
            ) : (
              <span style={{ color: "var(--error-fg)" }}>Unreachable</span>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
