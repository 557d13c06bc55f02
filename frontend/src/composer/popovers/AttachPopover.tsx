// The attach button and its pop-over: a typed path, or one of the usual files.
import { Plus } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Popover, PopoverAnchor, popoverButton, type PopoverSwitch } from "../../ui";

const quickPicks = ["README.md", "package.json", "src/App.tsx"];

interface AttachFormProps {
  text: string;
  setText: (text: string) => void;
  onAddAttachment: (path: string) => void;
  close: () => void;
}

/** The field takes the keyboard each time the pop-over opens; what was typed stays till it is added. */
function AttachForm({ text, setText, onAddAttachment, close }: AttachFormProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
  }, []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const path = text.trim();
    if (path === "") return;
    onAddAttachment(path);
    setText("");
    close();
  };
  return (
    <>
      <form onSubmit={submit} style={{ display: "flex", gap: 6, padding: "4px 4px 6px" }}>
        <input
          ref={field}
          className="frim-input"
          style={{ flex: 1, minWidth: 0 }}
          placeholder="src/App.tsx or README.md"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" className="btn-primary">
          Add
        </button>
      </form>
      {quickPicks.map((name) => (
        <button
          key={name}
          type="button"
          className="popover-item"
          onClick={() => {
            onAddAttachment(name);
            close();
          }}
        >
          <span style={{ fontFamily: "var(--font-mono)" }}>{name}</span>
        </button>
      ))}
    </>
  );
}

export function AttachPopover({
  pop,
  onAddAttachment,
}: {
  pop: PopoverSwitch;
  onAddAttachment: (path: string) => void;
}) {
  const [text, setText] = useState("");
  return (
    <PopoverAnchor>
      <button
        type="button"
        className={pop.open ? "composer-square-btn active" : "composer-square-btn"}
        aria-label="Attach file"
        {...popoverButton(pop, "Attach workspace file path to prompt")}
      >
        <Plus size={12} aria-hidden />
      </button>
      {pop.open && (
        <Popover width={260} title="Attach Workspace File" label="Attach Workspace File" onClose={pop.close}>
          <AttachForm text={text} setText={setText} onAddAttachment={onAddAttachment} close={pop.close} />
        </Popover>
      )}
    </PopoverAnchor>
  );
}
