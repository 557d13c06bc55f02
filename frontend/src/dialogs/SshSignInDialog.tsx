// The SSH sign-in: one masked field for the password or the key passphrase of the host a
// turn, a connection test or the workbench is waiting on. It answers the pending request and
// never talks to the host itself; what is typed stays in this component and the controller's
// memory.
import { X } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import type { SshCredentials, SshHost } from "../model/types";
import { Modal } from "../ui";
import { credentialsFromField } from "./SshSignInDialog.credentials";
import "./SshSignInDialog.css";

export interface SshSignInDialogProps {
  host: SshHost | null;
  onSubmit: (credentials: SshCredentials) => void;
  onClose: () => void;
}

export function SshSignInDialog({ host, onSubmit, onClose }: SshSignInDialogProps) {
  // Keyed by host id: another host (or none) starts with an empty field, the same host keeps it.
  return host ? <SignInWindow key={host.id} host={host} onSubmit={onSubmit} onClose={onClose} /> : null;
}

function SignInWindow({
  host,
  onSubmit,
  onClose,
}: {
  host: SshHost;
  onSubmit: (c: SshCredentials) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState("");
  const credentials = credentialsFromField(host, text);

  // Esc must neither close the dialog nor stop a turn behind it: the window-wide key handler
  // leaves alone an Esc that something has already handled.
  useEffect(() => {
    const swallow = (event: KeyboardEvent) => {
      if (event.key === "Escape") event.preventDefault();
    };
    window.addEventListener("keydown", swallow, true);
    return () => window.removeEventListener("keydown", swallow, true);
  }, []);

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (credentials) onSubmit(credentials);
  };
  const isPassword = host.authType === "password";
  return (
    <Modal label="SSH Sign-In Required" width={420} onBackdrop={onClose}>
      <form className="ssh-signin" onSubmit={submit}>
        <div className="ssh-signin-title-row">
          <span className="ssh-signin-title">SSH Sign-In Required</span>
          <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}>
            <X size={14} />
          </button>
        </div>
        <p className="ssh-signin-text">
          Connect to{" "}
          <b className="ssh-signin-target">
            {host.user}@{host.host}:{host.port || 22}
          </b>{" "}
          to run this session. Credentials stay in memory only and are never written to disk.
        </p>
        <label className="ssh-signin-field">
          {isPassword ? (
            <span className="ssh-signin-label">Password</span>
          ) : (
            <span className="ssh-signin-label">
              Key passphrase <span className="ssh-signin-hint">(leave empty if unencrypted)</span>
            </span>
          )}
          <input
            className="frim-input"
            type="password"
            autoFocus
            autoComplete="off"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
        <div className="ssh-signin-actions">
          <button type="button" className="btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn-primary" disabled={!credentials}>
            Connect
          </button>
        </div>
      </form>
    </Modal>
  );
}
