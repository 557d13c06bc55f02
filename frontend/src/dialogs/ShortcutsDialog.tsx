import { DialogFrame } from "./DialogFrame";
import { shortcutRows } from "./shortcutRows";

export interface ShortcutsDialogProps {
  open: boolean;
  onClose: () => void;
}

/** Read-only: the keys themselves are handled by the window and the composer. */
export function ShortcutsDialog({ open, onClose }: ShortcutsDialogProps) {
  if (!open) return null;
  return (
    <DialogFrame title="Keyboard Shortcuts" width={460} gap={12} onClose={onClose}>
      <div className="dialog-shortcuts">
        {shortcutRows().map((row) => (
          <div key={row.keys} className="dialog-shortcut-row">
            <span>{row.description}</span>
            <kbd>{row.keys}</kbd>
          </div>
        ))}
      </div>
    </DialogFrame>
  );
}
