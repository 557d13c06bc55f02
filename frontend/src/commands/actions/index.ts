// Every action of the window, one file per area, bound to one controller. The registry's rows
// run against `commandContext()`; views take the handlers they call from `actionsOf(c)`.
import { activeSessionOf, useSessionActions, type SessionActions } from "../../session";
import { commandById } from "../registry";
import type { CommandContext } from "../types";
import { composerActions } from "./composer";
import { mcpOf } from "./mcp";
import { sessionHandlers } from "./session";
import { windowActions } from "./window";
import { workbenchActions } from "./workbench";

function bind(c: SessionActions) {
  const window = windowActions(c);
  const workbench = workbenchActions(c);
  const session = sessionHandlers(c);

  function commandContext(): CommandContext {
    return {
      session: c,
      activeSession: activeSessionOf(c.getState()) ?? undefined,
      setComposerText: (text) => c.set("composerText", text),
      updateActiveSession: c.updateActiveSession,
      showWorkbench: workbench.showWorkbench,
      openSettings: window.openSettings,
      pushToast: c.pushToast,
      now: () => Date.now(),
      stopWithToast: window.stopWithToast,
      cycleAutonomy: session.cycleAutonomy,
      openNewWindow: window.openNewWindow,
      toggleFullscreen: window.toggleFullscreen,
      escape: window.escape,
    };
  }

  return {
    ...window,
    ...workbench,
    ...session,
    ...composerActions(c, commandContext),
    toggleMcpServer: (id: string) => mcpOf(c).toggle(id),
    addMcpServer: (...args: Parameters<ReturnType<typeof mcpOf>["add"]>) => mcpOf(c).add(...args),
    /** What a command of the registry runs against, as the state is now. */
    commandContext,
    /** Runs a command of the registry by its id (the palette's and the sidebar's actions). */
    runCommand(id: string) {
      commandById(id)?.run(commandContext());
    },
  };
}

export type WindowActions = ReturnType<typeof bind>;

const bound = new WeakMap<object, WindowActions>();

/** The actions over this controller, made once per controller. */
export function actionsOf(c: SessionActions): WindowActions {
  let found = bound.get(c);
  if (!found) {
    found = bind(c);
    bound.set(c, found);
  }
  return found;
}

/** The window's actions, for a view under the session provider. */
export function useActions(): WindowActions {
  return actionsOf(useSessionActions());
}
