// Pieces of the Browser mode drawn from what they are given: a tab's chip, the pop-over of the
// local ports, the viewport presets, the notice in place of a frame the site forbids, and the
// box of a Design Mode pin.
import {
  Globe,
  Laptop,
  Maximize2,
  ShieldAlert,
  Smartphone,
  Tablet,
  Trash2,
  Volume2,
  VolumeX,
  X,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { openExternalUrl } from "../../native/commands";
import type { LocalhostService } from "../../native/records";
import { Popover } from "../../ui";
import { BUILTIN_URL } from "./address";
import type { PendingDesignPin } from "./pins";
import type { PreviewTab } from "./tabs";

export interface TabChipProps {
  tab: PreviewTab;
  active: boolean;
  onActivate: () => void;
  onToggleMuted: () => void;
  onClose: () => void;
}

export function TabChip({ tab, active, onActivate, onToggleMuted, onClose }: TabChipProps) {
  return (
    <div
      className={`bp-chip${active ? " active" : ""}`}
      role="tab"
      aria-selected={active}
      title={tab.url}
      onClick={onActivate}
    >
      <Globe size={12} className="bp-chip-globe" />
      <span className="bp-chip-title">{tab.title}</span>
      <button
        type="button"
        className="bp-chip-btn"
        title={tab.muted ? "Unmute tab audio" : "Mute tab audio"}
        onClick={(e) => {
          e.stopPropagation();
          onToggleMuted();
        }}
      >
        {tab.muted ? <VolumeX size={11} /> : <Volume2 size={11} />}
      </button>
      <button
        type="button"
        className="bp-chip-btn"
        title="Close browser tab"
        onClick={(e) => {
          e.stopPropagation();
          onClose();
        }}
      >
        <X size={11} />
      </button>
    </div>
  );
}

export function BlockedNotice({ url, onOpenNatively }: { url: string; onOpenNatively: () => void }) {
  return (
    <div className="bp-blocked" role="alert">
      <ShieldAlert size={30} className="bp-blocked-icon" />
      <div className="bp-blocked-heading">Site blocks inline iframe embedding</div>
      <div className="bp-blocked-text">
        <code className="bp-mono">{url}</code> sends <code className="bp-mono">X-Frame-Options</code> / CSP{" "}
        <code className="bp-mono">frame-ancestors</code> headers. Open it in a native webview window instead.
      </div>
      <div className="bp-blocked-actions">
        <button type="button" className="btn-primary" onClick={onOpenNatively}>
          Open in Native WebView2
        </button>
        <button
          type="button"
          className="btn-secondary"
          onClick={() => void openExternalUrl(url).catch(() => undefined)}
        >
          Open in Default Browser
        </button>
      </div>
    </div>
  );
}

export interface PinPanelProps {
  pin: PendingDesignPin;
  text: string;
  onChange: (text: string) => void;
  onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => void;
  onCancel: () => void;
  onApply: () => void;
}

export function PinPanel({ pin, text, onChange, onKeyDown, onCancel, onApply }: PinPanelProps) {
  return (
    <div className="bp-pin-panel" role="dialog" aria-label="Design Mode target">
      <div className="bp-pin-title">Design Mode Target: {pin.label}</div>
      <PinInput focusKey={pin} value={text} onChange={onChange} onKeyDown={onKeyDown} />
      <div className="bp-pin-actions">
        <button type="button" className="btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn-primary" onClick={onApply}>
          Apply with Frim Agent
        </button>
      </div>
    </div>
  );
}

/** The pin's text box takes the focus when it appears. */
function PinInput(props: {
  focusKey: PendingDesignPin;
  value: string;
  onChange: (v: string) => void;
  onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => void;
}) {
  const { focusKey, value, onChange, onKeyDown } = props;
  const ref = useRef<HTMLInputElement | null>(null);
  // Each new pin (a click replaces the last one) puts the cursor back in the box.
  useEffect(() => ref.current?.focus(), [focusKey]);
  return (
    <input
      ref={ref}
      className="frim-input"
      value={value}
      placeholder="Tell Frim Agent what to change on this element..."
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
    />
  );
}

export type ViewportPreset = "fill" | "desktop" | "tablet" | "mobile";

export const viewports: ReadonlyArray<{
  preset: ViewportPreset;
  label: string;
  width: number | null;
  icon: LucideIcon;
}> = [
  { preset: "fill", label: "Fill", width: null, icon: Maximize2 },
  { preset: "desktop", label: "1280px", width: 1280, icon: Laptop },
  { preset: "tablet", label: "768px", width: 768, icon: Tablet },
  { preset: "mobile", label: "390px", width: 390, icon: Smartphone },
];

export function ViewportPills({
  viewport,
  onChange,
}: {
  viewport: ViewportPreset;
  onChange: (preset: ViewportPreset) => void;
}) {
  return (
    <div className="preview-mode-pills" title="Viewport preset">
      {viewports.map((v) => (
        <button
          key={v.preset}
          type="button"
          className={`preview-mode-btn${viewport === v.preset ? " active" : ""}`}
          title={`Viewport: ${v.label}`}
          aria-pressed={viewport === v.preset}
          onClick={() => onChange(v.preset)}
        >
          <v.icon size={12} />
        </button>
      ))}
    </div>
  );
}

export interface PortsPopoverProps {
  scanning: boolean;
  services: readonly LocalhostService[];
  onPick: (address: string) => void;
  onClose: () => void;
  onClearCache: () => void;
}

/** The local dev servers the scan found, the built-in page, and the clearing of the cache. */
export function PortsPopover({ scanning, services, onPick, onClose, onClearCache }: PortsPopoverProps) {
  return (
    <Popover
      label="Localhost Ports"
      style={{ top: "calc(100% + 6px)", right: 0, width: 235 }}
      onClose={onClose}
      onMouseLeave={onClose}
    >
      <div className="popover-section-label">Localhost Ports {scanning ? "(Scanning...)" : `(${services.length})`}</div>
      <button type="button" className="popover-item" onClick={() => onPick(BUILTIN_URL)}>
        <span>Auth Gateway (Built-in)</span>
        <span className="bp-tag">Demo</span>
      </button>
      {services.map((s, i) => (
        <button key={`${s.port}-${i}`} type="button" className="popover-item" onClick={() => onPick(s.url)}>
          <span className="bp-mono">localhost:{s.port}</span>
          <span className="popover-item-sub">{s.latencyMs}ms</span>
        </button>
      ))}
      {services.length === 0 && !scanning && <div className="bp-ports-empty">No active local ports detected.</div>}
      <div className="popover-divider" />
      <button type="button" className="popover-item" onClick={onClearCache}>
        <span className="bp-item-icon">
          <Trash2 size={12} />
          Clear Cache &amp; Cookies
        </span>
      </button>
    </Popover>
  );
}
