// Pure rules of the session store: what is loaded at start, how stored sessions are made
// consistent, what the views derive from the state, and the small sums of a turn.
import { providerDisplayName, providerModelGroups } from "../model/defaults";
import { seedModels } from "../model/seeds";
import type {
  AvailableModel,
  Computer,
  FileTab,
  Message,
  ModelEntry,
  Session,
  Settings,
  SshCredentials,
  SshHost,
  Workspace,
} from "../model/types";
import type { SshTarget, SystemRuntimeInfo } from "../native/records";
import type { ProviderFailure } from "../agent/loop/types";
import { wireModelName } from "../agent/providers/config";

/** What the page assumes about the machine until the native side has answered. */
export const placeholderSystemInfo: Readonly<SystemRuntimeInfo> = Object.freeze({
  platform: "windows",
  arch: "x86_64",
  appVersion: "1.15.0",
  hostName: "localhost",
  homeDir: ".",
  currentDir: ".",
  webviewEngine: "WebView2",
  shellName: "PowerShell",
  supportsMica: true,
});

/** Seed workspace paths that stand for "wherever the program runs". */
export const startDirPrefixes: readonly string[] = Object.freeze(["/workspace/", "C:\\Users\\dev\\"]);

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// ---- sessions from storage ----

function closeMessage(message: Message): Message {
  const steps = Array.isArray(message.steps) ? message.steps : undefined;
  const running = steps?.some((s) => isRecord(s) && s.status === "running") ?? false;
  if (!message.isStreaming && !running) return message;
  return {
    ...message,
    isStreaming: false,
    ...(steps
      ? { steps: steps.map((s) => (isRecord(s) && s.status === "running" ? { ...s, status: "done" as const } : s)) }
      : {}),
  };
}

/**
 * An answer is stored twice, as the message's content and as a note of its step; parsed, the
 * two are two strings of the same text. The note takes the content's string, so a loaded
 * history is held once.
 */
function shareAnswerNotes(message: Message): Message {
  const content = message.content;
  if (typeof content !== "string" || content.length < 256 || !Array.isArray(message.steps)) return message;
  const trimmed = content.trim();
  for (const step of message.steps) {
    if (!isRecord(step) || !Array.isArray(step.notes)) continue;
    for (let i = 0; i < step.notes.length; i++) {
      const note = step.notes[i];
      // the loaded objects are this function's own: nothing else holds them yet
      if (note === content) step.notes[i] = content;
      else if (note === trimmed) step.notes[i] = trimmed;
    }
  }
  return message;
}

/** A stored entry the window can show: an object with an id and, if any, a list of messages. */
export function isShowableSession(entry: unknown): entry is Session {
  if (!isRecord(entry) || typeof entry.id !== "string") return false;
  return entry.messages === undefined || Array.isArray(entry.messages);
}

/**
 * A showable session whose lists the views could not walk (a message or step that is not an
 * object, no list of files or comments) as the views can show it; the same object when there
 * is nothing to mend.
 */
function mendedForViews(session: Session): Session {
  const list = <T>(value: T[] | undefined): T[] => (Array.isArray(value) ? value : []);
  let mended = false;
  const messages: Message[] = [];
  for (const m of list(session.messages) as unknown[]) {
    if (!isRecord(m)) {
      mended = true;
      continue;
    }
    const message = m as unknown as Message;
    if (message.steps !== undefined && (!Array.isArray(message.steps) || !message.steps.every(isRecord))) {
      mended = true;
      messages.push({ ...message, steps: list(message.steps).filter(isRecord) });
    } else messages.push(message);
  }
  const files = list(session.files);
  const diffComments = list(session.diffComments);
  const designComments = list(session.designComments);
  if (
    !mended &&
    messages.length === session.messages?.length &&
    files === session.files &&
    diffComments === session.diffComments &&
    designComments === session.designComments
  )
    return session;
  return { ...session, messages, files, diffComments, designComments };
}

