// The session controller: the one store with the modules over it, put together for a window.
// Each module owns one concern and watches the changes it cares about itself; this file only
// hands each what it needs from the others, and starts and ends them with the window.
import { credentials } from "./credentials";
import { nativeSessionEnvironment, type SessionEnvironment } from "./environment";
import { modelListing } from "./modelListing";
import { overlayHandlers } from "./overlayHandlers";
import { persistence } from "./persistence";
import { stats } from "./stats";
import { createSessionStore } from "./store";
import { toasts } from "./toasts";
import { turn } from "./turn";

export function createSessionController(env: Partial<SessionEnvironment> = {}) {
  const store = createSessionStore({ ...nativeSessionEnvironment(), ...env });
  const toast = toasts(store);
  const hosts = credentials(store);
  const overlays = overlayHandlers(store, hosts.cancelSshSignIn);
  const turns = turn(store, hosts, toast);
  const kept = persistence(store, toast, turns.stopTurnIn);
  const models = modelListing(store);
  const system = stats(store);
  // Started in this order: system facts are asked for before the sessions file is read.
  const lifetimes = [system, models, kept, turns];
  let live = false;

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    set: store.set,
    setSessions: store.setSessions,
    updateSession: store.updateSession,
    updateActiveSession: store.updateActiveSession,
    updateSettings: store.updateSettings,
    deleteSession: kept.deleteSession,
    ...overlays,
    commitProviderAddress: models.commitProviderAddress,
    pushToast: toast.pushToast,
    dismissToast: toast.dismissToast,
    addSshHost: hosts.addSshHost,
    removeSshHost: hosts.removeSshHost,
    hasCachedCredentials: hosts.hasCachedCredentials,
    requestSshCredentials: hosts.requestSshCredentials,
    submitSshCredentials: hosts.submitSshCredentials,
    cancelSshSignIn: hosts.cancelSshSignIn,
    resolveSshTarget: hosts.resolveSshTarget,
    testSshHost: hosts.testSshHost,
    workspaceClient: hosts.workspaceClient,
    runTurn: turns.runTurn,
    runTurnAfterNextFrame: turns.runTurnAfterNextFrame,
    stopAgent: turns.stopAgent,
    /** Start-up effects; called when the controller is mounted (again, under strict mode). */
    start: (): void => {
      if (live) return;
      live = true;
      for (const module of lifetimes) module.start();
    },
    /** The controller is unmounted: answers still on their way are dropped. */
    dispose: (): void => {
      live = false;
      for (const module of lifetimes) module.dispose();
    },
  };
}

export type SessionController = ReturnType<typeof createSessionController>;
