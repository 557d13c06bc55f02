import { useState } from "react";
import type { McpTransport } from "../model/types";
import { DialogButtons, DialogFrame } from "./DialogFrame";

export interface AddMcpServerDialogProps {
  open: boolean;
  onClose: () => void;
  onAdd: (name: string, transport: McpTransport, command: string) => void;
}

export const defaultMcpCommand = "npx -y @modelcontextprotocol/server-filesystem .";

/**
 * The fields outlive the dialog (it stays mounted while closed): after an add only the name is
 * emptied, so the next server of the same kind needs only a new name.
 */
export function AddMcpServerDialog({ open, onClose, onAdd }: AddMcpServerDialogProps) {
  const [name, setName] = useState("");
  const [transport, setTransport] = useState<McpTransport>("stdio");
  const [command, setCommand] = useState(defaultMcpCommand);
  if (!open) return null;
  const ready = name.trim() !== "" && command.trim() !== "";
  const connect = () => {
    if (!ready) return;
    onAdd(name.trim(), transport, command.trim());
    setName("");
    onClose();
  };
  return (
    <DialogFrame title="Add MCP Server" width={460} gap={12} onClose={onClose}>
      <label className="dialog-field">
        <span>Server Name</span>
        <input
          className="frim-input"
          autoFocus
          placeholder="e.g. filesystem-local"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <label className="dialog-field">
        <span>Transport</span>
        <select className="frim-input" value={transport} onChange={(e) => setTransport(e.target.value as McpTransport)}>
          <option value="stdio">stdio (Local process)</option>
          <option value="http">Streamable HTTP / SSE</option>
        </select>
      </label>
      <label className="dialog-field">
        <span>Command or Endpoint URL</span>
        <input
          className="frim-input"
          style={{ fontFamily: "var(--font-mono)" }}
          value={command}
          onChange={(e) => setCommand(e.target.value)}
        />
      </label>
      <DialogButtons>
        <button type="button" className="btn-secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn-primary" disabled={!ready} onClick={connect}>
          Connect Server
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