export interface StoredSessionsRead {
  sessions: Session[];
  /** The list reads differently once loaded, in a way worth writing back. */
  changed: boolean;
  /** Entries that cannot be shown, as they were in the file: every save writes them back. */
  unreadable: unknown[];
  /** Sessions shown mended, by the object shown: as long as it is unchanged, the file's entry is saved instead. */
  asStored: Map<Session, unknown>;
}

/**
 * Stored sessions as the page can show them: nothing can still be running after a restart.
 * Entries that cannot be shown are left out of the list and kept as they are; sessions the
 * views could not walk are shown mended and kept as they are until they change. `changed` says
 * whether the list reads differently once loaded (a turn the last run left running): only then
 * is it worth writing back, as a long history written back unchanged at every start costs its
 * whole write for nothing.
 */
export function readStoredSessions(list: readonly unknown[]): StoredSessionsRead {
  let changed = false;
  const sessions: Session[] = [];
  const unreadable: unknown[] = [];
  const asStored = new Map<Session, unknown>();
  const taken = new Set(list.filter(isShowableSession).map((s) => s.id));
  const shownIds = new Set<string>();
  for (const raw of list) {
    if (!isShowableSession(raw)) {
      unreadable.push(raw);
      continue;
    }
    const mended = mendedForViews(raw);
    if (raw.status === "running") changed = true;
    const messages = mended.messages.map((m) => {
      const closed = closeMessage(m);
      if (closed !== m) changed = true;
      return shareAnswerNotes(closed);
    });
    const shown: Session = { ...mended, status: raw.status === "running" ? "needs_review" : raw.status, messages };
    // Every row must open, take prompts for and delete only its own session: a later entry
    // with an id already shown (a hand-edited or merged file) gets one of its own, and keeps it.
    if (shownIds.has(raw.id)) {
      shown.id = unusedId(raw.id, taken);
      taken.add(shown.id);
      changed = true;
      if (mended !== raw) asStored.set(shown, { ...raw, id: shown.id });
    } else if (mended !== raw) asStored.set(shown, raw);
    shownIds.add(shown.id);
    sessions.push(shown);
  }
  return { sessions, changed, unreadable, asStored };
}

/** The same for the same file in every window, so windows that load it agree on the new ids. */
function unusedId(id: string, taken: ReadonlySet<string>): string {
  for (let n = 2; ; n++) if (!taken.has(`${id}-${n}`)) return `${id}-${n}`;
}

/**
 * The loaded list, with sessions made in this run before it arrived kept in front (a turn may
 * be running in one); only the seed is dropped.
 */
export function mergeLoadedSessions(
  current: readonly Session[],
  loaded: readonly Session[],
  seedIds: readonly string[],
): Session[] {
  const loadedIds = new Set(loaded.map((s) => s.id));
  const early = current.filter((s) => !seedIds.includes(s.id) && !loadedIds.has(s.id));
  return [...early, ...loaded];
}

/**
 * The list a window saves when other windows save to the same file: its own sessions, and
 * before them the stored sessions it never had, which another window made since. A session
 * it had and no longer has was deleted here and stays out.
 */
export function mergeSessionsForSave(
  own: readonly Session[],
  stored: readonly unknown[],
  known: ReadonlySet<string>,
): Session[] {
  return [...othersSessions(own, stored, known), ...own];
}

/** The stored sessions that are another window's: never in this window's list. */
export function othersSessions(
  own: readonly Session[],
  stored: readonly unknown[],
  known: ReadonlySet<string>,
): Session[] {
  const ownIds = new Set(own.map((s) => s.id));
  return stored.filter((s): s is Session => isShowableSession(s) && !ownIds.has(s.id) && !known.has(s.id));
}

/** Stops the streaming parts of a session: used by Stop and when a turn is closed early. */
export function stopSessionStreaming(session: Session): Session {
  return { ...session, status: "needs_review", messages: session.messages.map(closeMessage) };
}

// ---- start-up rewrites ----

export function startDirOf(info: SystemRuntimeInfo): string {
  return info.currentDir || info.homeDir || ".";
}

