// OpenSSH's sshd on 127.0.0.1 for the real-program tests of remote workspaces, as the native
// SSH tests run it: Debian's sshd at a free high port with its own host key and configuration,
// password and public-key sign-in for the test account "frimtest" (created once per machine,
// its password set at every start), an authorised key encrypted with a passphrase, and a git
// repository in the account's home. The server's own log tells which connections it saw.
// Needs root.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, waitFor } from "./harness.mjs";

export const testUser = "frimtest";
export const testPassword = "frim-test-pw";
const sshdPath = "/usr/sbin/sshd";

/** Why the server cannot run here, or null. */
export function sshdUnavailable() {
  if (typeof process.getuid === "function" && process.getuid() !== 0) return "needs root";
  if (!existsSync(sshdPath)) return "no sshd";
  return null;
}

function accepts(port) {
  return new Promise((done) => {
    const socket = createConnection({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      done(true);
    });
    socket.on("error", () => done(false));
  });
}

/** Runs a shell script as the test account, in its home. */
export function asTestUser(script) {
  return execFileSync("runuser", ["-u", testUser, "--", "bash", "-c", script], { encoding: "utf8", cwd: `/home/${testUser}` });
}

export async function startTestSshd() {
  // The lock keeps parallel test processes from racing on the account.
  const account = `id ${testUser} >/dev/null 2>&1 || useradd -m -s /bin/bash ${testUser}; echo '${testUser}:${testPassword}' | chpasswd`;
  execFileSync("flock", ["/tmp/frim-sshd-test-user.lock", "sh", "-c", account], { stdio: "ignore" });

  const dir = mkdtempSync(join(tmpdir(), "frim-e2e-sshd-"));
  chmodSync(dir, 0o755); // sshd reads the authorised keys as the test account
  execFileSync("mkdir", ["-p", "/run/sshd"]);
  const keygen = (file, pass) => execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", pass, "-f", file], { stdio: "ignore" });
  const hostKey = join(dir, "host_ed25519");
  const encryptedKeyPath = join(dir, "id_ed25519_pass");
  const keyPassphrase = "correct horse key";
  keygen(hostKey, "");
  keygen(encryptedKeyPath, keyPassphrase);
  writeFileSync(join(dir, "authorized_keys"), readFileSync(`${encryptedKeyPath}.pub`, "utf8"));
  const logPath = join(dir, "sshd.log");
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
      "LogLevel VERBOSE",
      "",
    ].join("\n"),
  );
  const server = spawn(sshdPath, ["-D", "-E", logPath, "-f", join(dir, "sshd_config")], { stdio: "ignore" });
  await waitFor("sshd to listen", () => accepts(port), 10_000);

  // A repository in the remote home, with one committed file the agent will list and edit.
  const repo = `/home/${testUser}/${dir.split("/").pop()}-repo`;
  asTestUser(
    `set -e; mkdir -p '${repo}'; cd '${repo}'; git init -q; git config user.email t@example.invalid; git config user.name T;` +
      ` printf 'hello from the remote side\\n' > notes.txt; git add notes.txt; git commit -qm init`,
  );

  const log = () => (existsSync(logPath) ? readFileSync(logPath, "utf8") : "");
  return {
    port,
    encryptedKeyPath,
    keyPassphrase,
    repo,
    log,
    /** Connections the server has accepted so far (its "Connection from" lines). */
    connections: () => (log().match(/Connection from 127\.0\.0\.1 port \d+/g) ?? []).length,
    async stop() {
      if (server.exitCode === null) {
        const ended = new Promise((r) => server.once("exit", r));
        server.kill("SIGTERM");
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
      rmSync(repo, { recursive: true, force: true });
    },
  };
}
