// The session controller: every piece of user state of the page, its persistence, and the
// turn runner. Plain TypeScript with a subscribe/snapshot surface, so React reads it through
// `useSyncExternalStore` and tests drive it without a DOM. Changes are synchronous: a handler
// that runs right after another sees its effect, which the turn runner relies on.
import type { AgentCallbacks, AgentTurnRequest, ProviderFailure } from "../agent/loop/types";
import { resolveApiKey, resolveBaseUrl } from "../agent/providers/config";
import { errorMessage, errorTextForm } from "../agent/tools/display";
import { skillSwitches, settingsFromStored, skillsFromStored, listFromStored, storageKeys } from "../model/storage";
import { seedComputers, seedConnectors, seedMcpServers, seedSessions, seedWorkspaces } from "../model/seeds";
import type {
  ApprovalRequest,
  AppView,
  Computer,
  Connector,
  FileTab,
  McpServer,
  Message,
  Session,
  Settings,
  SettingsTabId,
  SidebarFilter,
  SidebarGrouping,
  Skill,
  SshCredentials,
  SshHost,
  SshSignInRequest,
  Toast,
  ToastVariant,
  WorkbenchMode,
  Workspace,
} from "../model/types";
import type { SshTarget, SystemRuntimeInfo, SystemStatsInfo } from "../native/records";
import {
  addCost,
  buildSshTarget,
  fileTabIntoSession,
  isAuthLooking,
  isListableAddress,
  listingAddressesOf,
  mergeLoadedSessions,
  othersSessions,
  readStoredSessions,
  placeholderSystemInfo,
  providerFailureText,
  rewriteComputersForStart,
  rewriteWorkspacesForStart,
  stopSessionStreaming,
  turnDurationLabel,
  turnWorkspacePath,
} from "./derive";
import { nativeSessionEnvironment, type SessionEnvironment } from "./environment";
import { findOverlay, withOverlay, withoutOverlay, type Overlay, type OverlayKind } from "./overlays";
import { SessionSaver } from "./saver";
import { localWorkspace, pickedWorkspace, remoteWorkspace, type WorkspaceClient } from "../workspace/client";

export const toastLifetimeMs = 3_400;
export const statsPollMs = 5_000;
export const modelListLimit = 60;
export const completionChimeVolume = 0.28;
/**
 * How long after the first frame the chime is loaded (at the next quiet moment). Loading it
 * starts the engine's media framework, which holds the page for a moment (tens of milliseconds,
 * half a second on a machine that never played media before): done then, it costs no streamed
 * answer a frame.
 */
export const chimeLoadDelayMs = 1_500;
/** Quiet after the last keystroke in a key field before the models are listed with it. */
export const keyListingQuietMs = 800;

/** The user's data: kept on disk (SSH credentials stay in the controller's memory, apart). */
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

/** State only the controller's own handlers change. */
export type ManagedKey = "isStreaming" | "pendingApproval" | "overlays" | "sessionsLoaded" | "systemInfo" | "localStats" | "toasts";
export type SettableKey = Exclude<keyof SessionState, ManagedKey>;
export type Updater<T> = T | ((previous: T) => T);

interface TurnHandle {
  abort: AbortController;
  sessionId: string;
  approval: ApprovalRequest | null;
}

const ignore = () => {};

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

export class SessionController {
  private state: SessionState;
  private readonly env: SessionEnvironment;
  private readonly listeners = new Set<() => void>();
  private readonly saver: SessionSaver<Session[]>;
  /** The list just loaded, when the file already holds it as it is: nothing to write back. */
  private listAsStored: Session[] | null = null;
  private readonly credentials = new Map<string, SshCredentials>();
  /** The sign-in the dialog shows, and the answer every caller for its host waits on. */
  private pendingSignIn: { request: SshSignInRequest; answer: Promise<SshCredentials | null> } | null = null;
  private currentTurn: TurnHandle | null = null;
  private live = false;
  private generation = 0;
  private listingRun = 0;
  /** The address settings as last committed; listings use these, never a half-typed field. */
  private listingAddresses: Partial<Settings>;
  private keyListingTimer: ReturnType<typeof setTimeout> | null = null;
  private chimeLoadTimer: ReturnType<typeof setTimeout> | null = null;
  private statsTimer: ReturnType<typeof setInterval> | null = null;
  private statsRun = 0;
  private toastSeq = 0;
  private loadFailureShown = false;
  /** Every session id this window's list has held: the rest of the file is other windows'. */
  private readonly knownSessionIds = new Set<string>();
  private stopWatchingStorage: (() => void) | null = null;
  private stopWatchingNotices: (() => void) | null = null;
  /** Other windows' sessions in the file as this window last wrote it; null: read it again. */
  private othersStored: Session[] | null = null;
  /** Saves announced by other windows so far. */
  private savesHeard = 0;
  /** Sessions another window deleted: never taken in from the file, never saved back. */
  private readonly deletedElsewhere = new Set<string>();

