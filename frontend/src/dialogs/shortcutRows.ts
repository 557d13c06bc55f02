// The shortcuts table: its own wording over the registry's keys, so a changed key shows here
// at once. Tab is the composer's own key and has no command.
import { commandById, commandKeys } from "../commands/registry";

export interface ShortcutRow {
  keys: string;
  description: string;
}

const rows: readonly [command: string | null, description: string][] = [
  ["palette", "Open command palette & session search"],
  ["newSession", "Start a new Frim session"],
  ["specMode", "Toggle Spec Mode"],
  [null, "Cycle reasoning level in composer"],
  ["autonomy", "Cycle autonomy level"],
  ["sidebar", "Toggle left sidebar"],
  ["workbench", "Toggle right preview pane"],
  ["settings", "Open Settings window"],
  ["escape", "Stop Agent or close modal"],
];

export function shortcutRows(): ShortcutRow[] {
  return rows.map(([id, description]) => {
    if (id === null) return { keys: "Tab", description };
    const command = commandById(id);
    const keys = command && commandKeys(command);
    if (!keys) throw new Error(`the shortcuts table's command ${id} has no keys in the registry`);
    return { keys, description };
  });
}
