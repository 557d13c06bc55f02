// The overlays' views and the command palette, one chunk fetched when the first of them opens:
// they share the modal frame and its focus trap.
import { Modal } from "../ui";
import { ViewSlot } from "./ViewSlot";

export { PalettePane } from "../palette/PalettePane";

export {
  AddMcpPane,
  DeletePane,
  RenamePane,
  SessionMenuPane,
  ShortcutsPane,
  SshSignInPane,
} from "../dialogs/DialogPanes";

/** A plain stand-in for an overlay whose view is not part of this build yet. */
export function OverlaySlot({
  name,
  onClose,
  closeLabel = "Close",
}: {
  name: string;
  onClose: () => void;
  closeLabel?: string;
}) {
  return (
    <Modal label={name} width={360}>
      <ViewSlot name={name} style={{ minHeight: 120 }}>
        <button type="button" className="btn-secondary" onClick={onClose}>
          {closeLabel}
        </button>
      </ViewSlot>
    </Modal>
  );
}
