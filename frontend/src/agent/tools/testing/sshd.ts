// A real OpenSSH server on 127.0.0.1 for front-end tests, and the native command runner
// (`frim-invoke`) to reach it the way the desktop shell would. The server runs Debian's sshd
// at a free high port with its own host key and configuration; remote commands run as the
// same test account the native SSH tests use. Needs root, sshd and a built `frim-invoke`;
// `sshdUnavailable()` says why not when one is missing.
import { execFile, execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection, createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { SshTarget } from "../../../native/records";

export const testUser = "frimtest";
export const testUserHome = `/home/${testUser}`;
const testPassword = "frim-test-pw";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../../../..");
const invokeCandidates = [process.env.FRIM_INVOKE ?? "", join(repoRoot, "build/tests/frim-invoke"), join(repoRoot, "build-san/tests/frim-invoke")];
export const frimInvokePath = invokeCandidates.find((p) => p && existsSync(p)) ?? "";
const sshdPath = "/usr/sbin/sshd";

export function sshdUnavailable(): string | false {
  if (typeof process.getuid === "function" && process.getuid() !== 0) return "not root";
  if (!existsSync(sshdPath)) return "no sshd";
  if (!frimInvokePath) return "no built frim-invoke";
  return false;
}

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => done(port));
    });
    server.on("error", fail);
  });
}

function accepts(port: number): Promise<boolean> {
  return new Promise((done) => {
    const socket = createConnection({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      done(true);
    });
    socket.on("error", () => done(false));
  });
}

/** The account, made once per machine; the lock keeps parallel test processes from racing. */
function ensureTestAccount(): void {
  const script = `id ${testUser} >/dev/null 2>&1 || useradd -m -s /bin/bash ${testUser}; echo '${testUser}:${testPassword}' | chpasswd`;
  execFileSync("flock", ["/tmp/frim-sshd-test-user.lock", "sh", "-c", script], { stdio: "ignore" });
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
  ensureTestAccount();
  const dir = mkdtempSync(join(tmpdir(), "frim-fe-sshd-"));
  chmodSync(dir, 0o755); // sshd reads the authorised keys as the test account
  const home = join(dir, "home"); // the client's HOME: its known-hosts file learns the server here
  execFileSync("mkdir", ["-p", home, "/run/sshd"]);
  const keyPath = join(dir, "id_ed25519");
  const encryptedKeyPath = join(dir, "id_ed25519_pass");
  const keyPassphrase = "right horse battery";
  const hostKey = join(dir, "host_ed25519");
  const keygen = (file: string, pass: string) => execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", pass, "-f", file], { stdio: "ignore" });
  keygen(hostKey, "");
  keygen(keyPath, "");
  keygen(encryptedKeyPath, keyPassphrase);
  writeFileSync(join(dir, "authorized_keys"), readFileSync(`${keyPath}.pub`, "utf8") + readFileSync(`${encryptedKeyPath}.pub`, "utf8"));
  const port = await freePort();
  writeFileSync(
    join(dir, "sshd_config"),
    [
      "ListenAddress 127.0.0.1",
      `Port ${port}`,
      `HostKey ${hostKey}`,
      "PidFile none",
      "UsePAM no",
      "StrictModes no",
      `AuthorizedKeysFile ${join(dir, "authorized_keys")}`,
      "PasswordAuthentication yes",
      "KbdInteractiveAuthentication no",
      "PubkeyAuthentication yes",
      "PermitRootLogin no",
      "PrintMotd no",
      "",
    ].join("\n"),
  );
  const server: ChildProcess = spawn(sshdPath, ["-D", "-e", "-f", join(dir, "sshd_config")], { stdio: "ignore" });
  const deadline = Date.now() + 10_000;
  while (!(await accepts(port))) {
    if (Date.now() > deadline) {
      server.kill("SIGKILL");
      throw new Error("sshd did not start listening");
    }
    await new Promise((r) => setTimeout(r, 50));
  }

  return {
    port,
    keyPath,
    encryptedKeyPath,
    keyPassphrase,
    target: (over = {}) => ({ host: "127.0.0.1", port, user: testUser, authType: "key", keyPath, ...over }),
    invoke: <T>(name: string, args: Record<string, unknown>) =>
      new Promise<T>((done, fail) => {
        execFile(frimInvokePath, [name, JSON.stringify(args)], { env: { ...process.env, HOME: home }, timeout: 60_000 }, (error, stdout, stderr) => {
          // the runner may log before its error text, which is the last line
          if (error) return fail(stderr.trim().split("\n").pop() || String(error));
          const lines = stdout.trim().split("\n");
          done(JSON.parse(lines[lines.length - 1]) as T);
        });
      }),
    stop: async () => {
      if (server.exitCode === null) {
        const ended = new Promise((r) => server.once("exit", r));
        server.kill("SIGTERM");
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
