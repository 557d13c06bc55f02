// The composer: the prompt box with its send and stop button, the attached paths, and the bar
// of pills below, each with its pop-over (popovers/). Which pop-over is open is its own.
import { ArrowUp, Paperclip, Square, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { AutonomyLevel, McpServer, ModelEntry, ReasoningLevel, SshHost } from "../model/types";
import { afterHomeShown, focusAfterHome, usePopoverSwitch } from "../ui";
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
  /**
   * The caller's text. The draft itself lives in the box: typing changes the box alone, and the
   * caller hears of it through `onChange` when it counts (just before a send or a slash command,
   * when the session changes and when the composer goes away). A change of `value` from the
   * caller (a command that empties the box or fills it in) replaces the draft.
   */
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
  /** Called with the draft, just after `onChange` has handed it over. */
  onSubmit: (text: string) => void;
  onStopStreaming: () => void;
  onSelectModel: (modelId: string) => void;
  onSelectReasoning: (level: ReasoningLevel) => void;
  onCycleReasoning: () => void;
  onSelectAutonomy: (level: AutonomyLevel) => void;
  /** `by` is "key" for Shift+Tab in the box, which changes what the box shows no sign of. */
  onToggleSpecMode: (by: "key" | "pill") => void;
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

const minTextareaHeight = 24;
const maxTextareaHeight = 140;

/**
 * Puts `text` in the hidden copy, a blank after it so that a last line break has its line. The
 * copy's one text node changes in place: a node put in anew at each key costs the engine more.
 */
function copyText(copy: HTMLElement | null, text: string) {
  if (!copy) return;
  const node = copy.firstChild;
  if (node instanceof Text) node.data = `${text} `;
  else copy.textContent = `${text} `;
}

/** The text while it can still be a slash command (one word starting with "/"), else "". */
const slashWord = (text: string) => (text.startsWith("/") && !/\s/.test(text) ? text : "");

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
  const mirror = useRef<HTMLDivElement>(null);
  // The caller's text as the box last took it in or handed it over: a `value` other than this
  // is the caller's own change, which the box takes.
  const handed = useRef(value);
  // Renders once after a hand-over, so that a text the action then set is taken even when the
  // caller's value ends where it was (a send empties a text that was empty before the draft).
  const [handOvers, setHandOvers] = useState(0);
  // What the rest of the composer draws of the draft; a key that changes neither renders nothing.
  const [blank, setBlank] = useState(value.trim() === "");
  const [slashText, setSlashText] = useState(slashWord(value));
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });

  const matches = slashMatches(slashText);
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

  // The box grows with its text through a hidden copy of it (components.css): the copy's
  // height comes from an observer after the frame's layout, so a key reads no size and lays
  // nothing out before its frame, and the box's height is set only when the copy's changes.
  const draw = useCallback((text: string) => {
    copyText(mirror.current, text);
    setBlank(text.trim() === "");
    setSlashText(slashWord(text));
  }, []);

  const draft = useCallback(() => textarea.current?.value ?? handed.current, []);

  /** Gives the caller the draft before it acts on it; returns the draft. */
  const handOver = useCallback(() => {
    const text = draft();
    handed.current = text;
    latest.current.onChange(text);
    setHandOvers((n) => n + 1);
    return text;
  }, [draft]);

  useLayoutEffect(() => {
    if (value === handed.current) return;
    handed.current = value;
    if (textarea.current && textarea.current.value !== value) textarea.current.value = value;
    draw(value);
  }, [value, handOvers, draw]);

  useEffect(() => {
    const copy = mirror.current;
    if (!copy || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      const size = entry.borderBoxSize?.[0]?.blockSize ?? entry.target.getBoundingClientRect().height;
      const height = `${Math.min(maxTextareaHeight, Math.max(minTextareaHeight, Math.ceil(size)))}px`;
      const box = textarea.current;
      if (box && box.style.height !== height) box.style.height = height;
    });
    observer.observe(copy);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    copyText(mirror.current, draft());
    const box = textarea.current;
    // the caller keeps what was typed when the composer goes away (the new-session view
    // opened in its place), so the box shows it again when it comes back
    return () => {
      const text = box?.value;
      if (text !== undefined && text !== handed.current) latest.current.onChange(text);
    };
  }, [draft]);

  useEffect(() => {
    // another session opened in this composer: its caller has the draft from here on
    if (draft() !== handed.current) handOver();
    textarea.current?.focus();
  }, [focusKey, draft, handOver]);

  const slashCommand = (command: string) => {
    handOver();
    props.onSlashCommand(command);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // An input method uses Enter and Tab to confirm what it is composing; they are not ours then.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    const text = draft();
    const blank = text.trim() === "";
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      const slash = slashMatches(text);
      if (slash.length > 0) {
        slashCommand(slash[0].cmd);
        return;
      }
      if (!isStreaming && !blank) props.onSubmit(handOver());
      return;
    }
    if (event.key !== "Tab") return;
    // While a tool waits, Tab is the way to its buttons, whatever the box holds (it was just
    // emptied by the send): they come next, wherever the card stands, and focus only goes there
    // on this Tab, so a line typed as the card appears never lands on them. Shift+Tab moves
    // focus back as anywhere else; the reasoning and Spec Mode keys wait for the answer.
    if (afterHomeShown()) {
      if (!event.shiftKey && focusAfterHome()) event.preventDefault();
      return;
    }
    if (event.shiftKey) {
      event.preventDefault();
      props.onToggleSpecMode("key");
      return;
    }
    if (blank) {
      event.preventDefault();
      props.onCycleReasoning();
    }
  };

  // A send from the button leaves the keyboard in the box for the next line, not on a button
  // that the send disables.
  const submit = () => {
    props.onSubmit(handOver());
    textarea.current?.focus();
  };

  return (
    <div className="composer-container">
      {matches.length > 0 && <SlashMenu matches={matches} onSlashCommand={slashCommand} />}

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
          <div className="composer-grow">
            <textarea
              ref={textarea}
              className="composer-textarea"
              rows={1}
              defaultValue={value}
              placeholder={specMode ? specModePlaceholder : (props.placeholder ?? defaultComposerPlaceholder)}
              onChange={(e) => draw(e.target.value)}
              onKeyDown={onKeyDown}
              aria-label="Prompt"
              data-focus-home=""
            />
            <div className="composer-measure" aria-hidden>
              <div ref={mirror} className="composer-mirror" />
            </div>
          </div>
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
              onClick={() => props.onToggleSpecMode("pill")}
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
