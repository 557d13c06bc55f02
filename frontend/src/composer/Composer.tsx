import { ArrowUp, Check, Monitor, Paperclip, Plus, Server, Square, X } from "lucide-react";
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
} from "react";
import { autonomyLevels, reasoningLevels } from "../model/defaults";
import type { AutonomyLevel, McpServer, ModelEntry, ReasoningLevel, SshHost } from "../model/types";
import { Popover, PopoverAnchor, SparkIcon, focusAfterHome } from "../ui";
import { LevelMeter, levelBars } from "./LevelMeter";
import { slashMatches } from "./slash";

export interface ComposerProps {
  value: string;
  placeholder?: string;
  isStreaming: boolean;
  models: readonly ModelEntry[];
  selectedModelId: string;
  reasoning: ReasoningLevel;
  autonomy: AutonomyLevel;
  specMode: boolean;
  mcpServers: readonly McpServer[];
  sshHosts?: readonly SshHost[];
  remoteHostId?: string;
  sshHostCount?: number;
  attachments: readonly string[];
  onChange: (text: string) => void;
  onSubmit: () => void;
  onStopStreaming: () => void;
  onSelectModel: (modelId: string) => void;
  onSelectReasoning: (level: ReasoningLevel) => void;
  onCycleReasoning: () => void;
  onSelectAutonomy: (level: AutonomyLevel) => void;
  onToggleSpecMode: () => void;
  onToggleMcpServer: (serverId: string) => void;
  onAddAttachment: (path: string) => void;
  onRemoveAttachment: (path: string) => void;
  onOpenShortcuts: () => void;
  onOpenSettingsMcp: () => void;
  onOpenComputers?: () => void;
  onSelectRemoteHost?: (hostId: string | undefined) => void;
  onSlashCommand: (command: string) => void;
  /**
   * The text box takes focus when the composer appears and again whenever this changes (another
   * session opened in the same composer), so typing goes to it without a click.
   */
  focusKey?: string;
}

type Popover = "none" | "attach" | "model" | "autonomy" | "mcp" | "ssh";

export const defaultComposerPlaceholder = "Type your message...";
export const specModePlaceholder = "Spec Mode: describe the plan before Frim Agent edits files...";
const maxTextareaHeight = 140;
const quickPicks = ["README.md", "package.json", "src/App.tsx"];

export const autonomyRows: readonly { level: AutonomyLevel; title: string; description: string }[] = [
  { level: "manual", title: "Manual", description: "Ask approval for every edit & command" },
  { level: "low", title: "Auto · Low", description: "Safe reads & local file edits only" },
  { level: "medium", title: "Auto · Medium", description: "Run builds, tests, and safe CLI tools" },
  { level: "high", title: "Auto · High", description: "Full autonomous execution with rollback" },
];

const itemMain = { display: "flex", flexDirection: "column", gap: 1, minWidth: 0 } as const;
const dot = { display: "inline-block", flexShrink: 0, borderRadius: "50%" } as const;

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

const CheckMark = ({ on }: { on: boolean }) =>
  on ? <Check size={12} aria-hidden style={{ color: "var(--accent-text)", flexShrink: 0 }} /> : null;