  constructor(env: Partial<SessionEnvironment> = {}) {
    this.env = { ...nativeSessionEnvironment(), ...env };
    this.state = initialState(this.env);
    this.noteSessionIds(this.state.sessions);
    this.listingAddresses = listingAddressesOf(this.state.settings);
    this.saver = new SessionSaver(
      (list) => this.saveSessions(list),
      () => this.state.sessions,
    );
  }

  // ---- store surface ----

  getState = (): SessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private commit(patch: Partial<SessionState>): void {
    const previous = this.state;
    this.state = { ...previous, ...patch };
    if (previous.sessions !== this.state.sessions) this.noteSessionIds(this.state.sessions);
    if (this.live) this.react(previous, this.state);
    for (const listener of [...this.listeners]) listener();
  }

  /** Persistence and side effects that follow a change. */
  private react(previous: SessionState, next: SessionState): void {
    const { storage } = this.env;
    if (previous.workspaces !== next.workspaces) storage.write(storageKeys.workspaces, JSON.stringify(next.workspaces));
    if (previous.skills !== next.skills) storage.write(storageKeys.skills, JSON.stringify(skillSwitches(next.skills)));
    if (previous.sshHosts !== next.sshHosts) storage.write(storageKeys.sshHosts, JSON.stringify(next.sshHosts));
    if (previous.sessions !== next.sessions && next.sessionsLoaded && next.sessions !== this.listAsStored) this.saver.schedule();
    if (previous.settings !== next.settings || previous.zoomPercent !== next.zoomPercent) this.applySettings();
    if (previous.settings !== next.settings) this.followListingInputs(previous.settings, next.settings);
    if ((previous.activeView === "computers") !== (next.activeView === "computers")) this.pollStats();
  }

  private applySettings(): void {
    const { settings, zoomPercent } = this.state;
    try {
      this.env.applySettings(settings, zoomPercent);
    } catch {
      // the document is the views' business; a failure there must not stop the save
    }
    this.env.commands.setWindowTheme(settings.theme).catch(ignore);
    this.env.storage.write(storageKeys.settings, JSON.stringify(settings));
  }

  // ---- other windows ----

  private noteSessionIds(sessions: readonly Session[]): void {
    for (const s of sessions) this.knownSessionIds.add(s.id);
  }

  /**
   * Every window saves the whole list; reading the file first keeps the sessions another
   * window made. A file that cannot be read is not written over: the save fails and the next
   * change tries again.
   */
  private async saveSessions(list: Session[]): Promise<void> {
    // Reading a large file back costs as much as writing it: it is read only when another
    // window may have written it since this one did (or when nobody can say).
    const notices = this.env.sessionNotices;
    const heard = this.savesHeard;
    let theirs = notices ? this.othersStored : null;
    if (theirs === null) {
      const stored = await this.env.commands.loadPersistedSessions();
      theirs = othersSessions(list, stored ?? [], this.knownSessionIds);
    } else {
      theirs = othersSessions(list, theirs, this.knownSessionIds);
    }
    await this.env.commands.savePersistedSessions([...theirs, ...list]);
    notices?.announceSave();
    // a save another window announced meanwhile may be in the file under this one's
    this.othersStored = heard === this.savesHeard ? theirs : null;
  }

