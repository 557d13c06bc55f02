// The test sshd (testing/sshd.mjs) with two authorised keys, one of them encrypted, and the
// native command runner (`frim-invoke`) to reach it the way the desktop shell would. Remote
// commands run as the same test account the native SSH tests use. Needs root, sshd and a
// built `frim-invoke`; `sshdUnavailable()` says why not when one is missing.
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { SshTarget } from "../../../native/records";
import { keygen, sshdUnavailable as noServer, startSshd as startServer, testUser } from "../../../testing/sshd.mjs";

export { testUser };
export const testUserHome = `/home/${testUser}`;

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../../../..");
const invokeCandidates = [
  process.env.FRIM_INVOKE ?? "",
  join(repoRoot, "build/tests/frim-invoke"),
  join(repoRoot, "build-san/tests/frim-invoke"),
];
export const frimInvokePath = invokeCandidates.find((p) => p && existsSync(p)) ?? "";

export function sshdUnavailable(): string | false {
  return noServer() ?? (frimInvokePath ? false : "no built frim-invoke");
}

export interface TestSshd {
  port: number;
  /** An authorised key without a passphrase. */
  keyPath: string;
  /** An authorised key encrypted with `keyPassphrase`. */
  encryptedKeyPath: string;
  keyPassphrase: string;
  target(over?: Partial<SshTarget>): SshTarget;
  /** Runs one native command headless; rejects with its error text, as the bridge does. */
  invoke<T>(name: string, args: Record<string, unknown>): Promise<T>;
  stop(): Promise<void>;
}

export async function startSshd(): Promise<TestSshd> {
  const keys = mkdtempSync(join(tmpdir(), "frim-fe-keys-"));
  const home = join(keys, "home"); // the client's HOME: its known-hosts file learns the server here
  mkdirSync(home);
  const keyPath = join(keys, "id_ed25519");
  const encryptedKeyPath = join(keys, "id_ed25519_pass");
  const keyPassphrase = "right horse battery";
  keygen(keyPath);
  keygen(encryptedKeyPath, keyPassphrase);
  const server = await startServer({ authorizedKeys: [`${keyPath}.pub`, `${encryptedKeyPath}.pub`] });
  const port = server.port;

  return {
    port,
    keyPath,
    encryptedKeyPath,
    keyPassphrase,
    target: (over = {}) => ({ host: "127.0.0.1", port, user: testUser, authType: "key", keyPath, ...over }),
    invoke: <T>(name: string, args: Record<string, unknown>) =>
      new Promise<T>((done, fail) => {
        execFile(
          frimInvokePath,
          [name, JSON.stringify(args)],
          { env: { ...process.env, HOME: home }, timeout: 60_000 },
          (error, stdout, stderr) => {
            // the runner may log before its error text, which is the last line
            if (error) return fail(stderr.trim().split("\n").pop() || String(error));
            const lines = stdout.trim().split("\n");
            done(JSON.parse(lines[lines.length - 1]) as T);
          },
        );
      }),
    stop: async () => {
      await server.stop();
      rmSync(keys, { recursive: true, force: true });
    },
  };
}
