import type { Session } from "../model/types";
import { DialogButtons, DialogFrame } from "./DialogFrame";

export interface DeleteSessionDialogProps {
  session: Session | null;
  onClose: () => void;
  onConfirm: (id: string) => void;
}

export function DeleteSessionDialog({ session, onClose, onConfirm }: DeleteSessionDialogProps) {
  if (!session) return null;
  return (
    <DialogFrame title="Delete Session?" width={420} gap={12} onClose={onClose} closeButton={false}>
      <p className="dialog-text">
        This permanently removes <strong>{session.title}</strong> and its local transcript from the workspace sidebar.
      </p>
      <DialogButtons>
        {/* The focus starts on Cancel: Enter alone must not delete a session. */}
        <button type="button" className="btn-secondary" autoFocus onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="btn-destructive"
          onClick={() => {
            onConfirm(session.id);
            onClose();
          }}
        >
          Delete Session
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