  /** Another window stored settings, workspaces, skill switches or hosts: take them over. */
  private rereadStored(key: string | null): void {
    const { storage } = this.env;
    const wanted = (k: string) => key === null || key === k;
    const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
    const patch: Partial<SessionState> = {};
    if (wanted(storageKeys.settings)) {
      const settings = settingsFromStored(storage.read(storageKeys.settings));
      if (!same(settings, this.state.settings)) patch.settings = settings;
    }
    if (wanted(storageKeys.workspaces)) {
      const workspaces = listFromStored<Workspace>(storage.read(storageKeys.workspaces), this.state.workspaces);
      if (!same(workspaces, this.state.workspaces)) patch.workspaces = workspaces;
    }
    if (wanted(storageKeys.skills)) {
      const skills = skillsFromStored(storage.read(storageKeys.skills));
      if (!same(skillSwitches(skills), skillSwitches(this.state.skills))) patch.skills = skills;
    }
    if (wanted(storageKeys.sshHosts)) {
      const sshHosts = listFromStored<SshHost>(storage.read(storageKeys.sshHosts), this.state.sshHosts);
      if (!same(sshHosts, this.state.sshHosts)) {
        patch.sshHosts = sshHosts;
        for (const id of this.credentials.keys()) if (!sshHosts.some((h) => h.id === id)) this.credentials.delete(id);
      }
    }
    if (Object.keys(patch).length > 0) this.commit(patch);
  }

  // ---- lifetime ----

  /** Start-up effects; called when the controller is mounted (again, under strict mode). */
  start = (): void => {
    if (this.live) return;
    this.live = true;
    const generation = ++this.generation;
    const current = () => this.live && generation === this.generation;
    this.saver.revive();

    const { storage } = this.env;
    storage.write(storageKeys.workspaces, JSON.stringify(this.state.workspaces));
    storage.write(storageKeys.skills, JSON.stringify(skillSwitches(this.state.skills)));
    storage.write(storageKeys.sshHosts, JSON.stringify(this.state.sshHosts));
    this.applySettings();
    void this.listModels();
    this.pollStats();
    this.stopWatchingStorage = this.env.watchStorage?.((key) => this.rereadStored(key)) ?? null;
    this.stopWatchingNotices =
      this.env.sessionNotices?.watch((notice) => {
        if (notice.kind === "deleted") return this.dropDeletedElsewhere(notice.ids);
        this.savesHeard++;
        this.othersStored = null;
      }) ?? null;

    this.env.commands.getSystemInfo().then((info) => {
      if (!current()) return;
      this.commit({
        systemInfo: info,
        workspaces: rewriteWorkspacesForStart(this.state.workspaces, info),
        computers: rewriteComputersForStart(this.state.computers, info),
      });
    }, ignore);

    const afterFirstFrame = this.env.afterFirstFrame ?? ((run: () => void) => run());
    if (!this.state.sessionsLoaded) this.loadStoredSessions(afterFirstFrame, current);
    const loadChime = this.env.loadCompletionChime;
    if (loadChime) {
      afterFirstFrame(() => {
        if (!current()) return;
        this.chimeLoadTimer = setTimeout(() => {
          this.chimeLoadTimer = null;
          if (!current() || !this.state.settings.soundEffects) return;
          try {
            loadChime(completionChimeVolume, () => this.state.isStreaming);
          } catch {
            // the chime is not worth a start-up
          }
        }, chimeLoadDelayMs);
      });
    }
  };

