import { commandById, commandKeys } from "../../commands";
import { TabHeading } from "./TabHeading";

// The keys come from the command registry, where the key handler finds them too; Tab in an
// empty composer is the composer's own and has no command.
const rows: readonly (readonly [command: string | null, description: string])[] = [
  ["palette", "Open Command Palette & Session Search"],
  ["newSession", "Start New Frim Session"],
  ["specMode", "Toggle Spec Mode"],
  [null, "Cycle Reasoning Level (when composer empty)"],
  ["autonomy", "Cycle Autonomy Level"],
  ["sidebar", "Toggle Left Sidebar"],
  ["workbench", "Toggle Right Output Preview Pane"],
  ["settings", "Open Settings Window"],
  ["escape", "Stop Active Agent / Dismiss Overlay"],
];

export function keybindingRows(): [keys: string, description: string][] {
  return rows.map(([id, description]) => {
    const command = id === null ? undefined : commandById(id);
    return [(command && commandKeys(command)) ?? "Tab", description];
  });
}

export function KeybindingsTab() {
  return (
    <div>
      <TabHeading title="Windows Keyboard Shortcuts" />
      <div className="settings-block">
        {keybindingRows().map(([keys, description]) => (
          <div key={description} className="settings-key-row">
            <span>{description}</span>
            <kbd className="settings-kbd">{keys}</kbd>
          </div>
        ))}
      </div>
    </div>
  );
}
