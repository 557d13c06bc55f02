import type { Session, Settings } from "../../model/types";
import { formatCost, formatTokens, usageFigures } from "../usage";
import { SectionLabel, TabHeading } from "./TabHeading";

export function UsageTab({ sessions, settings }: { sessions: readonly Session[]; settings: Settings }) {
  const u = usageFigures(sessions, settings);
  const cards: [string, string, string][] = [
    ["Tokens Used", formatTokens(u.tokens), "Across all local sessions"],
    ["Estimated Cost", formatCost(u.cost), "Metered by provider pricing"],
    ["Active Agents", String(u.running), u.review > 0 ? `${u.review} awaiting review` : "No pending reviews"],
    ["Harness Provider", u.provider, u.routing],
  ];
  return (
    <div>
      <TabHeading
        title="Usage"
        lead="Live token and cost accounting aggregated from your local session history. Billing is handled directly by your configured provider — see Agent Harness & BYOK."
      />
      <div className="settings-grid-2">
        {cards.map(([label, value, hint]) => (
          <div key={label} className="settings-card" data-usage-card={label}>
            <div className="settings-note">{label}</div>
            <div className="settings-usage-value settings-mono">{value}</div>
            <div className="settings-note">{hint}</div>
          </div>
        ))}
      </div>
      <SectionLabel>Top Sessions by Tokens</SectionLabel>
      {u.top.length === 0 ? (
        <div className="settings-panel settings-note">
          No token usage recorded yet. Run an agent turn to start metering.
        </div>
      ) : (
        <div className="settings-panel settings-stack">
          {u.top.map((s) => (
            <div key={s.id} data-top-session={s.id}>
              <div className="settings-row">
                <span className="settings-ellipsis" style={{ flex: 1, minWidth: 0 }}>
                  {s.title}
                </span>
                <span className="settings-mono" style={{ color: "var(--accent-text)", fontSize: 11.5 }}>
                  {formatTokens(s.tokens)} tok · {formatCost(s.cost)}
                </span>
              </div>
              <div className="settings-bar-track">
                <div className="settings-bar-fill" style={{ width: `${s.percent}%` }} />
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