  private loadStoredSessions(afterFirstFrame: (run: () => void) => void, current: () => boolean): void {
    // A long history takes a while to read and parse: the window shows its first frame
    // (the new-session view) before it starts, and the list arrives after.
    afterFirstFrame(() => {
      if (!current() || this.state.sessionsLoaded) return;
      const heard = this.savesHeard;
      this.env.commands.loadPersistedSessions().then(
        (stored) => {
          if (!current() || this.state.sessionsLoaded) return;
          // The file holds no other window's session but what was just read (all of it is in
          // this window's list now): the first save need not read it all again, unless another
          // window said it saved meanwhile.
          if (heard === this.savesHeard) this.othersStored = [];
          if (stored === null) {
            this.commit({ sessionsLoaded: true });
            return;
          }
          // the file may not yet be saved without a session another window deleted meanwhile
          const read = readStoredSessions(stored);
          const loaded = read.sessions.filter((s) => !this.deletedElsewhere.has(s.id));
          const sessions = mergeLoadedSessions(this.state.sessions, loaded, seedSessions.map((s) => s.id));
          // nothing made here before it arrived, nothing left out, nothing that reads differently
          const asStored = sessions.length === loaded.length && loaded.length === stored.length && !read.changed;
          if (asStored) this.listAsStored = sessions;
          const keepActive = sessions.some((s) => s.id === this.state.activeSessionId);
          this.commit({
            sessionsLoaded: true,
            sessions,
            activeSessionId: keepActive ? this.state.activeSessionId : (sessions[0]?.id ?? ""),
            ...(sessions.length === 0 ? { activeView: "new_session" as const } : {}),
          });
        },
        (error) => {
          // The list stays unloaded, so nothing is saved over the user's file in this run; the
          // user has to know that what they do now is not kept.
          if (!current() || this.loadFailureShown) return;
          this.loadFailureShown = true;
          this.pushToast(
            "Sessions could not be loaded",
            `${errorMessage(error)} Session changes are not saved until the next start.`,
            "error",
          );
        },
      );
    });
  }

  /** The controller is unmounted: answers still on their way are dropped. */
  dispose = (): void => {
    this.live = false;
    this.generation++;
    if (this.chimeLoadTimer !== null) clearTimeout(this.chimeLoadTimer);
    this.chimeLoadTimer = null;
    this.stopWatchingStorage?.();
    this.stopWatchingStorage = null;
    this.stopWatchingNotices?.();
    this.stopWatchingNotices = null;
    this.othersStored = null;
    this.saver.dispose();
    this.cancelKeyListing();
    this.pollStats();
  };

  // ---- generic setters ----

  set = <K extends SettableKey>(key: K, value: Updater<SessionState[K]>): void => {
    const previous = this.state[key];
    const next = typeof value === "function" ? (value as (p: SessionState[K]) => SessionState[K])(previous) : value;
    if (next !== previous) this.commit({ [key]: next } as Partial<SessionState>);
  };

  setSessions = (updater: (sessions: Session[]) => Session[]): void => this.set("sessions", updater);

  /** Changes the session with this id; nothing happens when there is none. */
  updateSession = (id: string, updater: (session: Session) => Session): void => {
    const { sessions } = this.state;
    const at = sessions.findIndex((s) => s.id === id);
    if (at < 0) return;
    const next = [...sessions];
    next[at] = updater(sessions[at]);
    this.commit({ sessions: next });
  };

  /** Changes the session whose id is `activeSessionId` (no fallback to the first session). */
  updateActiveSession = (updater: (session: Session) => Session): void => this.updateSession(this.state.activeSessionId, updater);

  /** Removes a session, in the other windows too; a turn running in it is stopped first. */
  deleteSession = (id: string): void => {
    this.removeSession(id);
    this.env.sessionNotices?.announceDeleted([id]);
  };

  private removeSession(id: string): void {
    if (this.currentTurn?.sessionId === id) this.stopAgent();
    const sessions = this.state.sessions.filter((s) => s.id !== id);
    const patch: Partial<SessionState> = { sessions };
    if (this.state.activeSessionId === id) {
      if (sessions.length > 0) patch.activeSessionId = sessions[0].id;
      else patch.activeView = "new_session";
    }
    const overlays = this.state.overlays.filter((o) => !("sessionId" in o && o.sessionId === id));
    if (overlays.length !== this.state.overlays.length) patch.overlays = overlays;
    this.commit(patch);
  }

  /**
   * Another window deleted sessions: they go from this window's list as if deleted here, and
   * being known here keeps them out of what this window saves even when it never had them.
   */
  private dropDeletedElsewhere(ids: readonly string[]): void {
    for (const id of ids) {
      this.deletedElsewhere.add(id);
      this.knownSessionIds.add(id);
      if (this.state.sessions.some((s) => s.id === id)) this.removeSession(id);
    }
  }

  /** Overlays some keys on the settings (which stores them). */
  updateSettings = (patch: Partial<Settings> | ((settings: Settings) => Settings)): void => {
    const settings = typeof patch === "function" ? patch(this.state.settings) : { ...this.state.settings, ...patch };
    this.commit({ settings });
  };

