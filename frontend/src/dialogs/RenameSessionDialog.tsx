import { useState, type KeyboardEvent } from "react";
import type { Session } from "../model/types";
import { DialogButtons, DialogFrame } from "./DialogFrame";

export interface RenameSessionDialogProps {
  session: Session | null;
  onClose: () => void;
  onConfirm: (id: string, title: string) => void;
}

export function RenameSessionDialog(props: RenameSessionDialogProps) {
  // A new target brings its own title into the box.
  return props.session ? <RenameForm key={props.session.id} {...props} session={props.session} /> : null;
}

function RenameForm({ session, onClose, onConfirm }: RenameSessionDialogProps & { session: Session }) {
  const [text, setText] = useState(session.title);
  const title = text.trim();
  const save = () => {
    if (title === "") return;
    onConfirm(session.id, title);
    onClose();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    save();
  };
  return (
    <DialogFrame title="Rename Session" width={420} gap={14} onClose={onClose}>
      <input
        className="frim-input"
        autoFocus
        aria-label="Session name"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <DialogButtons>
        <button type="button" className="btn-secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn-primary" disabled={title === ""} onClick={save}>
          Save Name
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
