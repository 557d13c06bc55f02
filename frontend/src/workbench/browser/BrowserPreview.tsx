// The workbench's Browser mode: a small tabbed browser for local dev servers, with the notice
// in place of a frame the site forbids, and Design Mode pins that become agent prompts.
import {
  ArrowLeft,
  ArrowRight,
  Bot,
  ExternalLink,
  MousePointerClick,
  Plus,
  Radio,
  RefreshCw,
  User,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { demoSiteUrl } from "../../model/buildSettings";
import type { DesignComment, Notify } from "../../model/types";
import { checkLocalhostUrls, openNativeBrowserTab, probeUrlMetadata } from "../../native/commands";
import type { LocalhostService } from "../../native/records";
import { tipUnlessOpen } from "../../ui";
import { isBuiltinUrl } from "./address";
import { BlockedNotice, PinPanel, PortsPopover, TabChip, ViewportPills, viewports, type ViewportPreset } from "./parts";
import { GatewayPage } from "./GatewayPage";
import { pinFromClick, type PendingDesignPin } from "./pins";
import * as T from "./tabs";
import "./browser.css";
import { errorNotice } from "../../model/errorText";

export type { ViewportPreset };

export interface BrowserPreviewProps {
  designComments: DesignComment[];
  onAddDesignComment: (
    elementId: string,
    elementLabel: string,
    xPercent: number,
    yPercent: number,
    text: string,
  ) => void;
  onNotify: Notify;
}

const SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups";

/** "example.com" for the demo button's label; the whole text when it does not parse. */
function siteLabel(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}

export function BrowserPreview({ designComments, onAddDesignComment, onNotify }: BrowserPreviewProps) {
  const [tabs, setTabs] = useState<T.TabsState>(T.initialTabs);
  // Replies arrive later; they are applied to the newest tab list, not to the one they started from.
  const tabsRef = useRef(tabs);
  const [typed, setTyped] = useState<{ key: string; text: string } | null>(null);
  const [viewport, setViewport] = useState<ViewportPreset>("fill");
  const [designMode, setDesignMode] = useState(false);
  const [portsOpen, setPortsOpen] = useState(false);
  const [scanning, setScanning] = useState(true);
  const [services, setServices] = useState<LocalhostService[]>([]);
  const [pin, setPin] = useState<PendingDesignPin | null>(null);
  const [pinText, setPinText] = useState("");
  const alive = useRef(true);
  const scanSeq = useRef(0);

  const tab = T.activeTab(tabs);
  // The box shows the active tab's address until the user types; another tab or another address
  // replaces what was typed.
  const addressKey = `${tab.id}\n${tab.url}\n${tab.historyIndex}\n${tab.history.length}`;
  if (typed && typed.key !== addressKey) setTyped(null);
  const addressText = typed && typed.key === addressKey ? typed.text : tab.url;

  const commit = useCallback((next: T.TabsState) => {
    tabsRef.current = next;
    setTabs(next);
  }, []);

  const startProbe = useCallback(
    (request: T.ProbeRequest | null) => {
      if (!request) return;
      const settle = (result: Parameters<typeof T.applyProbe>[2]) => {
        if (alive.current) commit(T.applyProbe(tabsRef.current, request, result));
      };
      // A rejected probe still ends the loading state; the frame stays as it is.
      probeUrlMetadata(request.address).then(settle, () => settle(null));
    },
    [commit],
  );

  const step = useCallback(
    (s: T.Step) => {
      commit(s.state);
      startProbe(s.probe);
    },
    [commit, startProbe],
  );

  // The list of the newest scan wins; the flag is set by whoever starts one (true at first).
  const runScan = useCallback(async (seq: number) => {
    let found: LocalhostService[];
    try {
      found = await checkLocalhostUrls();
    } catch {
      found = [];
    }
    if (!alive.current || seq !== scanSeq.current) return;
    setServices(found);
    setScanning(false);
  }, []);

  useEffect(() => {
    alive.current = true;
    void runScan(++scanSeq.current);
    return () => {
      alive.current = false;
    };
  }, [runScan]);

  const navigate = (text: string, tabId?: string) => {
    setTyped(null);
    setPin(null);
    step(T.navigate(tabsRef.current, text, tabId));
  };

  const openNatively = async () => {
    const current = T.activeTab(tabsRef.current);
    if (isBuiltinUrl(current.url)) {
      onNotify(
        "Built-in preview active",
        "Enter any http:// or https:// URL to pop out a native WebView2 tab.",
        "info",
      );
      return;
    }
    try {
      await openNativeBrowserTab(current.title, current.url);
      onNotify("Opened native WebView2 tab", current.url, "success");
    } catch (error) {
      onNotify("Could not open native tab", errorNotice(error), "error");
    }
  };

  const reload = () => {
    const current = T.activeTab(tabsRef.current);
    if (!isBuiltinUrl(current.url)) commit(T.reloadTab(tabsRef.current, current.id));
    onNotify("Reloaded tab", current.url, "info");
  };

  const toggleControl = () => {
    const current = T.activeTab(tabsRef.current);
    commit(T.toggleControl(tabsRef.current, current.id));
    if (current.controlMode === "user") onNotify("Frim Agent browser control enabled", current.url, "info");
    else onNotify("User took browser control", current.url, "info");
  };

  // A pin's box, once sent or cancelled, gives the keyboard back to what opened it: the picked
  // element of the built-in page, or else the Design button (a click on the live page's overlay
  // leaves nothing focused).
  const pinOpener = useRef<HTMLElement | null>(null);
  const designButton = useRef<HTMLButtonElement | null>(null);
  const openPin = (next: PendingDesignPin) => {
    const active = document.activeElement;
    pinOpener.current = active instanceof HTMLElement && active !== document.body ? active : null;
    setPin(next);
  };
  const closePin = () => {
    const opener = pinOpener.current?.isConnected ? pinOpener.current : designButton.current;
    if (opener && !opener.closest(".bp-pin-panel")) opener.focus();
    setPin(null);
  };

  const apply = () => {
    const text = pinText.trim();
    if (!pin || text === "") return;
    onAddDesignComment(pin.id, pin.label, pin.x, pin.y, text);
    setPinText("");
    closePin();
  };

  const onPinKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      apply();
    } else if (e.key === "Escape") {
      // Closes this box only: the window's Escape would otherwise stop the running turn.
      e.preventDefault();
      e.stopPropagation();
      closePin();
    }
  };

  const onOverlayClick = (e: MouseEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    openPin(pinFromClick(e.clientX, e.clientY, box, T.activeTab(tabsRef.current).title));
  };

  const togglePorts = () => {
    if (portsOpen) {
      setPortsOpen(false);
      return;
    }
    setPortsOpen(true);
    setScanning(true);
    void runScan(++scanSeq.current);
  };

  const pickPort = (address: string) => {
    setPortsOpen(false);
    navigate(address);
  };

  const builtin = isBuiltinUrl(tab.url);
  const blocked = !builtin && tab.probe?.frameBlocked === true;
  const width = viewports.find((v) => v.preset === viewport)?.width ?? null;
  // Every address that is not built-in starts with http:// or https:// (normalizePreviewUrl);
  // this keeps it so should another path ever reach here.
  const frameable = /^https?:\/\//.test(tab.url);

  let content;
  if (builtin) {
    content = (
      <GatewayPage
        designMode={designMode}
        pendingId={pin?.id ?? null}
        designComments={designComments}
        liveSiteLabel={siteLabel(demoSiteUrl())}
        onPick={openPin}
        onVerify={() =>
          onNotify("Verified AuthService RPCs", "Login, Register, ValidateToken, RefreshToken returned 0 OK", "success")
        }
        onTestLive={() => navigate(demoSiteUrl())}
      />
    );
  } else if (blocked) {
    content = <BlockedNotice url={tab.url} onOpenNatively={() => void openNatively()} />;
  } else {
    content = (
      <>
        {frameable && (
          <iframe
            key={`${tab.id}\n${tab.reloadKey}`}
            className="bp-frame"
            src={tab.url}
            title={tab.title}
            sandbox={SANDBOX}
          />
        )}
        {designMode && (
          <div
            className="bp-design-overlay"
            data-testid="design-overlay"
            title="Click anywhere on the live page to pin Design Mode feedback for Frim Agent"
            onClick={onOverlayClick}
          >
            {pin && <span className="bp-pin-dot" style={{ left: `${pin.x}%`, top: `${pin.y}%` }} aria-hidden="true" />}
          </div>
        )}
      </>
    );
  }

  return (
    <div className="bp-root" aria-label="Browser preview">
      <div className="bp-tabstrip" role="tablist" aria-label="Browser tabs">
        {tabs.tabs.map((t) => {
          const active = t.id === tab.id;
          return (
            <TabChip
              key={t.id}
              tab={t}
              active={active}
              onActivate={() => commit(T.activate(tabsRef.current, t.id))}
              onToggleMuted={() => commit(T.toggleMuted(tabsRef.current, t.id))}
              onClose={() => {
                // Closing the only tab navigates it back to the built-in page.
                if (tabsRef.current.tabs.length === 1) {
                  setTyped(null);
                  setPin(null);
                }
                step(T.closeTab(tabsRef.current, t.id));
              }}
            />
          );
        })}
        <button
          type="button"
          className="icon-btn bp-new-tab"
          title="New browser tab"
          onClick={() => commit(T.addTab(tabsRef.current, Date.now()))}
        >
          <Plus size={13} />
        </button>
        <div className="bp-spacer" />
        <button
          type="button"
          className={`composer-pill bp-control${tab.controlMode === "agent" ? " active" : ""}`}
          title="Toggle Browser Control between User and Agent"
          onClick={toggleControl}
        >
          {tab.controlMode === "agent" ? <Bot size={12} /> : <User size={12} />}
          {tab.controlMode === "agent" ? "Agent Control" : "User Control"}
        </button>
      </div>

      <div className="bp-toolbar">
        <button
          type="button"
          className="icon-btn"
          title="Back"
          disabled={!T.canGoBack(tab)}
          onClick={() => step(T.goHistory(tabsRef.current, -1))}
        >
          <ArrowLeft size={14} />
        </button>
        <button
          type="button"
          className="icon-btn"
          title="Forward"
          disabled={!T.canGoForward(tab)}
          onClick={() => step(T.goHistory(tabsRef.current, 1))}
        >
          <ArrowRight size={14} />
        </button>
        <button type="button" className="icon-btn" title="Reload" onClick={reload}>
          <RefreshCw size={13} className={tab.loading ? "spin-icon" : undefined} />
        </button>
        <input
          className="frim-input bp-address"
          aria-label="Address"
          spellCheck={false}
          value={addressText}
          placeholder="localhost:5173 or https://…"
          onChange={(e) => setTyped({ key: addressKey, text: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              navigate(addressText);
            }
          }}
        />
        <span className="bp-ports-anchor">
          <button
            type="button"
            className={`icon-btn${portsOpen ? " active" : ""}${services.length > 0 ? " bp-ports-found" : ""}`}
            title={tipUnlessOpen(portsOpen, "Detected localhost dev servers")}
            aria-label="Localhost ports"
            aria-expanded={portsOpen}
            onClick={togglePorts}
          >
            <Radio size={14} />
          </button>
          {portsOpen && (
            <PortsPopover
              scanning={scanning}
              services={services}
              onPick={pickPort}
              onClose={() => setPortsOpen(false)}
              onClearCache={() => {
                setPortsOpen(false);
                onNotify("Cleared browser cache & cookies", "Partition storage reset cleanly", "success");
              }}
            />
          )}
        </span>
        <ViewportPills viewport={viewport} onChange={setViewport} />
        <button
          ref={designButton}
          type="button"
          className={`composer-pill${designMode ? " active" : ""}`}
          title="Design Mode: click elements or coordinates to attach visual feedback for Frim Agent"
          aria-pressed={designMode}
          onClick={() => {
            setDesignMode((on) => !on);
            setPin(null);
          }}
        >
          <MousePointerClick size={12} />
          Design
        </button>
        <button
          type="button"
          className="icon-btn"
          title="Open in a native webview window (not bound by X-Frame-Options frame restrictions)"
          onClick={() => void openNatively()}
        >
          <ExternalLink size={13} />
        </button>
      </div>

      <div className="bp-content">
        <div
          className={`bp-viewport${width === null ? " fill" : " preset"}`}
          style={width === null ? undefined : { width, maxWidth: "calc(100% - 24px)" }}
          data-viewport={viewport}
        >
          {content}
          {pin && (
            <PinPanel
              pin={pin}
              text={pinText}
              onChange={setPinText}
              onKeyDown={onPinKey}
              onCancel={closePin}
              onApply={apply}
            />
          )}
        </div>
      </div>
    </div>
  );
}
