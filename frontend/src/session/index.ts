// The session store and turn runner, as the views use them.
//
//   <SessionControllerProvider env={{ playCompletionChime }}>   // once, at the root
//   const text = useSessionStore((s) => s.composerText);      // a view reads what it draws
//   const actions = useSessionActions();                       // handlers; actions.getState()
//                                                              // inside them for the current state
//   (useSessionController(env) / useSession() give everything at once, for tests and small trees.)
//
// The state has three parts (see store.ts): the user's data (settings, workspaces,
// sessions, computers, MCP servers, connectors, skills, SSH hosts; stored, and SSH credentials
// held in memory apart from the state), the window's own state (view, sizes, overlays, the
// composer's text and attachments, toasts) and the runtime (system facts, the running turn).
//
// State (read-only for views; see SessionState): settings, workspaces, sessions, computers,
// mcpServers, connectors, skills, sshHosts, systemInfo, localStats, activeView,
// activeSessionId, filterStatus, groupBy, sidebarOpen, sidebarWidth, previewOpen,
// workbenchWidth, workbenchMode, isMaximized, zoomPercent, composerText, attachments,
// isStreaming, pendingApproval, overlays (one list, see overlays.ts), settingsTab, toasts,
// sessionsLoaded.
// Derived on every render: activeSession, activeRemoteHost, sessionWorkspace, workspacePath,
// pickerModels.
//
// Handlers:
//   set(key, value | prev => value)      any UI value (not the managed ones: isStreaming,
//                                        pendingApproval, overlays, toasts, …)
//   setSessions / updateSession(id, fn) / updateActiveSession(fn)
//   deleteSession(id)                    use this to delete: it stops that session's turn first
//   updateSettings(patch | fn)           stored and applied to the document at once
//   openOverlay(o) / closeOverlay(kind) / toggleOverlay(o)   dialogs, palette, menus
//   commitProviderAddress()              a base or endpoint field was left or confirmed: list
//                                        the models there (key edits list after 800 ms quiet)
//   pushToast(title, description?, variant = "info"), dismissToast(id)
//   addSshHost(fields), removeSshHost(id)
//   runTurn(sessionId, prompt, specMode, record?)   starts (and supersedes) a turn
//   runTurnAfterNextFrame(…)            the same, in the task after the next frame (a send that
//                                        also brings the conversation up)
//   stopAgent()                          Stop / Esc; the caller shows its toast
//   pendingApproval.resolve(true | false)           the approval card's two buttons
//   submitSshCredentials(creds), cancelSshSignIn()  the sign-in dialog's answers
//   resolveSshTarget(host), testSshHost(host)       workbench and computers view
//   workspaceClient(sessionId)           the session's files, git and commands, local or over
//                                        SSH (see workspace/client.ts)
export type {
  ManagedKey,
  RuntimeState,
  SessionState,
  SessionStore,
  SettableKey,
  Updater,
  UserData,
  WindowState,
} from "./store";
export { createSessionController } from "./controller";
export type { SessionController } from "./controller";
export { completionChimeVolume } from "./turn";
export { keyListingQuietMs } from "./modelListing";
export { statsPollMs } from "./stats";
export { toastLifetimeMs } from "./toasts";
export {
  activeSessionOf,
  addCost,
  buildSshTarget,
  computePickerModels,
  deriveValues,
  fileTabIntoSession,
  formatContextWindow,
  isAuthLooking,
  isListableAddress,
  listedModelId,
  mergeLoadedSessions,
  readStoredSessions,
  placeholderSystemInfo,
  rewriteComputersForStart,
  rewriteWorkspacesForStart,
  stopSessionStreaming,
  sessionWorkspacePath,
  turnDurationLabel,
} from "./derive";
export type { DerivedValues } from "./derive";
export { applySettingsToDocument, nativeSessionEnvironment } from "./environment";
export type { KeyValueStorage, SessionCommands, SessionEnvironment } from "./environment";
export { escapeOrder, escapeTarget, findOverlay, overlayOrder, withOverlay, withoutOverlay } from "./overlays";
export type { Overlay, OverlayKind, OverlayOf } from "./overlays";
export { SessionSaver, sessionSaveDelayMs } from "./saver";
export {
  buildSession,
  homeWorkspace,
  homeWorkspaceId,
  sessionTitle,
  starterPrompts,
  workspaceNameFromPath,
} from "./sessionFactory";
export type { NewSessionChoice } from "./sessionFactory";
export { shallowEqual, useStoreSelector } from "./useStoreSelector";
export type { ReadableStore } from "./useStoreSelector";
export {
  SessionControllerProvider,
  useSession,
  usePickerModels,
  useSessionActions,
  useSessionController,
  useSessionStore,
} from "./useSessionController";
export type { SessionActions, SessionControllerValue, SessionHandlers } from "./useSessionController";
