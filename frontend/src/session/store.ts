// The one store of the session layer: the state, its commits and who hears of them. The
// modules beside it (persistence, credentials, model listing, stats, the turn) are functions of
// this store: each reads and commits through it and watches the changes it cares about itself.
// Commits are synchronous: a handler that runs right after another sees its effect, which the
// turn runner relies on.
import { listFromStored, settingsFromStored, skillsFromStored, storageKeys } from "../model/storage";
import { seedComputers, seedConnectors, seedMcpServers, seedSessions, seedWorkspaces } from "../model/seeds";
import type {
  ApprovalRequest,
  AppView,
  Computer,
  Connector,
  McpServer,
  Session,
  Settings,
  SettingsTabId,
  SidebarFilter,
  SidebarGrouping,
  Skill,
  SshHost,
  Toast,
  WorkbenchMode,
  Workspace,
} from "../model/types";
import type { SystemRuntimeInfo, SystemStatsInfo } from "../native/records";
import { placeholderSystemInfo } from "./derive";
import type { SessionEnvironment } from "./environment";
import type { Overlay } from "./overlays";

/** The user's data: kept on disk (SSH credentials stay in memory, apart: see credentials.ts). */
export interface UserData {
  settings: Settings;
  workspaces: Workspace[];
  sessions: Session[];
  computers: Computer[];
  mcpServers: McpServer[];
  connectors: Connector[];
  skills: Skill[];
  sshHosts: SshHost[];
}

/** The window's own state: lost with the window, never stored. */
export interface WindowState {
  activeView: AppView;
  activeSessionId: string;
  filterStatus: SidebarFilter;
  groupBy: SidebarGrouping;
  sidebarOpen: boolean;
  sidebarWidth: number;
  previewOpen: boolean;
  workbenchWidth: number;
  workbenchMode: WorkbenchMode;
  isMaximized: boolean;
  zoomPercent: number;
  composerText: string;
  attachments: string[];
  /** The open overlays, changed through `openOverlay` and `closeOverlay`. */
  overlays: Overlay[];
  /** The settings window's tab: it opens again on the last one shown. */
  settingsTab: SettingsTabId;
  toasts: Toast[];
}

/** What the program learns and runs: system facts, the running turn, the load of the list. */
export interface RuntimeState {
  systemInfo: SystemRuntimeInfo;
  localStats: SystemStatsInfo | null;
  /** A turn is running. */
  isStreaming: boolean;
  /** The tool call waiting for the user's approval, if any. */
  pendingApproval: ApprovalRequest | null;
  /** The stored sessions have arrived; from then on every change of the list is saved. */
  sessionsLoaded: boolean;
}

export type SessionState = UserData & WindowState & RuntimeState;

/** State only the session modules' own handlers change. */
export type ManagedKey =
  "isStreaming" | "pendingApproval" | "overlays" | "sessionsLoaded" | "systemInfo" | "localStats" | "toasts";
export type SettableKey = Exclude<keyof SessionState, ManagedKey>;
export type Updater<T> = T | ((previous: T) => T);

/** Hears a commit before the views do, with the state before and after it. */
export type Watcher = (previous: SessionState, next: SessionState) => void;

export interface SessionStore {
  readonly env: SessionEnvironment;
  getState(): SessionState;
  subscribe(listener: () => void): () => void;
  commit(patch: Partial<SessionState>): void;
  /** Calls `watcher` on every commit from now on; answers the function that stops it. */
  watch(watcher: Watcher): () => void;
  set<K extends SettableKey>(key: K, value: Updater<SessionState[K]>): void;
  setSessions(updater: (sessions: Session[]) => Session[]): void;
  /** Changes the session with this id; nothing happens when there is none. */
  updateSession(id: string, updater: (session: Session) => Session): void;
  /** Changes the session whose id is `activeSessionId` (no fallback to the first session). */
  updateActiveSession(updater: (session: Session) => Session): void;
  /** Overlays some keys on the settings (which stores them). */
  updateSettings(patch: Partial<Settings> | ((settings: Settings) => Settings)): void;
}

/**
 * A module's running time, from `start` to `dispose` (and again: strict mode mounts twice). An
 * answer that arrives later asks the `current` it started with whether its run still goes on.
 */
export function lifetime() {
  let live = false;
  let run = 0;
  return {
    get live() {
      return live;
    },
    begin(): () => boolean {
      live = true;
      const mine = ++run;
      return () => live && run === mine;
    },
    end(): void {
      live = false;
      run++;
    },
  };
}

function initialState(env: SessionEnvironment): SessionState {
  const storage = env.storage;
  return {
    settings: settingsFromStored(storage.read(storageKeys.settings)),
    workspaces: listFromStored<Workspace>(storage.read(storageKeys.workspaces), seedWorkspaces),
    sessions: structuredClone(seedSessions) as Session[],
    computers: structuredClone(seedComputers) as Computer[],
    mcpServers: structuredClone(seedMcpServers) as McpServer[],
    connectors: structuredClone(seedConnectors) as Connector[],
    skills: skillsFromStored(storage.read(storageKeys.skills)),
    sshHosts: listFromStored<SshHost>(storage.read(storageKeys.sshHosts), []),
    systemInfo: { ...placeholderSystemInfo },
    localStats: null,
    activeView: "new_session",
    activeSessionId: seedSessions[0].id,
    filterStatus: "all",
    groupBy: "workspace",
    sidebarOpen: true,
    sidebarWidth: 232,
    previewOpen: true,
    workbenchWidth: 500,
    workbenchMode: "code",
    isMaximized: false,
    zoomPercent: 100,
    composerText: "",
    attachments: [],
    isStreaming: false,
    pendingApproval: null,
    overlays: [],
    settingsTab: "appearance",
    toasts: [],
    sessionsLoaded: false,
  };
}

export function createSessionStore(env: SessionEnvironment): SessionStore {
  let state = initialState(env);
  const listeners = new Set<() => void>();
  const watchers = new Set<Watcher>();

  const getState = (): SessionState => state;

  const commit = (patch: Partial<SessionState>): void => {
    const previous = state;
    state = { ...previous, ...patch };
    for (const watcher of [...watchers]) watcher(previous, state);
    for (const listener of [...listeners]) listener();
  };

  const set = <K extends SettableKey>(key: K, value: Updater<SessionState[K]>): void => {
    const previous = state[key];
    const next = typeof value === "function" ? (value as (p: SessionState[K]) => SessionState[K])(previous) : value;
    if (next !== previous) commit({ [key]: next } as Partial<SessionState>);
  };

  const updateSession = (id: string, updater: (session: Session) => Session): void => {
    const { sessions } = state;
    const at = sessions.findIndex((s) => s.id === id);
    if (at < 0) return;
    const next = [...sessions];
    next[at] = updater(sessions[at]);
    commit({ sessions: next });
  };

  return {
    env,
    getState,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    commit,
    watch: (watcher) => {
      watchers.add(watcher);
      return () => watchers.delete(watcher);
    },
    set,
    setSessions: (updater) => set("sessions", updater),
    updateSession,
    updateActiveSession: (updater) => updateSession(state.activeSessionId, updater),
    updateSettings: (patch) => {
      const settings = typeof patch === "function" ? patch(state.settings) : { ...state.settings, ...patch };
      commit({ settings });
    },
  };
}
