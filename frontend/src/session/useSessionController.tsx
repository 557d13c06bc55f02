import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { createSessionController, type SessionController } from "./controller";
import { computePickerModels, deriveValues, type DerivedValues } from "./derive";
import type { SessionEnvironment } from "./environment";
import type { SessionState } from "./store";
import { useStoreSelector } from "./useStoreSelector";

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
  | "commitProviderAddress"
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
  | "workspaceClient"
  | "runTurn"
  | "runTurnAfterNextFrame"
  | "stopAgent"
>;

/** What a view may call: the handlers, and the state as it is at the moment of the call. */
export type SessionActions = SessionHandlers & Pick<SessionController, "getState" | "subscribe">;

/** Everything at once: the state, the derived values and the handlers. */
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
    commitProviderAddress: c.commitProviderAddress,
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
    workspaceClient: c.workspaceClient,
    runTurn: c.runTurn,
    runTurnAfterNextFrame: c.runTurnAfterNextFrame,
    stopAgent: c.stopAgent,
  };
}

/** One controller for the component's lifetime, started while it is mounted. */
function useOwnController(env?: Partial<SessionEnvironment>): SessionController {
  const [controller] = useState(() => createSessionController(env));
  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);
  return controller;
}

function useWholeValue(controller: SessionController): SessionControllerValue {
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  const handlers = useMemo(() => handlersOf(controller), [controller]);
  return useMemo(() => ({ ...state, ...deriveValues(state), ...handlers }), [state, handlers]);
}

/**
 * The session controller as React state, read whole (every change renders the caller again).
 * The environment is read on the first render only (tests pass fakes).
 */
export function useSessionController(env?: Partial<SessionEnvironment>): SessionControllerValue {
  return useWholeValue(useOwnController(env));
}

const SessionContext = createContext<SessionController | null>(null);

/** Runs one controller and offers it to every view below (`useSessionStore`, `useSessionActions`). */
export function SessionControllerProvider({
  env,
  children,
}: {
  env?: Partial<SessionEnvironment>;
  children: ReactNode;
}) {
  const controller = useOwnController(env);
  return <SessionContext.Provider value={controller}>{children}</SessionContext.Provider>;
}

function useProvided(): SessionController {
  const controller = useContext(SessionContext);
  if (!controller) throw new Error("useSession needs a SessionControllerProvider above it.");
  return controller;
}

/** The part of the state a view draws; the view renders again only when that part changes. */
export function useSessionStore<T>(selector: (state: SessionState) => T, isEqual?: (a: T, b: T) => boolean): T {
  return useStoreSelector(useProvided(), selector, isEqual);
}

/** The handlers, and the current state for use inside them. Never renders the caller again. */
export function useSessionActions(): SessionActions {
  return useProvided();
}

/** The whole value from the provider: for small trees and tests; views read slices instead. */
export function useSession(): SessionControllerValue {
  return useWholeValue(useProvided());
}

/** The models the pickers offer for the provider of the settings. */
export function usePickerModels() {
  const settings = useSessionStore((s) => s.settings);
  return useMemo(() => computePickerModels(settings), [settings]);
}
