// The test sshd (frontend/src/testing/sshd.mjs) for the real-program tests of remote
// workspaces: password sign-in, an authorised key encrypted with a passphrase, and a git
// repository in the test account's home. Needs root.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { keygen, sshdUnavailable, startSshd, testPassword, testUser } from "../../frontend/src/testing/sshd.mjs";

export { sshdUnavailable, testPassword, testUser };

/** Runs a shell script as the test account, in its home. */
export function asTestUser(script) {
  return execFileSync("runuser", ["-u", testUser, "--", "bash", "-c", script], {
    encoding: "utf8",
    cwd: `/home/${testUser}`,
  });
}

export async function startTestSshd() {
  const keys = mkdtempSync(join(tmpdir(), "frim-e2e-keys-"));
  const encryptedKeyPath = join(keys, "id_ed25519_pass");
  const keyPassphrase = "correct horse key";
  keygen(encryptedKeyPath, keyPassphrase);
  const server = await startSshd({ authorizedKeys: [`${encryptedKeyPath}.pub`] });

  // A repository in the remote home, with one committed file the agent will list and edit.
  const repo = `/home/${testUser}/${keys.split("/").pop()}-repo`;
  asTestUser(
    `set -e; mkdir -p '${repo}'; cd '${repo}'; git init -q; git config user.email t@example.invalid; git config user.name T;` +
      ` printf 'hello from the remote side\\n' > notes.txt; git add notes.txt; git commit -qm init`,
  );

  return {
    port: server.port,
    encryptedKeyPath,
    keyPassphrase,
    repo,
    log: server.log,
    connections: server.connections,
    async stop() {
      await server.stop();
      rmSync(keys, { recursive: true, force: true });
      rmSync(repo, { recursive: true, force: true });
    },
  };
}