  // ---- overlays ----

  /** Opens an overlay (replacing an open one of its kind). The SSH sign-in opens only through a turn. */
  openOverlay = (overlay: Exclude<Overlay, { kind: "sshSignIn" }>): void => {
    this.commit({ overlays: withOverlay(this.state.overlays, overlay) });
  };

  /** Closes the overlay of this kind; closing the SSH sign-in cancels it. */
  closeOverlay = (kind: OverlayKind): void => {
    if (kind === "sshSignIn") return this.cancelSshSignIn();
    if (this.state.overlays.some((o) => o.kind === kind)) this.commit({ overlays: withoutOverlay(this.state.overlays, kind) });
  };

  /** Opens the overlay, or closes it when one of its kind is open. */
  toggleOverlay = (overlay: Exclude<Overlay, { kind: "sshSignIn" }>): void => {
    if (this.state.overlays.some((o) => o.kind === overlay.kind)) this.closeOverlay(overlay.kind);
    else this.openOverlay(overlay);
  };

  // ---- toasts ----

  pushToast = (title: string, description?: string, variant: ToastVariant = "info"): void => {
    const toast: Toast = { id: `toast-${this.env.now()}-${++this.toastSeq}`, title, variant };
    if (description !== undefined) toast.description = description;
    this.commit({ toasts: [...this.state.toasts.slice(-3), toast] });
    setTimeout(() => this.dismissToast(toast.id), toastLifetimeMs);
  };

  dismissToast = (id: string): void => {
    if (this.state.toasts.some((t) => t.id === id)) this.commit({ toasts: this.state.toasts.filter((t) => t.id !== id) });
  };

  // ---- SSH hosts and credentials ----

  addSshHost = (fields: Omit<SshHost, "id">): SshHost => {
    const host: SshHost = { ...fields, id: `ssh-${this.env.now().toString(36)}` };
    this.commit({ sshHosts: [...this.state.sshHosts, host] });
    return host;
  };

  removeSshHost = (id: string): void => {
    this.credentials.delete(id);
    if (this.signInRequest()?.host.id === id) this.cancelSshSignIn();
    this.commit({ sshHosts: this.state.sshHosts.filter((h) => h.id !== id) });
  };

  /** Whether credentials of this host are held in memory (never their values). */
  hasCachedCredentials = (hostId: string): boolean => this.credentials.has(hostId);

  private signInRequest(): SshSignInRequest | undefined {
    return findOverlay(this.state.overlays, "sshSignIn")?.request;
  }

  /**
   * Asks the user for a host's credentials. Operations on one host often start together (a
   * listing and its git status, a tool and the explorer): while the dialog for that host is
   * open they all wait on its one answer. A request for another host answers the open one
   * with null, as a cancel, and takes the dialog over.
   */
  requestSshCredentials = (host: SshHost): Promise<SshCredentials | null> => {
    const open = this.pendingSignIn;
    if (open && open.request === this.signInRequest() && open.request.host.id === host.id) return open.answer;
    this.signInRequest()?.resolve(null);
    let request!: SshSignInRequest;
    const answer = new Promise<SshCredentials | null>((resolve) => {
      request = {
        host,
        resolve: (credentials) => {
          if (this.pendingSignIn?.request === request) this.pendingSignIn = null;
          if (this.signInRequest() === request) this.commit({ overlays: withoutOverlay(this.state.overlays, "sshSignIn") });
          resolve(credentials);
        },
      };
    });
    this.pendingSignIn = { request, answer };
    this.commit({ overlays: withOverlay(this.state.overlays, { kind: "sshSignIn", request }) });
    return answer;
  };

  submitSshCredentials = (credentials: SshCredentials): void => {
    const request = this.signInRequest();
    if (!request) return;
    this.credentials.set(request.host.id, credentials);
    request.resolve(credentials);
  };

  cancelSshSignIn = (): void => {
    this.signInRequest()?.resolve(null);
  };

