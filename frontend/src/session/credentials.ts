// SSH hosts and their credentials: the sign-in dialog, the target of an operation on a host, and
// the probe. Credentials are held in this module's memory only, never in the state or on disk,
// and are forgotten with their host (removed here or by another window).
import { errorMessage } from "../model/errorText";
import type { SshCredentials, SshHost, SshSignInRequest } from "../model/types";
import type { SshTarget } from "../native/records";
import { localWorkspace, pickedWorkspace, remoteWorkspace, type WorkspaceClient } from "../workspace/client";
import { buildSshTarget, isAuthLooking } from "./derive";
import { findOverlay, withOverlay, withoutOverlay } from "./overlays";
import type { SessionStore } from "./store";

/** What a probe of a host came to: connected, refused by the probe, or failed to run at all. */
export type ProbeOutcome =
  { kind: "connected"; message: string } | { kind: "refused"; message: string } | { kind: "failed"; error: unknown };

export function credentials(store: SessionStore) {
  const held = new Map<string, SshCredentials>();
  /** The sign-in the dialog shows, and the answer every caller for its host waits on. */
  let pendingSignIn: { request: SshSignInRequest; answer: Promise<SshCredentials | null> } | null = null;

  // Whatever takes a host out of the list (another window, too) takes its credentials along.
  store.watch((previous, next) => {
    if (previous.sshHosts === next.sshHosts) return;
    for (const id of held.keys()) if (!next.sshHosts.some((h) => h.id === id)) held.delete(id);
  });

  const signInRequest = (): SshSignInRequest | undefined =>
    findOverlay(store.getState().overlays, "sshSignIn")?.request;

  const cancelSshSignIn = (): void => {
    signInRequest()?.resolve(null);
  };

  const addSshHost = (fields: Omit<SshHost, "id">): SshHost => {
    const host: SshHost = { ...fields, id: `ssh-${store.env.now().toString(36)}` };
    store.commit({ sshHosts: [...store.getState().sshHosts, host] });
    return host;
  };

  const removeSshHost = (id: string): void => {
    held.delete(id);
    if (signInRequest()?.host.id === id) cancelSshSignIn();
    store.commit({ sshHosts: store.getState().sshHosts.filter((h) => h.id !== id) });
  };

  /** Whether credentials of this host are held in memory (never their values). */
  const hasCachedCredentials = (hostId: string): boolean => held.has(hostId);

  /**
   * Asks the user for a host's credentials. Operations on one host often start together (a
   * listing and its git status, a tool and the explorer): while the dialog for that host is
   * open they all wait on its one answer. A request for another host answers the open one
   * with null, as a cancel, and takes the dialog over.
   */
  const requestSshCredentials = (host: SshHost): Promise<SshCredentials | null> => {
    const open = pendingSignIn;
    if (open && open.request === signInRequest() && open.request.host.id === host.id) return open.answer;
    signInRequest()?.resolve(null);
    let request!: SshSignInRequest;
    const answer = new Promise<SshCredentials | null>((resolve) => {
      request = {
        host,
        resolve: (credentials) => {
          if (pendingSignIn?.request === request) pendingSignIn = null;
          if (signInRequest() === request)
            store.commit({ overlays: withoutOverlay(store.getState().overlays, "sshSignIn") });
          resolve(credentials);
        },
      };
    });
    pendingSignIn = { request, answer };
    store.commit({ overlays: withOverlay(store.getState().overlays, { kind: "sshSignIn", request }) });
    return answer;
  };

  const submitSshCredentials = (credentials: SshCredentials): void => {
    const request = signInRequest();
    if (!request) return;
    held.set(request.host.id, credentials);
    request.resolve(credentials);
  };

  const resolveSshTarget = async (host: SshHost): Promise<SshTarget | null> => {
    let credentials = held.get(host.id);
    if (!credentials) {
      const answer = await requestSshCredentials(host);
      if (!answer) return null;
      credentials = answer;
      held.set(host.id, answer);
    }
    return buildSshTarget(host, credentials);
  };

  /**
   * Probes a host. A failure that reads like authentication forgets its credentials, so that
   * the next operation asks for them again; `forgetOnRefusal` forgets them on any refusal of
   * the probe too (a turn that cannot start signs in afresh the next time).
   */
  const probeSshHost = async (host: SshHost, target: SshTarget, forgetOnRefusal = false): Promise<ProbeOutcome> => {
    let reply;
    try {
      reply = await store.env.commands.sshProbeConnection(target);
    } catch (error) {
      if (isAuthLooking(errorMessage(error))) held.delete(host.id);
      return { kind: "failed", error };
    }
    if (!reply.ok) {
      if (forgetOnRefusal || isAuthLooking(reply.message || "Probe failed")) held.delete(host.id);
      return { kind: "refused", message: reply.message };
    }
    return { kind: "connected", message: reply.message };
  };

  /**
   * The workspace of a session for the explorer, diff view, terminal and inline save: local, or
   * its SSH host's, decided again at each operation from the session as it is then. A remote
   * operation asks `resolveSshTarget` for the target each time (signing in when nothing is
   * cached); a session whose host is gone gets no target, as if the sign-in was cancelled.
   */
  const workspaceClient = (sessionId: string): WorkspaceClient =>
    pickedWorkspace(() => {
      const { sessions } = store.getState();
      const session = sessions.find((s) => s.id === sessionId);
      if (!session?.remoteHostId) return localWorkspace(store.env.commands);
      const hostId = session.remoteHostId;
      return remoteWorkspace(async () => {
        const host = store.getState().sshHosts.find((h) => h.id === hostId);
        return host ? resolveSshTarget(host) : null;
      }, store.env.commands);
    });

  /** The computers view's connection test: the probe's message, or an error with its text. */
  const testSshHost = async (host: SshHost): Promise<string> => {
    const target = await resolveSshTarget(host);
    if (!target) throw new Error("Authentication cancelled");
    const outcome = await probeSshHost(host, target);
    // A native rejection is its own text, which the view shows unchanged (no "Error: ").
    if (outcome.kind === "failed") throw outcome.error;
    if (outcome.kind === "refused") throw new Error(outcome.message || "Probe failed");
    return outcome.message;
  };

  return {
    addSshHost,
    removeSshHost,
    hasCachedCredentials,
    requestSshCredentials,
    submitSshCredentials,
    cancelSshSignIn,
    resolveSshTarget,
    probeSshHost,
    workspaceClient,
    testSshHost,
  };
}

export type Credentials = ReturnType<typeof credentials>;
