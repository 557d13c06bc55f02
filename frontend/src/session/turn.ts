// The turn runner: one turn at a time, its remote preparation (sign-in and probe), the approval
// it waits for, its closing toast and the completion chime.
import type { AgentCallbacks, AgentTurnRequest, ProviderFailure } from "../agent/loop/types";
import { errorMessage, errorTextForm } from "../model/errorText";
import type { ApprovalRequest, FileTab, Message, Session, SshHost } from "../model/types";
import type { SshTarget } from "../native/records";
import type { Credentials } from "./credentials";
import {
  addCost,
  fileTabIntoSession,
  providerFailureText,
  stopSessionStreaming,
  sessionWorkspacePath,
  turnDurationLabel,
  turnModelId,
} from "./derive";
import { lifetime, type SessionStore } from "./store";
import type { Toasts } from "./toasts";

export const completionChimeVolume = 0.28;
/**
 * How long after the first frame the chime is loaded (at the next quiet moment). Loading it
 * starts the engine's media framework, which holds the page for a moment (tens of milliseconds,
 * half a second on a machine that never played media before): done then, it costs no streamed
 * answer a frame.
 */
export const chimeLoadDelayMs = 1_500;

interface TurnHandle {
  abort: AbortController;
  sessionId: string;
  approval: ApprovalRequest | null;
}

/** Aborts a turn and denies the approval it waits for. */
function abortTurn(turn: TurnHandle): void {
  turn.abort.abort();
  turn.approval?.resolve(false);
}

