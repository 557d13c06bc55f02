// The slash commands the composer's text asks for, above the box.
import type { SlashCommand } from "../../model/types";
import { Popover } from "../../ui";

export function SlashMenu({
  matches,
  onSlashCommand,
}: {
  matches: readonly SlashCommand[];
  onSlashCommand: (command: string) => void;
}) {
  return (
    <Popover
      role="listbox"
      label="Slash Commands"
      title="Slash Commands"
      style={{ bottom: "calc(100% - 6px)", left: 16, right: 16, maxWidth: 420 }}
    >
      {matches.map((m) => (
        <button key={m.cmd} type="button" className="popover-item" role="option" onClick={() => onSlashCommand(m.cmd)}>
          <span style={{ fontFamily: "var(--font-mono)", color: "var(--accent-text)" }}>{m.cmd}</span>
          <span style={{ fontSize: 11, color: "var(--text-tertiary)", textAlign: "right" }}>{m.desc}</span>
        </button>
      ))}
    </Popover>
  );
}
