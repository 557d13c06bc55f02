// What the session controller needs from outside the page's memory. The defaults reach the
// native side through the command client; tests hand in fakes.
import type { AgentLoopEnv, AgentTurnOutcome, AgentTurnRequest } from "../agent/loop/types";
import type { ModelListResult } from "../agent/providers/config";
import { nativeStreamTransport, type StreamTransport } from "../agent/providers/transport";
import type { WorkspaceCommands } from "../workspace/client";
import { readStored, writeStored } from "../model/storage";
import type { ProviderKind, Settings } from "../model/types";
import * as native from "../native/commands";
import { internalsOrNull } from "../native/runtime";
import { applyAccent } from "../styles/accent";
import { SessionsWriter } from "./sessionsWriter";

export type SessionCommands = WorkspaceCommands &
  Pick<
    typeof native,
    | "getSystemInfo"
    | "getSystemStats"
    | "loadPersistedSessions"
    | "savePersistedSessions"
    | "setAsidePersistedSessions"
    | "sshProbeConnection"
    | "setWindowTheme"
  >;

export interface KeyValueStorage {
  read(key: string): string | null;
  /**
   * Answers the reason when the storage refused the value for want of room (it is not kept);
   * other failures are the storage's own business.
   */
  write(key: string, text: string): string | undefined | void;
  /**
   * Asked after a write the storage took: rejects with the reason when it cannot keep it after
   * all (its folder is full), so the value is written again until it can.
   */
  kept?(): Promise<void>;
}

export interface SessionEnvironment {
  commands: SessionCommands;
  streamTransport: StreamTransport;
  listProviderModels(kind: ProviderKind, base: string, key: string): Promise<ModelListResult>;
  storage: KeyValueStorage;
  /** Puts the appearance settings and the zoom on the document. */
  applySettings(settings: Settings, zoomPercent: number): void;
  /** The end-of-turn sound; the conversation view owns it and hands it in. */
  playCompletionChime(volume: number): void;
  /** Readies that sound when a turn starts, inside the user's gesture that started it. */
  prepareCompletionChime?(volume: number): void;
  /**
   * Loads that sound ahead of any turn; called once, a while after start-up. It waits for a
   * quiet moment, which `busy` (a turn streaming) puts off.
   */
  loadCompletionChime?(volume: number, busy: () => boolean): void;
  now(): number;
  runAgentLoop(request: AgentTurnRequest, env: Partial<AgentLoopEnv>): Promise<AgentTurnOutcome | void>;
  /**
   * Calls `listener` with the key (null: all keys) whenever another window of the program
   * changes the stored values; answers the function that stops listening.
   */
  watchStorage?(listener: (key: string | null) => void): () => void;
  /**
   * Windows tell each other when they saved the sessions file, so that one that hears nothing
   * knows the file still holds what it wrote last and need not read it back before a save, and
   * which sessions they deleted, so that no other window saves them back.
   */
  sessionNotices?: SessionNotices;
  /**
   * Calls `save` before the window closes; the window waits a while for it, and stays when it
   * answers "keep". Answers the function that stops that.
   */
  beforeWindowClose?(save: () => Promise<"keep" | void>): () => void;
  /** Runs `run` once the page's first frame has been painted (at once where nothing paints). */
  afterFirstFrame?(run: () => void): void;
  /** Runs `run` once the page's next frame has been painted (at once where nothing paints). */
  afterNextFrame?(run: () => void): void;
}

export type SessionNotice = { kind: "saved" } | { kind: "deleted"; ids: string[] };

export interface SessionNotices {
  /** This window saved the sessions file. */
  announceSave(): void;
  /** This window deleted these sessions. */
  announceDeleted(ids: readonly string[]): void;
  /** Calls `listener` with what another window did; answers the function that stops listening. */
  watch(listener: (notice: SessionNotice) => void): () => void;
}

const sessionNoticesChannel = "frim-sessions";