/** Keeps the same array when nothing changes, so nothing is written for nothing. */
export function rewriteWorkspacesForStart(workspaces: Workspace[], info: SystemRuntimeInfo): Workspace[] {
  const start = startDirOf(info);
  let changed = false;
  const next = workspaces.map((w) => {
    if (typeof w?.path !== "string" || !startDirPrefixes.some((p) => w.path.startsWith(p)) || w.path === start)
      return w;
    changed = true;
    return { ...w, path: start };
  });
  return changed ? next : workspaces;
}

export function rewriteComputersForStart(computers: Computer[], info: SystemRuntimeInfo): Computer[] {
  return computers.map((c) =>
    c.kind === "local"
      ? { ...c, name: info.hostName, os: `${info.platform} (${info.arch}) · ${info.webviewEngine}` }
      : c,
  );
}

// ---- models ----

export function formatContextWindow(tokens: number | undefined | null): string {
  if (typeof tokens !== "number" || !Number.isFinite(tokens) || tokens === 0) return "—";
  if (tokens >= 1_000_000) return `${Math.round(tokens / 100_000) / 10}M`;
  return `${Math.round(tokens / 1_000)}K`;
}

export function computePickerModels(settings: Settings): ModelEntry[] {
  const kind = settings.agentProvider;
  const listed = settings.availableModels?.[kind];
  if (Array.isArray(listed) && listed.length > 0) {
    return listed.map((m: AvailableModel) => {
      const name = m.name || m.id;
      return {
        id: m.id,
        name,
        shortName: name,
        provider: providerDisplayName(kind),
        contextWindow: formatContextWindow(m.contextWindow),
      };
    });
  }
  const groups = providerModelGroups[kind];
  return seedModels.filter((m) => !groups || groups.includes(m.provider)).map((m) => ({ ...m }));
}

/**
 * The picker entry the composer's button shows for this session's model: its own when listed,
 * else the one listed under the name the model is sent as (a provider lists its models by
 * their wire names), else the first listed one.
 */
export function listedModelId(settings: Settings, modelId: string): string {
  const own = modelId || settings.defaultModelId;
  const models = computePickerModels(settings);
  if (models.length === 0 || models.some((m) => m.id === own)) return own;
  const sent = wireModelName(settings.agentProvider, own);
  return models.find((m) => m.id === sent)?.id ?? models[0].id;
}

/**
 * The picker model a turn of this session uses, sent as the button's entry: its own whenever
 * the provider lists it (under its own or its wire name), else the first listed one.
 */
export function turnModelId(settings: Settings, modelId: string): string {
  const own = modelId || settings.defaultModelId;
  const listed = listedModelId(settings, modelId);
  return listed === wireModelName(settings.agentProvider, own) ? own : listed;
}

/** The settings that name where a model listing goes. */
export function listingAddressesOf(settings: Settings): Partial<Settings> {
  return {
    apiBaseUrl: settings.apiBaseUrl,
    endpointOverrides: settings.endpointOverrides,
    localModelEndpoint: settings.localModelEndpoint,
  };
}

/** An http(s) address with a host: the only kind a key may be sent to. */
export function isListableAddress(text: string): boolean {
  try {
    const url = new URL(text);
    return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "";
  } catch {
    return false;
  }
}

// ---- derived values ----

export interface DerivedValues {
  activeSession: Session | null;
  activeRemoteHost: SshHost | null;
  sessionWorkspace: Workspace | null;
  workspacePath: string;
  pickerModels: ModelEntry[];
}

export interface DeriveInput {
  sessions: readonly Session[];
  activeSessionId: string;
  sshHosts: readonly SshHost[];
  workspaces: readonly Workspace[];
  systemInfo: SystemRuntimeInfo;
  settings: Settings;
}

/** The session the window shows: the one of `activeSessionId`, else the first, else none. */
export function activeSessionOf(state: Pick<DeriveInput, "sessions" | "activeSessionId">): Session | null {
  return state.sessions.find((s) => s.id === state.activeSessionId) ?? state.sessions[0] ?? null;
}

