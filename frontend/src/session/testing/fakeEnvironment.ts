// A session environment for tests: in-memory storage, a sessions "file", an in-memory
// workspace behind the command client, a scriptable SSH probe and a log of what the
// controller did outside itself.
import { nodeRelayTransport } from "../../agent/loop/testing/nodeTransports";
import type { ModelListResult } from "../../agent/providers/config";
import { FakeWorkspace, type FakeWorkspaceOptions } from "../../agent/tools/testing/fakeCommands";
import type { ProviderKind, Session, Settings } from "../../model/types";
import type { SshProbeResult, SshTarget, SystemRuntimeInfo, SystemStatsInfo } from "../../native/records";
import type { SessionCommands, SessionEnvironment, SessionNotice, SessionNotices } from "../environment";

export class MemoryStorage {
  readonly values = new Map<string, string>();
  readonly writes: [string, string][] = [];
  constructor(initial: Record<string, unknown> = {}) {
    for (const [key, value] of Object.entries(initial))
      this.values.set(key, typeof value === "string" ? value : JSON.stringify(value));
  }
  read = (key: string) => this.values.get(key) ?? null;
  write = (key: string, text: string) => {
    this.values.set(key, text);
    this.writes.push([key, text]);
  };
  json(key: string): unknown {
    const text = this.values.get(key);
    return text === undefined ? undefined : JSON.parse(text);
  }
  writesOf(key: string): number {
    return this.writes.filter(([k]) => k === key).length;
  }
}

export interface FakeEnvOptions {
  storage?: Record<string, unknown>;
  /** What the sessions file holds: a list, null (no file), or an Error to fail the load. */
  storedSessions?: Session[] | null | Error;
  /**
   * The failing load's file is unreadable for what it holds: it can be set aside (answering
   * this path); otherwise setting it aside fails as the load did.
   */
  setAsideTo?: string;
  /** What the native side puts back when it sets a file aside for bad bytes only. */
  mendedSessions?: unknown[];
  /** Hold the sessions load until the test calls `releaseLoad`. */
  holdLoad?: boolean;
  systemInfo?: Partial<SystemRuntimeInfo>;
  workspace?: FakeWorkspaceOptions;
  probe?: (target: SshTarget) => SshProbeResult | Promise<SshProbeResult>;
  models?: (kind: ProviderKind, base: string, key: string) => ModelListResult | Promise<ModelListResult>;
  save?: (sessions: Session[]) => Promise<void>;
  stats?: () => Promise<SystemStatsInfo>;
  now?: () => number;
}

export const testSystemInfo: SystemRuntimeInfo = {
  platform: "linux",
  arch: "x86_64",
  appVersion: "1.15.0",
  hostName: "devbox",
  homeDir: "/home/dev",
  currentDir: "/home/dev/project",
  webviewEngine: "WebKitGTK",
  shellName: "bash",
  supportsMica: false,
};

export function fakeEnvironment(options: FakeEnvOptions = {}) {
  const storage = new MemoryStorage(options.storage);
  const workspace = new FakeWorkspace(options.workspace);
  const log = {
    saved: [] as Session[][],
    probes: [] as SshTarget[],
    chimes: [] as number[],
    /** Chimes readied when a turn started. */
    chimesReadied: [] as number[],
    /** Chimes loaded ahead of any turn. */
    chimesLoaded: [] as number[],
    /** What the controller's chime load asks to put itself off. */
    chimeBusy: null as (() => boolean) | null,
    applied: [] as [Settings, number][],
    themes: [] as string[],
    listings: [] as [ProviderKind, string, string][],
    statsCalls: 0,
    loads: 0,
    /** What was set aside, and where to. */
    setAside: [] as [Error, string][],
  };
  let file: Session[] | null | Error = options.storedSessions === undefined ? null : options.storedSessions;
  let releaseLoad: () => void = () => {};
  const held = options.holdLoad ? new Promise<void>((resolve) => (releaseLoad = resolve)) : Promise.resolve();

  const commands: SessionCommands = {
    ...workspace.commands,
    getSystemInfo: async () => ({ ...testSystemInfo, ...options.systemInfo }),
    getSystemStats: async () => {
      log.statsCalls++;
      return options.stats ? options.stats() : { cpuPercent: 10, memUsedGb: 4, memTotalGb: 16, uptimeSecs: 60 };
    },
    loadPersistedSessions: async () => {
      log.loads++;
      await held;
      if (file instanceof Error) throw file;
      return file === null ? null : structuredClone(file);
    },
    savePersistedSessions: async (sessions) => {
      const copy = structuredClone(sessions) as unknown as Session[];
      if (options.save) await options.save(copy);
      log.saved.push(copy);
      file = copy;
    },
    setAsidePersistedSessions: async () => {
      if (!(file instanceof Error)) return null;
      if (options.setAsideTo === undefined) throw file;
      log.setAside.push([file, options.setAsideTo]);
      file = options.mendedSessions ? (structuredClone(options.mendedSessions) as Session[]) : null;
      return options.setAsideTo;
    },
    sshProbeConnection: async (target) => {
      log.probes.push(target);
      return options.probe
        ? options.probe(target)
        : { ok: true, remoteUser: target.user, remoteHost: target.host, authMethod: "password", message: "Connected" };
    },
    setWindowTheme: async (theme) => {
      log.themes.push(theme);
    },
  };

  const env: Partial<SessionEnvironment> = {
    commands,
    // Model calls only ever reach loopback from tests; anything else fails the test.
    streamTransport: nodeRelayTransport(),
    storage,
    listProviderModels: async (kind, base, key) => {
      log.listings.push([kind, base, key]);
      return options.models ? options.models(kind, base, key) : { status: 200, models: [], error: null };
    },
    applySettings: (settings, zoom) => void log.applied.push([settings, zoom]),
    playCompletionChime: (volume) => void log.chimes.push(volume),
    prepareCompletionChime: (volume) => void log.chimesReadied.push(volume),
    loadCompletionChime: (volume, busy) => {
      log.chimesLoaded.push(volume);
      log.chimeBusy = busy;
    },
    now: options.now ?? (() => Date.now()),
    // one window alone, whose load starts at once; tests that want the others hand them in
    sessionNotices: undefined,
    afterFirstFrame: (run) => run(),
    afterNextFrame: (run) => run(),
  };
  return {
    env,
    storage,
    workspace,
    log,
    releaseLoad: () => releaseLoad(),
    get file() {
      return file;
    },
  };
}

/** Lets every settled promise run its reactions. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/**
 * The windows' notices as the broadcast channel carries them: each window's `notices()` hears
 * every other window, never itself, and a notice arrives in a later task, not during the call.
 */
export function noticeBus() {
  const windows = new Set<(notice: SessionNotice) => void>();
  const sent: SessionNotice[] = [];
  return {
    sent,
    notices(): SessionNotices {
      let mine: ((notice: SessionNotice) => void) | null = null;
      const post = (notice: SessionNotice) => {
        sent.push(notice);
        for (const l of [...windows]) if (l !== mine) setTimeout(() => windows.has(l) && l(notice), 0);
      };
      return {
        announceSave: () => post({ kind: "saved" }),
        announceDeleted: (ids) => post({ kind: "deleted", ids: [...ids] }),
        watch(listener) {
          const l = (notice: SessionNotice) => listener(notice);
          mine = l;
          windows.add(l);
          return () => void windows.delete(l);
        },
      };
    },
  };
}
