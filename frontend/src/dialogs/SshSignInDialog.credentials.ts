// What the sign-in dialog answers with: the text as typed, never trimmed.
import type { SshCredentials, SshHost } from "../model/types";

/** Credentials from the one field; null when a password host has no password yet. */
export function credentialsFromField(host: Pick<SshHost, "authType">, text: string): SshCredentials | null {
  if (host.authType === "password") return text === "" ? null : { password: text };
  return text === "" ? {} : { keyPassphrase: text };
}
