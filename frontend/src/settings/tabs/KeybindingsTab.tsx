import { TabHeading } from "./TabHeading";

export const keybindingRows: readonly (readonly [keys: string, description: string])[] = Object.freeze([
  ["Ctrl+K", "Open Command Palette & Session Search"],
  ["Ctrl+N", "Start New Frim Session"],
  ["Shift+Tab", "Toggle Spec Mode"],
  ["Tab", "Cycle Reasoning Level (when composer empty)"],
  ["Ctrl+L", "Cycle Autonomy Level"],
  ["Ctrl+B", "Toggle Left Sidebar"],
  ["Ctrl+\\", "Toggle Right Output Preview Pane"],
  ["Ctrl+,", "Open Settings Window"],
  ["Esc", "Stop Active Agent / Dismiss Overlay"],
]);

export function KeybindingsTab() {
  return (
    <div>
      <TabHeading title="Windows Keyboard Shortcuts" />
      <div className="settings-block">
        {keybindingRows.map(([keys, description]) => (
          <div key={keys} className="settings-key-row">
            <span>{description}</span>
            <kbd className="settings-kbd">{keys}</kbd>
          </div>
        ))}
      </div>
    </div>
  );
}