export function deriveValues(state: DeriveInput): DerivedValues {
  const activeSession = activeSessionOf(state);
  const activeRemoteHost =
    (activeSession?.remoteHostId && state.sshHosts.find((h) => h.id === activeSession.remoteHostId)) || null;
  const sessionWorkspace =
    state.workspaces.find((w) => w.id === activeSession?.workspaceId) ?? state.workspaces[0] ?? null;
  const workspacePath = sessionWorkspacePath(activeSession, state.workspaces, state.systemInfo);
  return {
    activeSession,
    activeRemoteHost,
    sessionWorkspace,
    workspacePath,
    pickerModels: computePickerModels(state.settings),
  };
}

/**
 * The folder a session works in: the workbench's root, the turn's, the editor's. A session on
 * an SSH host keeps its host's path even once the host is no longer registered: no local folder
 * may stand in for a remote one (its workspace client then gets no target, and its turn ends
 * before anything runs). No session: the first workspace's.
 */
export function sessionWorkspacePath(
  session: Session | null,
  workspaces: readonly Workspace[],
  info: SystemRuntimeInfo,
): string {
  if (session?.remoteHostId) return session.remoteWorkspacePath || "/";
  if (session?.workspaceId === "home") return info.homeDir;
  const workspace = workspaces.find((w) => w.id === session?.workspaceId) ?? workspaces[0];
  return workspace?.path ?? info.currentDir;
}

// ---- SSH ----

/** The target the SSH commands receive; secrets go only where the host's method needs them. */
export function buildSshTarget(host: SshHost, credentials: SshCredentials): SshTarget {
  const target: SshTarget = { host: host.host, port: host.port || 22, user: host.user, authType: host.authType };
  if (host.keyPath) target.keyPath = host.keyPath;
  if (host.authType === "key" && credentials.keyPassphrase) target.keyPassphrase = credentials.keyPassphrase;
  if (host.authType !== "key" && credentials.password !== undefined) target.password = credentials.password;
  return target;
}

// "decrypt": a wrong key passphrase reads "Could not decrypt SSH key: …", which may name none
// of the others, and must not stay cached.
const authWords = ["auth", "password", "passphrase", "denied", "credential", "decrypt"];

/** Failure texts after which cached credentials are no longer trusted. */
export function isAuthLooking(text: string): boolean {
  const lower = text.toLowerCase();
  return authWords.some((w) => lower.includes(w));
}

// ---- turn endings ----

const refusedConnection = /curl: \(7\)|connection refused|failed to connect|couldn't connect/i;

/** The description of the toast of a turn whose model call failed. */
export function providerFailureText(failure: ProviderFailure): string {
  const lead = `Provider: ${failure.provider}`;
  if (refusedConnection.test(failure.detail)) return `${lead} — is the provider running at ${failure.base}?`;
  const detail = failure.detail.trim();
  return detail ? `${lead} — ${detail.length > 160 ? `${detail.slice(0, 160)}…` : detail}` : lead;
}

// ---- turn sums ----

/** "42s", or "1m 05s" from a minute on; rounded to whole seconds, at least one. */
export function turnDurationLabel(elapsedMs: number): string {
  const seconds = Math.max(1, Math.round(elapsedMs / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, "0")}s`;
}

export function addCost(old: number, cost: number): number {
  return Math.round(((Number.isFinite(old) ? old : 0) + cost) * 10_000) / 10_000;
}

/**
 * Files an agent-written tab in its session. Tabs are matched by path: the tab of the same
 * path is replaced and keeps its id; a new path whose id is taken by another path's tab gets
 * a free id of its own, so two files never share (and overwrite) one tab.
 */
export function fileTabIntoSession(session: Session, tab: FileTab): { session: Session; id: string } {
  const files = Array.isArray(session.files) ? session.files : [];
  const existing = files.find((f) => f.path === tab.path);
  let id = tab.id;
  let next: FileTab[];
  if (existing) {
    id = existing.id;
    next = files.map((f) => (f === existing ? { ...tab, id } : f));
  } else {
    const taken = new Set(files.map((f) => f.id));
    for (let n = 2; taken.has(id); n++) id = `${tab.id}-${n}`;
    next = [...files, { ...tab, id }];
  }
  return { session: { ...session, files: next, activeFileId: id }, id };
}
