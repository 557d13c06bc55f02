import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { SessionController, type SessionState } from "./controller";
import { deriveValues, type DerivedValues } from "./derive";
import type { SessionEnvironment } from "./environment";

/** The controller's handlers, stable for the controller's lifetime. */
export type SessionHandlers = Pick<
  SessionController,
  | "set"
  | "setSessions"
  | "updateSession"
  | "updateActiveSession"
  | "deleteSession"
  | "updateSettings"
  | "openOverlay"
  | "closeOverlay"
  | "toggleOverlay"
  | "pushToast"
  | "dismissToast"
  | "addSshHost"
  | "removeSshHost"
  | "hasCachedCredentials"
  | "requestSshCredentials"
  | "submitSshCredentials"
  | "cancelSshSignIn"
  | "resolveSshTarget"
  | "testSshHost"
  | "runTurn"
  | "stopAgent"
>;

/** Everything a view may read or call: the state, the derived values and the handlers. */
export type SessionControllerValue = SessionState & DerivedValues & SessionHandlers;

function handlersOf(c: SessionController): SessionHandlers {
  return {
    set: c.set,
    setSessions: c.setSessions,
    updateSession: c.updateSession,
    updateActiveSession: c.updateActiveSession,
    deleteSession: c.deleteSession,
    updateSettings: c.updateSettings,
    openOverlay: c.openOverlay,
    closeOverlay: c.closeOverlay,
    toggleOverlay: c.toggleOverlay,
    pushToast: c.pushToast,
    dismissToast: c.dismissToast,
    addSshHost: c.addSshHost,
    removeSshHost: c.removeSshHost,
    hasCachedCredentials: c.hasCachedCredentials,
    requestSshCredentials: c.requestSshCredentials,
    submitSshCredentials: c.submitSshCredentials,
    cancelSshSignIn: c.cancelSshSignIn,
    resolveSshTarget: c.resolveSshTarget,
    testSshHost: c.testSshHost,
    runTurn: c.runTurn,
    stopAgent: c.stopAgent,
  };
}

/**
 * The session controller as React state. Create it once, at the root; the environment is read
 * on the first render only (pass `playCompletionChime` there, tests pass fakes).
 */
export function useSessionController(env?: Partial<SessionEnvironment>): SessionControllerValue {
  const [controller] = useState(() => new SessionController(env));
  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  const handlers = useMemo(() => handlersOf(controller), [controller]);
  return useMemo(() => ({ ...state, ...deriveValues(state), ...handlers }), [state, handlers]);
}

const SessionContext = createContext<SessionControllerValue | null>(null);

/** Runs one controller and offers it to every view below through `useSession`. */
export function SessionControllerProvider({ env, children }: { env?: Partial<SessionEnvironment>; children: ReactNode }) {
  const value = useSessionController(env);
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionControllerValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error("useSession needs a SessionControllerProvider above it.");
  return value;
}
