// OpenSSH's sshd on 127.0.0.1 for the tests of remote workspaces, the front-end's and the real
// program's alike: Debian's sshd at a free high port with its own host key and configuration,
// password sign-in for the test account "frimtest" (created once per machine, its password set
// at every start) and public-key sign-in with the keys a test hands over. The server's own log
// tells which connections it saw. Needs root.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const testUser = "frimtest";
export const testPassword = "frim-test-pw";
const sshdPath = "/usr/sbin/sshd";

/** Why the server cannot run here, or null. */
export function sshdUnavailable() {
  if (typeof process.getuid !== "function" || process.getuid() !== 0) return "needs root";
  if (!existsSync(sshdPath)) return "no sshd";
  return null;
}

/** A new ed25519 key pair at `file` (and `file`.pub), encrypted with `passphrase` unless empty. */
export function keygen(file, passphrase = "") {
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", passphrase, "-f", file], { stdio: "ignore" });
}

/** @returns {Promise<number>} */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/** Whether an SSH server greets on `port` (a listening socket alone could still be starting). */
function greets(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    let data = "";
    const done = (ok) => {
      socket.destroy();
      resolve(ok);
    };
    socket.setTimeout(2000, () => done(false));
    socket.on("data", (chunk) => {
      data += chunk.toString();
      if (data.length >= 4) done(data.startsWith("SSH-"));
    });
    socket.on("error", () => done(false));
  });
}

/** The test account's home, once the account exists. */
export function testUserHome() {
  return execFileSync("sh", ["-c", `getent passwd ${testUser} | cut -d: -f6`], { encoding: "utf8" }).trim();
}

/**
 * Starts a server. `authorizedKeys` are public-key files it accepts for the test account;
 * `config` lines come before the common ones, so they win (sshd keeps a keyword's first value).
 */
export async function startSshd({ authorizedKeys = [], config = [] } = {}) {
  // The lock keeps parallel test processes (and the native SSH tests) from racing on the account.
  const account = `id ${testUser} >/dev/null 2>&1 || useradd -m -s /bin/bash ${testUser}; echo '${testUser}:${testPassword}' | chpasswd`;
  execFileSync("flock", ["/tmp/frim-sshd-test-user.lock", "sh", "-c", account], { stdio: "ignore" });

  const dir = mkdtempSync(join(tmpdir(), "frim-sshd-"));
  chmodSync(dir, 0o755); // sshd reads the authorised keys as the test account
  execFileSync("mkdir", ["-p", "/run/sshd"]);
  const hostKey = join(dir, "host_ed25519");
  keygen(hostKey);
  const keysFile = join(dir, "authorized_keys");
  writeFileSync(keysFile, authorizedKeys.map((file) => readFileSync(file, "utf8")).join(""));
  const logPath = join(dir, "sshd.log");
  const port = await freePort();
  writeFileSync(
    join(dir, "sshd_config"),
    [
      ...config,
      "ListenAddress 127.0.0.1",
      `Port ${port}`,
      `HostKey ${hostKey}`,
      "PidFile none",
      "UsePAM no",
      "StrictModes no",
      `AuthorizedKeysFile ${keysFile}`,
      "PasswordAuthentication yes",
      "KbdInteractiveAuthentication no",
      "PubkeyAuthentication yes",
      "PermitRootLogin no",
      "PrintMotd no",
      "LogLevel VERBOSE",
      "",
    ].join("\n"),
  );
  const server = spawn(sshdPath, ["-D", "-E", logPath, "-f", join(dir, "sshd_config")], { stdio: "ignore" });
  const log = () => (existsSync(logPath) ? readFileSync(logPath, "utf8") : "");
  const deadline = Date.now() + 10_000;
  while (!(await greets(port))) {
    if (server.exitCode !== null || Date.now() > deadline) {
      server.kill("SIGKILL");
      throw new Error(`sshd did not start: ${log()}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return {
    port,
    log,
    /** Connections the server has accepted so far (its "Connection from" lines). */
    connections: () => (log().match(/Connection from 127\.0\.0\.1 port \d+/g) ?? []).length,
    async stop() {
      if (server.exitCode === null) {
        const ended = new Promise((resolve) => server.once("exit", resolve));
        server.kill("SIGTERM");
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