  resolveSshTarget = async (host: SshHost): Promise<SshTarget | null> => {
    let credentials = this.credentials.get(host.id);
    if (!credentials) {
      const answer = await this.requestSshCredentials(host);
      if (!answer) return null;
      credentials = answer;
      this.credentials.set(host.id, answer);
    }
    return buildSshTarget(host, credentials);
  };

  /**
   * The workspace of a session for the explorer, diff view, terminal and inline save: local, or
   * its SSH host's, decided again at each operation from the session as it is then. A remote
   * operation asks `resolveSshTarget` for the target each time (signing in when nothing is
   * cached); a session whose host is gone gets no target, as if the sign-in was cancelled.
   */
  workspaceClient = (sessionId: string): WorkspaceClient =>
    pickedWorkspace(() => {
      const session = this.state.sessions.find((s) => s.id === sessionId);
      if (!session?.remoteHostId) return localWorkspace(this.env.commands);
      const hostId = session.remoteHostId;
      return remoteWorkspace(async () => {
        const host = this.state.sshHosts.find((h) => h.id === hostId);
        return host ? this.resolveSshTarget(host) : null;
      }, this.env.commands);
    });

  /** The computers view's connection test: the probe's message, or an error with its text. */
  testSshHost = async (host: SshHost): Promise<string> => {
    const target = await this.resolveSshTarget(host);
    if (!target) throw new Error("Authentication cancelled");
    let reply;
    try {
      reply = await this.env.commands.sshProbeConnection(target);
    } catch (error) {
      const text = errorMessage(error);
      if (isAuthLooking(text)) this.credentials.delete(host.id);
      // A native rejection is its own text, which the view shows unchanged (no "Error: ").
      throw error;
    }
    if (!reply.ok) {
      const text = reply.message || "Probe failed";
      if (isAuthLooking(text)) this.credentials.delete(host.id);
      throw new Error(text);
    }
    return reply.message;
  };

  // ---- model list and statistics ----

  /**
   * Every keystroke is stored, but a listing sends the key to the base: a new provider lists at
   * once, a key edit after a quiet spell, and an address edit only once its field is committed.
   */
  private followListingInputs(previous: Settings, next: Settings): void {
    if (previous.agentProvider !== next.agentProvider) {
      void this.listModels();
    } else if (previous.apiKey !== next.apiKey || JSON.stringify(previous.apiKeys ?? null) !== JSON.stringify(next.apiKeys ?? null)) {
      this.cancelKeyListing();
      this.keyListingTimer = setTimeout(() => {
        this.keyListingTimer = null;
        void this.listModels();
      }, keyListingQuietMs);
    }
  }

  private cancelKeyListing(): void {
    if (this.keyListingTimer !== null) clearTimeout(this.keyListingTimer);
    this.keyListingTimer = null;
  }

  /** A base or endpoint field was committed (left, or Enter): its address may now be listed. */
  commitProviderAddress = (): void => {
    const addresses = listingAddressesOf(this.state.settings);
    if (JSON.stringify(addresses) === JSON.stringify(this.listingAddresses)) return;
    this.listingAddresses = addresses;
    void this.listModels();
  };

  private async listModels(): Promise<void> {
    this.cancelKeyListing();
    const run = ++this.listingRun;
    if (!this.live) return;
    const settings = { ...this.state.settings, ...this.listingAddresses };
    const kind = settings.agentProvider;
    if (kind === "cli" || kind === "demo") return;
    const key = resolveApiKey(settings);
    if ((kind === "deepseek" || kind === "nvidia") && !key) return;
    const base = resolveBaseUrl(settings);
    if (!isListableAddress(base)) return;
    let result;
    try {
      result = await this.env.listProviderModels(kind, base, key);
    } catch {
      return;
    }
    if (run !== this.listingRun || !this.live || result.models.length === 0) return;
    const models = result.models.slice(0, modelListLimit);
    if (JSON.stringify(models) === JSON.stringify(this.state.settings.availableModels?.[kind])) return;
    this.updateSettings((s) => ({ ...s, availableModels: { ...(s.availableModels ?? {}), [kind]: models } }));
  }