export function Composer(props: ComposerProps) {
  const {
    value,
    isStreaming,
    models,
    selectedModelId,
    reasoning,
    autonomy,
    specMode,
    mcpServers,
    sshHosts = [],
    remoteHostId,
    sshHostCount,
    attachments,
    focusKey,
  } = props;
  const [popover, setPopover] = useState<Popover>("none");
  const [attachText, setAttachText] = useState("");
  const textarea = useRef<HTMLTextAreaElement>(null);
  const attachField = useRef<HTMLInputElement>(null);

  const matches = slashMatches(value);
  const shownModel = models.find((m) => m.id === selectedModelId) ?? models[0];
  const enabledServers = mcpServers.filter((s) => s.enabled).length;
  const hostCount = sshHostCount ?? sshHosts.length;
  const blank = value.trim() === "";

  useLayoutEffect(() => {
    if (value === "" && textarea.current) textarea.current.style.height = "auto";
  }, [value]);

  useEffect(() => {
    if (popover === "attach") attachField.current?.focus();
  }, [popover]);

  useEffect(() => {
    textarea.current?.focus();
  }, [focusKey]);

  const toggle = (which: Popover) => setPopover((open) => (open === which ? "none" : which));
  const close = () => setPopover("none");

  const onInput = (text: string) => {
    const longer = text.length > value.length;
    props.onChange(text);
    const el = textarea.current;
    if (!el) return;
    // Text that only grew needs no reset: its box is as tall as it or taller, and the height
    // read then lays out the box's own text alone. Resetting to "auto" at every key would lay
    // out the whole window around it twice per key (the box, then the conversation beside it).
    if (!longer) el.style.height = "auto";
    const height = `${Math.min(maxTextareaHeight, el.scrollHeight)}px`;
    if (el.style.height !== height) el.style.height = height;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // An input method uses Enter and Tab to confirm what it is composing; they are not ours then.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      if (matches.length > 0) {
        props.onSlashCommand(matches[0].cmd);
        return;
      }
      if (!isStreaming && !blank) props.onSubmit();
      return;
    }
    if (event.key === "Tab" && event.shiftKey) {
      event.preventDefault();
      props.onToggleSpecMode();
      return;
    }
    if (event.key === "Tab" && blank) {
      event.preventDefault();
      props.onCycleReasoning();
      return;
    }
    // A waiting tool's buttons come next, wherever the card stands; focus only goes there on
    // this Tab, so a line typed as the card appears never lands on them.
    if (event.key === "Tab" && focusAfterHome()) event.preventDefault();
  };

  // A send from the button leaves the keyboard in the box for the next line, not on a button
  // that the send disables.
  const submit = () => {
    props.onSubmit();
    textarea.current?.focus();
  };

  const submitAttach = (event: FormEvent) => {
    event.preventDefault();
    const path = attachText.trim();
    if (path === "") return;
    props.onAddAttachment(path);
    setAttachText("");
    close();
  };

  const pill = (which: Popover, marked = false) => (popover === which || marked ? "composer-pill active" : "composer-pill");

  return (
    <div className="composer-container">
      {matches.length > 0 && (
        <Popover
          role="listbox"
          label="Slash Commands"
          title="Slash Commands"
          style={{ bottom: "calc(100% - 6px)", left: 16, right: 16, maxWidth: 420 }}
        >
          {matches.map((m) => (
            <button key={m.cmd} type="button" className="popover-item" role="option" onClick={() => props.onSlashCommand(m.cmd)}>
              <span style={{ fontFamily: "var(--font-mono)", color: "var(--accent-text)" }}>{m.cmd}</span>
              <span style={{ fontSize: 11, color: "var(--text-tertiary)", textAlign: "right" }}>{m.desc}</span>
            </button>
          ))}
        </Popover>
      )}

      {attachments.length > 0 && (
        <div>
          {attachments.map((path) => (
            <span key={path} className="composer-chip">
              <Paperclip size={11} aria-hidden />
              <span className="composer-chip-path">{path}</span>
              <button type="button" className="icon-btn" aria-label={`Remove ${path}`} onClick={() => props.onRemoveAttachment(path)}>
                <X size={11} aria-hidden />
              </button>
            </span>
          ))}
        </div>
      )}

      <div className={specMode ? "composer-box spec-active" : "composer-box"}>
        <div className="composer-top-row">
          <textarea
            ref={textarea}
            className="composer-textarea"
            rows={1}
            value={value}
            placeholder={specMode ? specModePlaceholder : (props.placeholder ?? defaultComposerPlaceholder)}
            onChange={(e) => onInput(e.target.value)}
            onKeyDown={onKeyDown}
            aria-label="Prompt"
            data-focus-home=""
          />
          {isStreaming ? (
            <button
              type="button"
              className="composer-submit-btn stopping"
              title="Stop Agent (Esc)"
              aria-label="Stop Agent"
              onClick={props.onStopStreaming}
            >
              <Square size={11} fill="currentColor" aria-hidden />
            </button>
          ) : (
            <button
              type="button"
              className="composer-submit-btn"
              title="Send message (Enter)"
              aria-label="Send message"
              disabled={blank}
              onClick={submit}
            >
              <ArrowUp size={14} aria-hidden />
            </button>
          )}
        </div>

        <div className="composer-bottom-bar">
          <div className="composer-pills-left">
            <PopoverAnchor>
              <button
                type="button"
                className={popover === "attach" ? "composer-square-btn active" : "composer-square-btn"}
                title="Attach workspace file path to prompt"
                aria-label="Attach file"
                onClick={() => toggle("attach")}
              >
                <Plus size={12} aria-hidden />
              </button>
              {popover === "attach" && (
                <Popover width={260} title="Attach Workspace File" label="Attach Workspace File" onClose={close}>
                  <form onSubmit={submitAttach} style={{ display: "flex", gap: 6, padding: "4px 4px 6px" }}>
                    <input
                      ref={attachField}
                      className="frim-input"
                      style={{ flex: 1, minWidth: 0 }}
                      placeholder="src/App.tsx or README.md"
                      value={attachText}
                      onChange={(e) => setAttachText(e.target.value)}
                    />
                    <button type="submit" className="btn-primary">
                      Add
                    </button>
                  </form>
                  {quickPicks.map((name) => (
                    <button
                      key={name}
                      type="button"
                      className="popover-item"
                      onClick={() => {
                        props.onAddAttachment(name);
                        close();
                      }}
                    >
                      <span style={{ fontFamily: "var(--font-mono)" }}>{name}</span>
                    </button>
                  ))}
                </Popover>
              )}
            </PopoverAnchor>

            <PopoverAnchor>
              <button
                type="button"
                className={pill("model")}
                title="Model & Reasoning Level (Tab cycles reasoning)"
                onClick={() => toggle("model")}
              >
                <SparkIcon />
                {shownModel?.shortName ?? ""}
                <LevelMeter filled={levelBars(reasoning)} />
              </button>
              {popover === "model" && (
                <Popover width={256} title="Model" label="Model" onClose={close} onMouseLeave={close}>
                  <div style={{ maxHeight: 260, overflowY: "auto" }}>
                    {models.map((m) => (
                      <button
                        key={m.id}
                        type="button"
                        className={m.id === shownModel?.id ? "popover-item selected" : "popover-item"}
                        onClick={() => props.onSelectModel(m.id)}
                      >
                        <span style={itemMain}>
                          <span>{m.name}</span>
                          <span className="popover-item-sub">
                            {m.provider} · {m.contextWindow}
                          </span>
                        </span>
                        <CheckMark on={m.id === shownModel?.id} />
                      </button>
                    ))}
                  </div>
                  <div className="popover-divider" />
                  <div className="popover-section-label">Reasoning Effort (Tab)</div>
                  <div style={{ display: "flex", gap: 4, padding: "2px 4px 4px" }}>
                    {reasoningLevels.map((level) => (
                      <button
                        key={level}
                        type="button"
                        className={level === reasoning ? "composer-pill active" : "composer-pill"}
                        style={{ flex: 1, justifyContent: "center", padding: 0 }}
                        aria-pressed={level === reasoning}
                        onClick={() => props.onSelectReasoning(level)}
                      >
                        {capitalised(level)}
                      </button>
                    ))}
                  </div>
                </Popover>
              )}
            </PopoverAnchor>

            <PopoverAnchor>
              <button type="button" className={pill("autonomy")} title="Autonomy Level (Ctrl+L)" onClick={() => toggle("autonomy")}>
                {autonomy === "manual" ? "Manual" : "Auto"}
                <LevelMeter filled={levelBars(autonomy)} />
              </button>
              {popover === "autonomy" && (
                <Popover width={240} title="Autonomy Level (Ctrl+L)" label="Autonomy Level" onClose={close} onMouseLeave={close}>
                  {autonomyRows
                    .filter((row) => autonomyLevels.includes(row.level))
                    .map((row) => (
                      <button
                        key={row.level}
                        type="button"
                        className={row.level === autonomy ? "popover-item selected" : "popover-item"}
                        onClick={() => {
                          props.onSelectAutonomy(row.level);
                          close();
                        }}
                      >
                        <span style={itemMain}>
                          <span>{row.title}</span>
                          <span className="popover-item-sub">{row.description}</span>
                        </span>
                        <CheckMark on={row.level === autonomy} />
                      </button>
                    ))}
                </Popover>
              )}
            </PopoverAnchor>

            <button
              type="button"
              className={specMode ? "composer-pill active" : "composer-pill"}
              title="Toggle Spec Mode (Shift+Tab)"
              aria-pressed={specMode}
              onClick={props.onToggleSpecMode}
            >
              Spec Mode
            </button>

            <PopoverAnchor>
              <button type="button" className={pill("mcp")} title="Connected MCP Servers" onClick={() => toggle("mcp")}>
                <span
                  style={{ ...dot, width: 5, height: 5, background: enabledServers > 0 ? "var(--accent-fill)" : "var(--text-disabled)" }}
                />
                MCP ({enabledServers})
              </button>
              {popover === "mcp" && (
                <Popover width={250} title="MCP Servers" label="MCP Servers" onClose={close} onMouseLeave={close}>
                  {mcpServers.map((server) => (
                    <button key={server.id} type="button" className="popover-item" onClick={() => props.onToggleMcpServer(server.id)}>
                      <span style={{ display: "flex", alignItems: "center", gap: 7, minWidth: 0 }}>
                        <span
                          style={{ ...dot, width: 6, height: 6, background: server.enabled ? "var(--success-fill)" : "var(--text-disabled)" }}
                        />
                        <span style={{ fontFamily: "var(--font-mono)" }}>{server.name}</span>
                        <span className="popover-item-sub">{server.toolsCount} tools</span>
                      </span>
                      <span className="popover-item-sub">{server.enabled ? "On" : "Off"}</span>
                    </button>
                  ))}
                  <div className="popover-divider" />
                  <button
                    type="button"
                    className="popover-item"
                    onClick={() => {
                      close();
                      props.onOpenSettingsMcp();
                    }}
                  >
                    Configure MCP &amp; Connectors...
                  </button>
                </Popover>
              )}
            </PopoverAnchor>

            <PopoverAnchor>
              <button
                type="button"
                className={pill("ssh", remoteHostId !== undefined && remoteHostId !== "")}
                title="Choose where the agent executes (local or SSH host)"
                onClick={() => toggle("ssh")}
              >
                <Server size={11} aria-hidden />
                {hostCount > 0 ? `SSH (${hostCount})` : "SSH"}
              </button>
              {popover === "ssh" && (
                <Popover width={250} title="Execute On" label="Execute On" onClose={close} onMouseLeave={close}>
                  <button
                    type="button"
                    className={!remoteHostId ? "popover-item selected" : "popover-item"}
                    onClick={() => {
                      props.onSelectRemoteHost?.(undefined);
                      close();
                    }}
                  >
                    <span style={{ display: "flex", alignItems: "center", gap: 7 }}>
                      <Monitor size={12} aria-hidden />
                      Local Machine
                    </span>
                    <CheckMark on={!remoteHostId} />
                  </button>
                  {sshHosts.length === 0 ? (
                    <div className="popover-item-sub" style={{ padding: "6px 8px" }}>
                      No SSH hosts yet — add one in Frim Computers.
                    </div>
                  ) : (
                    sshHosts.map((host) => (
                      <button
                        key={host.id}
                        type="button"
                        className={host.id === remoteHostId ? "popover-item selected" : "popover-item"}
                        onClick={() => {
                          props.onSelectRemoteHost?.(host.id);
                          close();
                        }}
                      >
                        <span style={{ display: "flex", alignItems: "center", gap: 7, minWidth: 0 }}>
                          <Server size={12} aria-hidden style={{ flexShrink: 0 }} />
                          <span style={itemMain}>
                            <span style={{ fontFamily: "var(--font-mono)" }}>{host.name}</span>
                            <span className="popover-item-sub">
                              {host.user}@{host.host}
                              {host.remotePath ? ` · ${host.remotePath}` : ""}
                            </span>
                          </span>
                        </span>
                        <CheckMark on={host.id === remoteHostId} />
                      </button>
                    ))
                  )}
                  <div className="popover-divider" />
                  <button
                    type="button"
                    className="popover-item"
                    onClick={() => {
                      close();
                      props.onOpenComputers?.();
                    }}
                  >
                    Manage SSH Hosts &amp; Computers...
                  </button>
                </Popover>
              )}
            </PopoverAnchor>
          </div>
          <button
            type="button"
            className="composer-square-btn"
            title="Keyboard Shortcuts & Help"
            aria-label="Keyboard shortcuts"
            onClick={props.onOpenShortcuts}
          >
            ?
          </button>
        </div>
      </div>
    </div>
  );
}