export function turn(
  store: SessionStore,
  hosts: Pick<Credentials, "resolveSshTarget" | "probeSshHost">,
  { pushToast }: Pick<Toasts, "pushToast">,
) {
  const { env } = store;
  const life = lifetime();
  let currentTurn: TurnHandle | null = null;
  let chimeLoadTimer: ReturnType<typeof setTimeout> | null = null;

  /** Sign-in and probe of a remote turn; [target, proceed]. */
  const prepareRemote = async (
    host: SshHost | undefined,
    signal: AbortSignal,
    endEarly: (content: string) => void,
  ): Promise<[SshTarget | null, boolean]> => {
    if (!host) {
      endEarly("The SSH host for this session is no longer registered — re-create the session with a configured host.");
      return [null, false];
    }
    const target = await hosts.resolveSshTarget(host);
    if (!target) {
      endEarly(`SSH sign-in to ${host.name} was cancelled — the turn was aborted before any tool ran.`);
      return [null, false];
    }
    if (signal.aborted) return [null, false];
    const outcome = await hosts.probeSshHost(host, target, true);
    if (outcome.kind === "failed") {
      endEarly(`SSH connection to ${host.name} failed: ${errorMessage(outcome.error)}`);
      return [null, false];
    }
    if (outcome.kind === "refused") {
      endEarly(`SSH probe failed for ${host.name}: ${outcome.message}`);
      return [null, false];
    }
    return [target, true];
  };

  const turnCallbacks = (
    handle: TurnHandle,
    sessionId: string,
    updateMessage: (updater: (m: Message) => Message) => void,
  ): AgentCallbacks => ({
    onUpdateMessage: updateMessage,
    onFileModified: (tab: FileTab) => {
      const { sessions } = store.getState();
      const session = sessions.find((s) => s.id === sessionId);
      if (!session) return tab.id;
      const filed = fileTabIntoSession(session, tab);
      store.commit({
        sessions: sessions.map((s) => (s.id === sessionId ? filed.session : s)),
        previewOpen: true,
        workbenchMode: "diff",
      });
      return filed.id;
    },
    onTokensAdded: (tokens, costUsd) =>
      store.updateSession(sessionId, (s) => ({
        ...s,
        tokensUsed: (s.tokensUsed || 0) + tokens,
        costUsd: addCost(s.costUsd, costUsd),
      })),
    onRequestApproval: (toolName, summary, argsPreview) => {
      if (handle.abort.signal.aborted) return Promise.resolve(false);
      return new Promise<boolean>((resolve) => {
        let answered = false;
        const request: ApprovalRequest = {
          id: `appr-${env.now()}`,
          toolName,
          summary,
          argsPreview,
          resolve: (approved: boolean) => {
            if (answered) return;
            answered = true;
            if (handle.approval === request) handle.approval = null;
            if (store.getState().pendingApproval === request) store.commit({ pendingApproval: null });
            resolve(approved);
          },
        };
        handle.approval = request;
        store.commit({ pendingApproval: request });
      });
    },
  });

  /**
   * Runs one turn in a session: the user's message, the agent's answer, and the closing of the
   * turn. Supersedes a running turn. Resolves when the turn is over (callers need not wait).
   */
  const runTurn = (sessionId: string, prompt: string, specMode: boolean, record?: Session): Promise<void> => {
    readyChime();
    return startTurn(sessionId, prompt, specMode, record);
  };

  /**
   * The send that makes a session also brings its conversation up: the view is drawn in one
   * frame and the turn starts in the task after it, so that the mount and the turn's first
   * drawing are not one long task. The chime is readied now, while the gesture still counts.
   */
  const runTurnAfterNextFrame = (sessionId: string, prompt: string, specMode: boolean, record?: Session): void => {
    readyChime();
    (env.afterNextFrame ?? ((run: () => void) => run()))(() => {
      // the window went, or the session was deleted, in the meantime
      if (!life.live || !store.getState().sessions.some((s) => s.id === sessionId)) return;
      void startTurn(sessionId, prompt, specMode, record);
    });
  };

  /** The chime's media is readied inside the gesture that starts a turn (autoplay rules). */
  const readyChime = (): void => {
    if (!store.getState().settings.soundEffects) return;
    try {
      env.prepareCompletionChime?.(completionChimeVolume);
    } catch {
      // the chime is not worth a turn
    }
  };

  const startTurn = async (sessionId: string, prompt: string, specMode: boolean, record?: Session): Promise<void> => {
    const state = store.getState();
    const session = state.sessions.find((s) => s.id === sessionId) ?? record;
    if (!session) return;
    const host = session.remoteHostId ? state.sshHosts.find((h) => h.id === session.remoteHostId) : undefined;
    const workspacePath = sessionWorkspacePath(session, state.workspaces, state.systemInfo);

    if (currentTurn) abortTurn(currentTurn);
    const handle: TurnHandle = { abort: new AbortController(), sessionId, approval: null };
    currentTurn = handle;
    const signal = handle.abort.signal;

    const history = session.messages;
    const ms = env.now();
    const assistantId = `msg-a-${ms + 1}`;
    const userMessage: Message = { id: `msg-u-${ms}`, role: "user", content: prompt, timestamp: "Just now" };
    const assistant: Message = {
      id: assistantId,
      role: "assistant",
      content: "",
      timestamp: "Now",
      isStreaming: true,
      steps: [],
    };
    store.updateSession(sessionId, (s) => ({
      ...s,
      status: "running",
      updatedLabel: "Now",
      messages: [...s.messages, userMessage, assistant],
    }));
    store.commit({ isStreaming: true });
    const started = env.now();
    const settings = store.getState().settings;

    const updateMessage = (updater: (m: Message) => Message) =>
      store.updateSession(sessionId, (s) => ({
        ...s,
        messages: s.messages.map((m) => (m.id === assistantId ? updater(m) : m)),
      }));
    const endEarly = (content: string) => updateMessage((m) => ({ ...m, content, isStreaming: false }));

    let failed = false;
    let providerError: ProviderFailure | undefined;
    try {
      let remote: SshTarget | null = null;
      let proceed = true;
      if (session.remoteHostId) {
        [remote, proceed] = await prepareRemote(host, signal, endEarly);
      }
      // Stopped while signing in or probing: nothing of the turn may run any more.
      if (proceed && !signal.aborted) {
        const request: AgentTurnRequest = {
          prompt,
          history,
          workspacePath,
          modelId: turnModelId(settings, session.modelId),
          reasoning: session.reasoning || settings.defaultReasoning,
          autonomy: session.autonomy || settings.defaultAutonomy,
          specMode,
          settings,
          signal,
          remote,
          skills: store.getState().skills,
          callbacks: turnCallbacks(handle, sessionId, updateMessage),
        };
        const outcome = await env.runAgentLoop(request, {
          streamTransport: env.streamTransport,
          commands: env.commands,
          now: env.now,
        });
        providerError = outcome?.providerError;
      }
    } catch (error) {
      failed = true;
      endEarly(`Harness error: ${errorTextForm(error)}`);
    }

    if (currentTurn === handle) {
      currentTurn = null;
      handle.approval?.resolve(false);
      store.commit({ isStreaming: false, pendingApproval: null });
    } else {
      handle.approval?.resolve(false);
    }
    const aborted = signal.aborted;
    const durationLabel = turnDurationLabel(env.now() - started);
    // A newer turn in the same session is running: its status is the one to show.
    const supersededHere = currentTurn !== null && (currentTurn as TurnHandle).sessionId === sessionId;
    store.updateSession(sessionId, (s) => ({
      ...s,
      status: supersededHere ? s.status : aborted || failed || providerError ? "needs_review" : "completed",
      durationLabel,
      messages: s.messages.map((m) => (m.id === assistantId ? { ...m, isStreaming: false } : m)),
    }));
    if (!aborted && providerError) {
      // The answer is an error text; a success toast and the chime would tell the user otherwise.
      pushToast("Agent turn failed", providerFailureText(providerError), "error");
    } else if (!aborted) {
      if (settings.soundEffects) {
        try {
          env.playCompletionChime(completionChimeVolume);
        } catch {
          // a sound that cannot play is no reason to lose the toast
        }
      }
      pushToast("Agent finished turn", `Provider: ${settings.agentProvider}`, "success");
    }
  };

  /** Stops the running turn: its session is marked for review and nothing more of it runs. */
  const stopAgent = (): void => {
    const running = currentTurn;
    if (running) {
      currentTurn = null;
      abortTurn(running);
    }
    const state = store.getState();
    state.pendingApproval?.resolve(false);
    const targetId = running ? running.sessionId : store.getState().activeSessionId;
    store.commit({
      isStreaming: false,
      pendingApproval: null,
      sessions: store.getState().sessions.map((s) => (s.id === targetId ? stopSessionStreaming(s) : s)),
    });
  };

  /** A session is going away: a turn running in it stops first. */
  const stopTurnIn = (sessionId: string): void => {
    if (currentTurn?.sessionId === sessionId) stopAgent();
  };

  /** Loads the chime a while after the first frame, with sound effects on and the window still there. */
  const start = (): void => {
    const current = life.begin();
    const loadChime = env.loadCompletionChime;
    if (!loadChime) return;
    const afterFirstFrame = env.afterFirstFrame ?? ((run: () => void) => run());
    afterFirstFrame(() => {
      if (!current()) return;
      chimeLoadTimer = setTimeout(() => {
        chimeLoadTimer = null;
        if (!current() || !store.getState().settings.soundEffects) return;
        try {
          loadChime(completionChimeVolume, () => store.getState().isStreaming);
        } catch {
          // the chime is not worth a start-up
        }
      }, chimeLoadDelayMs);
    });
  };

  const dispose = (): void => {
    life.end();
    if (chimeLoadTimer !== null) clearTimeout(chimeLoadTimer);
    chimeLoadTimer = null;
  };

  return { runTurn, runTurnAfterNextFrame, stopAgent, stopTurnIn, start, dispose };
}