  private pollStats(): void {
    const wanted = this.live && this.state.activeView === "computers";
    if (wanted && this.statsTimer === null) {
      const run = ++this.statsRun;
      const tick = () =>
        this.env.commands.getSystemStats().then((stats) => {
          if (run === this.statsRun) this.commit({ localStats: stats });
        }, ignore);
      void tick();
      this.statsTimer = setInterval(tick, statsPollMs);
    } else if (!wanted && this.statsTimer !== null) {
      clearInterval(this.statsTimer);
      this.statsTimer = null;
      this.statsRun++;
    }
  }

  // ---- turns ----

  /** Aborts a turn and denies the approval it waits for. */
  private abortTurn(turn: TurnHandle): void {
    turn.abort.abort();
    turn.approval?.resolve(false);
  }

  /**
   * Runs one turn in a session: the user's message, the agent's answer, and the closing of the
   * turn. Supersedes a running turn. Resolves when the turn is over (callers need not wait).
   */
  runTurn = async (sessionId: string, prompt: string, specMode: boolean, record?: Session): Promise<void> => {
    const session = this.state.sessions.find((s) => s.id === sessionId) ?? record;
    if (!session) return;
    const host = session.remoteHostId ? this.state.sshHosts.find((h) => h.id === session.remoteHostId) : undefined;
    const workspacePath = turnWorkspacePath(session, this.state.sshHosts, this.state.workspaces, this.state.systemInfo);

    if (this.currentTurn) this.abortTurn(this.currentTurn);
    const turn: TurnHandle = { abort: new AbortController(), sessionId, approval: null };
    this.currentTurn = turn;
    if (this.state.settings.soundEffects) {
      try {
        this.env.prepareCompletionChime?.(completionChimeVolume);
      } catch {
        // the chime is not worth a turn
      }
    }
    const signal = turn.abort.signal;

    const history = session.messages;
    const ms = this.env.now();
    const assistantId = `msg-a-${ms + 1}`;
    const userMessage: Message = { id: `msg-u-${ms}`, role: "user", content: prompt, timestamp: "Just now" };
    const assistant: Message = { id: assistantId, role: "assistant", content: "", timestamp: "Now", isStreaming: true, steps: [] };
    this.updateSession(sessionId, (s) => ({ ...s, status: "running", updatedLabel: "Now", messages: [...s.messages, userMessage, assistant] }));
    this.commit({ isStreaming: true });
    const started = this.env.now();
    const settings = this.state.settings;

    const updateMessage = (updater: (m: Message) => Message) =>
      this.updateSession(sessionId, (s) => ({ ...s, messages: s.messages.map((m) => (m.id === assistantId ? updater(m) : m)) }));
    const endEarly = (content: string) => updateMessage((m) => ({ ...m, content, isStreaming: false }));

    let failed = false;
    let providerError: ProviderFailure | undefined;
    try {
      let remote: SshTarget | null = null;
      let proceed = true;
      if (session.remoteHostId) {
        [remote, proceed] = await this.prepareRemote(host, signal, endEarly);
      }
      // Stopped while signing in or probing: nothing of the turn may run any more.
      if (proceed && !signal.aborted) {
        const request: AgentTurnRequest = {
          prompt,
          history,
          workspacePath,
          modelId: session.modelId || settings.defaultModelId,
          reasoning: session.reasoning || settings.defaultReasoning,
          autonomy: session.autonomy || settings.defaultAutonomy,
          specMode,
          settings,
          signal,
          remote,
          skills: this.state.skills,
          callbacks: this.turnCallbacks(turn, sessionId, updateMessage),
        };
        const outcome = await this.env.runAgentLoop(request, {
          streamTransport: this.env.streamTransport,
          commands: this.env.commands,
          now: this.env.now,
        });
        providerError = outcome?.providerError;
      }
    } catch (error) {
      failed = true;
      endEarly(`Harness error: ${errorTextForm(error)}`);
    }

    if (this.currentTurn === turn) {
      this.currentTurn = null;
      turn.approval?.resolve(false);
      this.commit({ isStreaming: false, pendingApproval: null });
    } else {
      turn.approval?.resolve(false);
    }
    const aborted = signal.aborted;
    const durationLabel = turnDurationLabel(this.env.now() - started);
    // A newer turn in the same session is running: its status is the one to show.
    const supersededHere = this.currentTurn !== null && this.currentTurn.sessionId === sessionId;
    this.updateSession(sessionId, (s) => ({
      ...s,
      status: supersededHere ? s.status : aborted || failed || providerError ? "needs_review" : "completed",
      durationLabel,
      messages: s.messages.map((m) => (m.id === assistantId ? { ...m, isStreaming: false } : m)),
    }));
    if (!aborted && providerError) {
      // The answer is an error text; a success toast and the chime would tell the user otherwise.
      this.pushToast("Agent turn failed", providerFailureText(providerError), "error");
    } else if (!aborted) {
      if (settings.soundEffects) {
        try {
          this.env.playCompletionChime(completionChimeVolume);
        } catch {
          // a sound that cannot play is no reason to lose the toast
        }
      }
      this.pushToast("Agent finished turn", `Provider: ${settings.agentProvider}`, "success");
    }
  };

