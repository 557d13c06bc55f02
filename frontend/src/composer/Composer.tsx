// The composer: the prompt box with its send and stop button, the attached paths, and the bar
// of pills below, each with its pop-over (popovers/). Which pop-over is open is its own.
import { ArrowUp, Paperclip, Square, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import type { AutonomyLevel, McpServer, ModelEntry, ReasoningLevel, SshHost } from "../model/types";
import { focusAfterHome, usePopoverSwitch } from "../ui";
import { AttachPopover } from "./popovers/AttachPopover";
import { AutonomyPopover } from "./popovers/AutonomyPopover";
import { HostPopover } from "./popovers/HostPopover";
import { McpPopover } from "./popovers/McpPopover";
import { ModelPopover } from "./popovers/ModelPopover";
import { pillClass } from "./popovers/parts";
import { SlashMenu } from "./popovers/SlashMenu";
import { slashMatches } from "./slash";

export { autonomyRows } from "./popovers/AutonomyPopover";

export interface ComposerProps {
  value: string;
  placeholder?: string;
  isStreaming: boolean;
  models: readonly ModelEntry[];
  selectedModelId: string;
  /** The model name the settings send in place of any picked model ("" when none). */
  modelOverride?: string;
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

type Pill = "attach" | "model" | "autonomy" | "mcp" | "ssh";

export const defaultComposerPlaceholder = "Type your message...";
export const specModePlaceholder = "Spec Mode: describe the plan before Frim Agent edits files...";
const maxTextareaHeight = 140;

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
  const pop = usePopoverSwitch<Pill>();
  const textarea = useRef<HTMLTextAreaElement>(null);

  const matches = slashMatches(value);
  // the button names the model a turn sends: an override in force, else the picked model when
  // it is listed, else the first listed one (which is what a turn then uses)
  const pickedModel = models.find((m) => m.id === selectedModelId) ?? models[0];
  const override = props.modelOverride?.trim() ?? "";
  const shownModel = override
    ? {
        id: pickedModel?.id ?? "",
        name: override,
        shortName: override,
        provider: pickedModel?.provider ?? "",
        contextWindow: "—",
      }
    : pickedModel;
  const blank = value.trim() === "";

  useLayoutEffect(() => {
    if (value === "" && textarea.current) textarea.current.style.height = "auto";
  }, [value]);

  useEffect(() => {
    textarea.current?.focus();
  }, [focusKey]);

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

  return (
    <div className="composer-container">
      {matches.length > 0 && <SlashMenu matches={matches} onSlashCommand={props.onSlashCommand} />}

      {attachments.length > 0 && (
        <div>
          {attachments.map((path) => (
            <span key={path} className="composer-chip">
              <Paperclip size={11} aria-hidden />
              <span className="composer-chip-path">{path}</span>
              <button
                type="button"
                className="icon-btn"
                aria-label={`Remove ${path}`}
                onClick={() => props.onRemoveAttachment(path)}
              >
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
            <AttachPopover pop={pop("attach")} onAddAttachment={props.onAddAttachment} />
            <ModelPopover
              pop={pop("model")}
              models={models}
              shownModel={shownModel}
              reasoning={reasoning}
              onSelectModel={props.onSelectModel}
              onSelectReasoning={props.onSelectReasoning}
            />
            <AutonomyPopover pop={pop("autonomy")} autonomy={autonomy} onSelectAutonomy={props.onSelectAutonomy} />
            <button
              type="button"
              className={pillClass(specMode)}
              title="Toggle Spec Mode (Shift+Tab)"
              aria-pressed={specMode}
              onClick={props.onToggleSpecMode}
            >
              Spec Mode
            </button>
            <McpPopover
              pop={pop("mcp")}
              mcpServers={mcpServers}
              onToggleMcpServer={props.onToggleMcpServer}
              onOpenSettingsMcp={props.onOpenSettingsMcp}
            />
            <HostPopover
              pop={pop("ssh")}
              sshHosts={sshHosts}
              hostCount={sshHostCount ?? sshHosts.length}
              remoteHostId={remoteHostId}
              onSelectRemoteHost={props.onSelectRemoteHost}
              onOpenComputers={props.onOpenComputers}
            />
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
