// The SSH host form's reading of what was typed: the host record it registers, and whether it
// may. Nothing here resolves the host or tries it; a test or a session does that.
import type { SshAuthType, SshHost } from "../model/types";

export interface HostFormValues {
  displayName: string;
  host: string;
  portText: string;
  user: string;
  authMethod: SshAuthType;
  keyPath: string;
  remoteWorkspace: string;
}

export const emptyHostForm: HostFormValues = {
  displayName: "",
  host: "",
  portText: "22",
  user: "",
  authMethod: "key",
  keyPath: "~/.ssh/id_ed25519",
  remoteWorkspace: "",
};

export const portRangeMessage = "Port must be a number from 1 to 65535.";

/**
 * The leading decimal integer of the text, sign included, leading blanks skipped ("2222x" is
 * 2222); 22 when there is none or it is 0.
 */
export function portFromText(text: string): number {
  const match = /^\s*([+-]?\d+)/.exec(text);
  const value = match ? Number(match[1]) : 0;
  return value === 0 ? 22 : value;
}

/** Every SSH command would refuse a port outside 1-65535 later, so the form refuses it now. */
export function portTextProblem(text: string): string | null {
  const port = portFromText(text);
  return port >= 1 && port <= 65535 ? null : portRangeMessage;
}

/** "Register Host" is offered once a host and a user are typed (blanks do not count). */
export function canRegister(values: HostFormValues): boolean {
  return values.host.trim() !== "" && values.user.trim() !== "";
}

/** The registered host's fields (the controller adds the id); null when the port is refused. */
export function hostFieldsFromForm(values: HostFormValues): Omit<SshHost, "id"> | null {
  if (!canRegister(values) || portTextProblem(values.portText)) return null;
  const host = values.host.trim();
  const user = values.user.trim();
  const fields: Omit<SshHost, "id"> = {
    name: values.displayName.trim() || `${user}@${host}`,
    host,
    port: portFromText(values.portText),
    user,
    authType: values.authMethod,
  };
  const keyPath = values.keyPath.trim();
  if (values.authMethod === "key" && keyPath) fields.keyPath = keyPath;
  const remotePath = values.remoteWorkspace.trim();
  if (remotePath) fields.remotePath = remotePath;
  return fields;
}

/** The form after a registration: the address fields emptied, key path and workspace kept. */
export function hostFormAfterRegister(values: HostFormValues): HostFormValues {
  return { ...values, displayName: "", host: "", user: "", portText: "22", authMethod: "key" };
}

/** "user@host:port", 22 standing for a missing or 0 port. */
export function hostAddress(host: Pick<SshHost, "user" | "host" | "port">): string {
  return `${host.user}@${host.host}:${host.port || 22}`;
}

/** The host card's second line. */
export function hostCardLine(host: SshHost): string {
  return `${hostAddress(host)} · ${host.remotePath ? host.remotePath : "/ (unconfined)"}`;
}