  /** Sign-in and probe of a remote turn; [target, proceed]. */
  private async prepareRemote(
    host: SshHost | undefined,
    signal: AbortSignal,
    endEarly: (content: string) => void,
  ): Promise<[SshTarget | null, boolean]> {
    if (!host) {
      endEarly("The SSH host for this session is no longer registered — re-create the session with a configured host.");
      return [null, false];
    }
    const target = await this.resolveSshTarget(host);
    if (!target) {
      endEarly(`SSH sign-in to ${host.name} was cancelled — the turn was aborted before any tool ran.`);
      return [null, false];
    }
    if (signal.aborted) return [null, false];
    let reply;
    try {
      reply = await this.env.commands.sshProbeConnection(target);
    } catch (error) {
      const text = errorMessage(error);
      if (isAuthLooking(text)) this.credentials.delete(host.id);
      endEarly(`SSH connection to ${host.name} failed: ${text}`);
      return [null, false];
    }
    if (!reply.ok) {
      this.credentials.delete(host.id);
      endEarly(`SSH probe failed for ${host.name}: ${reply.message}`);
      return [null, false];
    }
    return [target, true];
  }

  private turnCallbacks(
    turn: TurnHandle,
    sessionId: string,
    updateMessage: (updater: (m: Message) => Message) => void,
  ): AgentCallbacks {
    return {
      onUpdateMessage: updateMessage,
      onFileModified: (tab: FileTab) => {
        const session = this.state.sessions.find((s) => s.id === sessionId);
        if (!session) return tab.id;
        const filed = fileTabIntoSession(session, tab);
        this.commit({
          sessions: this.state.sessions.map((s) => (s.id === sessionId ? filed.session : s)),
          previewOpen: true,
          workbenchMode: "diff",
        });
        return filed.id;
      },
      onTokensAdded: (tokens, costUsd) =>
        this.updateSession(sessionId, (s) => ({ ...s, tokensUsed: (s.tokensUsed || 0) + tokens, costUsd: addCost(s.costUsd, costUsd) })),
      onRequestApproval: (toolName, summary, argsPreview) => {
        if (turn.abort.signal.aborted) return Promise.resolve(false);
        return new Promise<boolean>((resolve) => {
          let answered = false;
          const request: ApprovalRequest = {
            id: `appr-${this.env.now()}`,
            toolName,
            summary,
            argsPreview,
            resolve: (approved: boolean) => {
              if (answered) return;
              answered = true;
              if (turn.approval === request) turn.approval = null;
              if (this.state.pendingApproval === request) this.commit({ pendingApproval: null });
              resolve(approved);
            },
          };
          turn.approval = request;
          this.commit({ pendingApproval: request });
        });
      },
    };
  }

  /** Stops the running turn: its session is marked for review and nothing more of it runs. */
  stopAgent = (): void => {
    const turn = this.currentTurn;
    if (turn) {
      this.currentTurn = null;
      this.abortTurn(turn);
    }
    this.state.pendingApproval?.resolve(false);
    const targetId = turn ? turn.sessionId : this.state.activeSessionId;
    this.commit({
      isStreaming: false,
      pendingApproval: null,
      sessions: this.state.sessions.map((s) => (s.id === targetId ? stopSessionStreaming(s) : s)),
    });
  };
}
