// A real OpenSSH server on 127.0.0.1 for the workbench's remote tests: Debian's sshd at a free
// port with its own host key, and the SSH tests' account with a password. Needs root.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const testUser = "frimtest";
export const testPassword = "frim-test-pw";

/** Why the remote tests cannot run here, or false. */
export function sshdMissing(): string | false {
  if (typeof process.getuid !== "function" || process.getuid() !== 0) return "not root";
  if (!existsSync("/usr/sbin/sshd")) return "no sshd";
  return false;
}

function ensureAccount(): void {
  // The same lock as the native SSH tests, which create the same account.
  const script = `id ${testUser} >/dev/null 2>&1 || useradd -m -s /bin/bash ${testUser}; echo '${testUser}:${testPassword}' | chpasswd`;
  execFileSync("flock", ["/tmp/frim-sshd-test-user.lock", "sh", "-c", script]);
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

function answers(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    let data = "";
    const done = (ok: boolean) => {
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

export interface RunningSshd {
  port: number;
  home: string;
  stop(): void;
  log(): string;
}

export async function startSshd(): Promise<RunningSshd> {
  ensureAccount();
  const dir = mkdtempSync(join(tmpdir(), "frim-wb-sshd-"));
  mkdirSync("/run/sshd", { recursive: true });
  const hostKey = join(dir, "host_ed25519");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", hostKey]);
  const port = await freePort();
  const config = [
    "ListenAddress 127.0.0.1",
    `Port ${port}`,
    `HostKey ${hostKey}`,
    "PidFile none",
    "UsePAM no",
    "StrictModes no",
    "PasswordAuthentication yes",
    "KbdInteractiveAuthentication no",
    "PubkeyAuthentication no",
    "PermitRootLogin no",
    "PrintMotd no",
    "MaxStartups 200",
    "MaxSessions 50",
    "",
  ].join("\n");
  writeFileSync(join(dir, "sshd_config"), config);
  const logPath = join(dir, "sshd.log");
  const child: ChildProcess = spawn("/usr/sbin/sshd", ["-D", "-e", "-f", join(dir, "sshd_config")], { stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  child.stdout?.on("data", (d) => (log += d));
  child.stderr?.on("data", (d) => (log += d));
  const until = Date.now() + 10_000;
  while (!(await answers(port))) {
    if (child.exitCode !== null || Date.now() > until) throw new Error(`sshd did not come up: ${log}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  const home = execFileSync("sh", ["-c", `getent passwd ${testUser} | cut -d: -f6`], { encoding: "utf8" }).trim();
  return {
    port,
    home,
    log: () => log || (existsSync(logPath) ? readFileSync(logPath, "utf8") : ""),
    stop() {
      child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
