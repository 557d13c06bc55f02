// The built-in preview page: a mock gateway status page drawn by the app itself. It is never a
// frame, so nothing shown in the preview shares the app's origin.
import type { DesignComment } from "../../model/types";
import { gatewayTargets, type PendingDesignPin } from "./pins";

export interface GatewayPageProps {
  designMode: boolean;
  pendingId: string | null;
  designComments: DesignComment[];
  liveSiteLabel: string;
  onPick: (pin: PendingDesignPin) => void;
  onVerify: () => void;
  onTestLive: () => void;
}

interface Metric {
  target: PendingDesignPin;
  label: string;
  figure: string;
  change: string;
}

const metrics: Metric[] = [
  {
    target: gatewayTargets.latency,
    label: "P99 Auth Latency",
    figure: "42 ms",
    change: "▼ 18% since the gRPC cut-over",
  },
  { target: gatewayTargets.fallback, label: "REST Fallback Traffic", figure: "3.1%", change: "▼ 9.4 pts this week" },
];

export function GatewayPage({
  designMode,
  pendingId,
  designComments,
  liveSiteLabel,
  onPick,
  onVerify,
  onTestLive,
}: GatewayPageProps) {
  const targetClass = (id: string) =>
    ["bp-target", designMode ? "design" : "", pendingId === id ? "pinned" : ""].filter(Boolean).join(" ");
  return (
    <div className="bp-gateway" data-testid="gateway-page">
      <div className="bp-gateway-surface">
        <div className="bp-gateway-head">
          <div>
            <div className="bp-gateway-caption">auth-gateway · staging · us-east-1</div>
            <h2 className="bp-gateway-heading">AuthService gRPC Gateway</h2>
          </div>
          <span className="bp-gateway-health">● Healthy</span>
        </div>
        <div className="bp-gateway-metrics">
          {metrics.map((m) => (
            <div
              key={m.target.id}
              className={`bp-gateway-card ${targetClass(m.target.id)}`}
              aria-label={m.target.label}
              data-pin-id={m.target.id}
              onClick={() => {
                if (designMode) onPick(m.target);
              }}
            >
              <div className="bp-gateway-card-label">{m.label}</div>
              <div className="bp-gateway-figure">{m.figure}</div>
              <div className="bp-gateway-change">{m.change}</div>
            </div>
          ))}
        </div>
        <div className="bp-gateway-actions">
          <button
            type="button"
            className={`btn-primary ${designMode ? targetClass(gatewayTargets.cutover.id) : ""}`}
            data-pin-id={gatewayTargets.cutover.id}
            onClick={() => (designMode ? onPick(gatewayTargets.cutover) : onVerify())}
          >
            Verify AuthService RPCs
          </button>
          <button type="button" className="btn-secondary" onClick={onTestLive}>
            Test Live URL ({liveSiteLabel})
          </button>
        </div>
        {designComments.length > 0 && (
          <div className="bp-gateway-feedback">
            <div className="bp-gateway-feedback-title">Pinned Design Feedback ({designComments.length})</div>
            {designComments.map((c) => (
              <div key={c.id} className="bp-gateway-feedback-entry">
                <div className="bp-gateway-feedback-label">{c.elementLabel}</div>
                <div className="bp-gateway-feedback-text">{c.text}</div>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
