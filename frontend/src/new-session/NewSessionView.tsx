import { Cloud, Folder, FolderPlus, GitBranch, Home, Monitor, Server, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { Composer } from "../composer";
import { buildPrompt } from "../commands/prompt";
import type {
  AutonomyLevel,
  McpServer,
  ModelEntry,
  ReasoningLevel,
  Settings,
  SshHost,
  Workspace,
} from "../model/types";
import { focusHome } from "../ui/focus";
import { AppLogo } from "../ui/icons";
import { starterPrompts, workspaceNameFromPath } from "../session/sessionFactory";

export const newSessionPlaceholder = "What would you like to work on?";

export interface NewSessionViewProps {
  workspaces: readonly Workspace[];
  models: readonly ModelEntry[];
  /** The model name every request carries whatever is picked, when one is set. */
  modelOverride?: string;
  settings: Pick<
    Settings,
    "defaultModelId" | "defaultReasoning" | "defaultAutonomy" | "defaultSpecMode" | "isolateWorktrees"
  >;
  mcpServers: readonly McpServer[];
  sshHosts: readonly SshHost[];
  onCreateSession: (prompt: string, workspaceId: string, worktree: boolean, hostId: string | undefined) => void;
  /** Adds the folder; the new workspace's id when there is one, which the view then picks. */
  onAddWorkspace: (name: string, path: string) => string | void;
  onRemoveWorkspace: (id: string) => void;
  onSelectModel: (id: string) => void;
  onSelectReasoning: (level: ReasoningLevel) => void;
  onCycleReasoning: () => void;
  onSelectAutonomy: (level: AutonomyLevel) => void;
  onToggleSpecMode: (by: "key" | "pill") => void;
  onToggleMcpServer: (id: string) => void;
  onOpenShortcuts: () => void;
  onOpenSettingsMcp: () => void;
  onOpenComputers: () => void;
}

const heading = {
  margin: "6px 0 0",
  fontSize: 20,
  fontWeight: 600,
  letterSpacing: "-0.01em",
  color: "var(--text-primary)",
} as const;

const column = {
  display: "flex",
  flexDirection: "column",
  gap: 16,
  maxWidth: 680,
  margin: "0 auto",
  padding: "56px 20px 32px",
} as const;
const row = { display: "flex", flexWrap: "wrap", alignItems: "center", gap: 6 } as const;
// a secondary button grown into a card
const starterCard = {
  height: "auto",
  flexDirection: "column",
  alignItems: "flex-start",
  justifyContent: "flex-start",
  gap: 6,
  padding: 12,
  borderRadius: "var(--radius-surface)",
  textAlign: "left",
  whiteSpace: "normal",
  fontWeight: 400,
} as const;

const pillClass = (selected: boolean) => (selected ? "composer-pill active" : "composer-pill");

/** The view is mounted anew each time it is shown, so its choices start afresh every time. */
export function NewSessionView(props: NewSessionViewProps) {
  const { workspaces, sshHosts, settings } = props;
  const [prompt, setPrompt] = useState("");
  const [workspaceId, setWorkspaceId] = useState("");
  const [worktree, setWorktree] = useState(settings.isolateWorktrees);
  const [attachments, setAttachments] = useState<string[]>([]);
  const [hostId, setHostId] = useState<string | undefined>(undefined);
  const [adding, setAdding] = useState(false);
  const [folderText, setFolderText] = useState("");

  const start = (text: string) => props.onCreateSession(text, workspaceId, worktree, hostId);

  const submit = (text: string) => {
    if (text.trim() === "") return;
    // Paths the user attached here belong to the first prompt, as they would in a session.
    start(buildPrompt(text, attachments));
    setPrompt("");
    setAttachments([]);
  };

  // The form's field goes with the form: the keyboard then goes to the prompt box after an
  // added folder (the prompt is what comes next), and back to "Add folder" after a cancel.
  const addButton = useRef<HTMLButtonElement>(null);
  const focusAfterForm = useRef<"prompt" | "opener" | null>(null);
  useEffect(() => {
    if (adding || !focusAfterForm.current) return;
    const where = focusAfterForm.current;
    focusAfterForm.current = null;
    if (where === "prompt" && focusHome()) return;
    addButton.current?.focus();
  }, [adding]);

  const closeForm = (then: "prompt" | "opener" = "opener") => {
    focusAfterForm.current = then;
    setAdding(false);
    setFolderText("");
  };

  const addFolder = (event: FormEvent) => {
    event.preventDefault();
    const path = folderText.trim();
    if (path === "") return;
    // The folder just added is the one the next prompt is for.
    const id = props.onAddWorkspace(workspaceNameFromPath(path), path);
    if (typeof id === "string") setWorkspaceId(id);
    closeForm("prompt");
  };

  const folderKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Escape") return;
    // The field's own Esc: it must not also reach the window-wide Esc (which stops a turn).
    event.preventDefault();
    event.stopPropagation();
    closeForm();
  };

  const removeWorkspace = (ws: Workspace) => {
    if (workspaceId === ws.id) setWorkspaceId("");
    props.onRemoveWorkspace(ws.id);
  };

  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
      <div style={column}>
        <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 8, textAlign: "center" }}>
          <AppLogo size={32} color="var(--text-primary)" />
          <h1 className="new-session-heading" style={heading}>
            What would you like to work on?
          </h1>
          <p style={{ margin: 0, fontSize: 12.5, color: "var(--text-tertiary)" }}>
            Start a Frim Agent session on a local folder or connected node.
          </p>
        </div>

        <div style={{ display: "flex", alignItems: "flex-start", gap: 6 }} role="group" aria-label="Workspace">
          {/* The workspace pills wrap among themselves; the worktree pill keeps the first row's right end. */}
          <div style={{ ...row, flex: 1, minWidth: 0 }}>
            <button
              type="button"
              className={pillClass(workspaceId === "")}
              title="Run in home directory (no project folder)"
              aria-pressed={workspaceId === ""}
              onClick={() => setWorkspaceId("")}
            >
              <Home size={11} aria-hidden />
              Home
            </button>
            {workspaces.map((ws) => (
              <span key={ws.id} className={pillClass(workspaceId === ws.id)} style={{ paddingRight: 3 }}>
                <button
                  type="button"
                  title={ws.path}
                  aria-pressed={workspaceId === ws.id}
                  style={{ display: "inline-flex", alignItems: "center", gap: 5 }}
                  onClick={() => setWorkspaceId(ws.id)}
                >
                  {ws.kind === "cloud" ? <Cloud size={11} aria-hidden /> : <Folder size={11} aria-hidden />}
                  {ws.name}
                </button>
                <button
                  type="button"
                  className="icon-btn"
                  style={{ width: 16, height: 16, marginLeft: 2 }}
                  title="Remove workspace"
                  aria-label={`Remove ${ws.name}`}
                  onClick={() => removeWorkspace(ws)}
                >
                  <X size={10} aria-hidden />
                </button>
              </span>
            ))}
            {adding ? (
              <form style={{ ...row, flexWrap: "nowrap" }} onSubmit={addFolder}>
                <input
                  className="frim-input"
                  style={{ width: 240, height: 23, fontFamily: "var(--font-mono)", fontSize: 11 }}
                  placeholder="/path/to/project"
                  autoFocus
                  value={folderText}
                  onChange={(e) => setFolderText(e.target.value)}
                  onKeyDown={folderKeys}
                />
                <button type="submit" className="btn-primary" style={{ height: 23 }}>
                  Add
                </button>
                <button type="button" className="icon-btn" aria-label="Cancel" onClick={() => closeForm()}>
                  <X size={12} aria-hidden />
                </button>
              </form>
            ) : (
              <button
                ref={addButton}
                type="button"
                className="composer-pill"
                title="Add a local workspace folder"
                onClick={() => setAdding(true)}
              >
                <FolderPlus size={11} aria-hidden />
                Add folder
              </button>
            )}
          </div>
          <button
            type="button"
            className={pillClass(worktree)}
            style={{ flexShrink: 0 }}
            title="Isolate changes in a dedicated Git worktree"
            aria-pressed={worktree}
            onClick={() => setWorktree((on) => !on)}
          >
            <GitBranch size={11} aria-hidden />
            {`Worktree ${worktree ? "On" : "Off"}`}
          </button>
        </div>

        {sshHosts.length > 0 && (
          <div style={row} role="group" aria-label="Run on">
            <span style={{ marginRight: 4, fontSize: 11.5, color: "var(--text-tertiary)" }}>Run on</span>
            <button
              type="button"
              className={pillClass(hostId === undefined)}
              title="Execute agent tools on this machine"
              aria-pressed={hostId === undefined}
              onClick={() => setHostId(undefined)}
            >
              <Monitor size={11} aria-hidden />
              Local Machine
            </button>
            {sshHosts.map((host) => (
              <button
                key={host.id}
                type="button"
                className={pillClass(hostId === host.id)}
                title={`${host.user}@${host.host}:${host.port || 22}${host.remotePath ? ` · ${host.remotePath}` : ""}`}
                aria-pressed={hostId === host.id}
                onClick={() => setHostId(host.id)}
              >
                <Server size={11} aria-hidden />
                {`${host.name} · ${host.user}@${host.host}`}
              </button>
            ))}
          </div>
        )}

        <div className="new-session-composer" style={{ margin: "0 -16px -14px" }}>
          <Composer
            value={prompt}
            placeholder={newSessionPlaceholder}
            isStreaming={false}
            models={props.models}
            selectedModelId={settings.defaultModelId}
            modelOverride={props.modelOverride}
            reasoning={settings.defaultReasoning}
            autonomy={settings.defaultAutonomy}
            specMode={settings.defaultSpecMode}
            mcpServers={props.mcpServers}
            sshHosts={sshHosts}
            remoteHostId={hostId}
            attachments={attachments}
            onChange={setPrompt}
            onSubmit={submit}
            onStopStreaming={() => {}}
            onSelectModel={props.onSelectModel}
            onSelectReasoning={props.onSelectReasoning}
            onCycleReasoning={props.onCycleReasoning}
            onSelectAutonomy={props.onSelectAutonomy}
            onToggleSpecMode={props.onToggleSpecMode}
            onToggleMcpServer={props.onToggleMcpServer}
            onAddAttachment={(path) => setAttachments((list) => (list.includes(path) ? list : [...list, path]))}
            onRemoveAttachment={(path) => setAttachments((list) => list.filter((p) => p !== path))}
            onOpenShortcuts={props.onOpenShortcuts}
            onOpenSettingsMcp={props.onOpenSettingsMcp}
            onOpenComputers={props.onOpenComputers}
            onSelectRemoteHost={setHostId}
            onSlashCommand={(command) => setPrompt(command + " ")}
          />
        </div>

        <div style={{ display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: 10 }}>
          {starterPrompts.map((starter) => (
            <button
              key={starter.title}
              type="button"
              className="btn-secondary"
              style={starterCard}
              onClick={() => start(starter.prompt)}
            >
              <span style={{ fontSize: 12.5, fontWeight: 600, color: "var(--text-primary)" }}>{starter.title}</span>
              <span style={{ fontSize: 11.5, lineHeight: 1.45, color: "var(--text-tertiary)" }}>{starter.prompt}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
