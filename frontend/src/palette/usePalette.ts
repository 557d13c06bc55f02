// What the palette draws of the store (the sessions, and the settings its titles follow) and what
// its rows run: the registry's commands, against the state of the moment.
import { useCallback, useMemo } from "react";
import { useActions, type AppCommand } from "../commands";
import { shallowEqual, useSessionActions, useSessionStore, type SessionState } from "../session";
import type { CommandPaletteProps } from "./CommandPalette";
import { paletteActionItems } from "./items";

const paletteOf = (s: SessionState) => ({ sessions: s.sessions, settings: s.settings });

export function usePalette(): CommandPaletteProps {
  const c = useSessionActions();
  const a = useActions();
  const v = useSessionStore(paletteOf, shallowEqual);
  const items = useMemo(
    () => paletteActionItems({ settings: v.settings }, (command: AppCommand) => a.runCommand(command.id)),
    [a, v.settings],
  );
  const onSelectSession = useCallback((id: string) => a.selectSession(id), [a]);
  return {
    open: true,
    actions: items,
    sessions: v.sessions,
    onSelectSession,
    onClose: () => c.closeOverlay("palette"),
  };
}