/** A notice as it arrived; anything else on the channel is no notice. */
function noticeOf(data: unknown): SessionNotice | null {
  if (typeof data !== "object" || data === null) return null;
  const { kind, ids } = data as { kind?: unknown; ids?: unknown };
  if (kind === "saved") return { kind };
  if (kind === "deleted" && Array.isArray(ids))
    return { kind, ids: ids.filter((id): id is string => typeof id === "string") };
  return null;
}

/**
 * Between windows of the program's page (one origin): a broadcast channel. One channel object
 * both speaks and listens, since a channel never hears its own messages but would hear those
 * of a second object in the same window.
 */
export function broadcastSessionNotices(): SessionNotices | undefined {
  if (typeof BroadcastChannel === "undefined") return undefined;
  let channel: BroadcastChannel | null = null;
  const listeners = new Set<(notice: SessionNotice) => void>();
  const open = () => {
    if (!channel) {
      channel = new BroadcastChannel(sessionNoticesChannel);
      channel.onmessage = (event: MessageEvent) => {
        const notice = noticeOf(event.data);
        if (notice) for (const l of [...listeners]) l(notice);
      };
    }
    return channel;
  };
  return {
    announceSave: () => open().postMessage({ kind: "saved" } satisfies SessionNotice),
    announceDeleted: (ids) => open().postMessage({ kind: "deleted", ids: [...ids] } satisfies SessionNotice),
    watch(listener) {
      open();
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** Another window's writes arrive as the page's `storage` events; its own never do. */
export function watchPageStorage(listener: (key: string | null) => void): () => void {
  if (typeof window === "undefined") return () => {};
  const onStorage = (event: StorageEvent) => listener(event.key);
  window.addEventListener("storage", onStorage);
  return () => window.removeEventListener("storage", onStorage);
}

export function applySettingsToDocument(settings: Settings, zoomPercent: number): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.setAttribute("data-theme", settings.theme);
  root.setAttribute("data-translucent-sidebar", String(Boolean(settings.translucentSidebar)));
  root.setAttribute("data-compact", String(Boolean(settings.compactDensity)));
  root.style.setProperty("--app-font-size", `${settings.fontSize}px`);
  if (document.body) document.body.style.zoom = `${zoomPercent}%`;
  applyAccent(settings.accentColor, settings.theme);
}

export function afterFirstFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "undefined") return run();
  // the callback runs before the frame is painted; the task after it runs once it is
  requestAnimationFrame(() => setTimeout(run));
}

/** The shell waits for `save` before it closes the window. */
function beforeShellWindowClose(save: () => Promise<"keep" | void>): () => void {
  return internalsOrNull()?.onBeforeClose?.(save) ?? (() => {});
}

export const localStorageKeyValue: KeyValueStorage = {
  read: readStored,
  write: writeStored,
  kept: async () => {
    await internalsOrNull()?.window.checkStorage?.();
  },
};

export function nativeSessionEnvironment(): SessionEnvironment {
  return {
    commands: { ...native, savePersistedSessions: new SessionsWriter().save },
    streamTransport: nativeStreamTransport,
    // The agent's loop, its tools and the providers' model lists are fetched the first time a turn
    // or a listing needs them: the first frame has no use for them.
    listProviderModels: (kind, base, key) => import("../agent/lazy").then((m) => m.listProviderModels(kind, base, key)),
    storage: localStorageKeyValue,
    applySettings: applySettingsToDocument,
    playCompletionChime: () => {},
    now: () => Date.now(),
    runAgentLoop: (request, env) => import("../agent/lazy").then((m) => m.runAgentLoop(request, env)),
    watchStorage: watchPageStorage,
    sessionNotices: broadcastSessionNotices(),
    beforeWindowClose: beforeShellWindowClose,
    afterFirstFrame,
    // at start-up the next frame is the first one
    afterNextFrame: afterFirstFrame,
  };
}
