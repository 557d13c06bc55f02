// Signing in to a real sshd with an encrypted key: a wrong passphrase must not stay in the
// credential cache, so the next turn and the next connection test ask for it again.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { sshdUnavailable, startSshd, testUser, type TestSshd } from "../agent/tools/testing/sshd";
import type { AgentTurnRequest } from "../agent/loop/types";
import { seedSessions } from "../model/seeds";
import type { Session, SshHost } from "../model/types";
import type { SshProbeResult } from "../native/records";
import { createSessionController, type SessionController } from "./controller";
import { findOverlay } from "./overlays";
import { fakeEnvironment, settle } from "./testing/fakeEnvironment";

const unavailable = sshdUnavailable();

describe.skipIf(unavailable)("sign-in with an encrypted key on a real sshd", () => {
  let sshd: TestSshd;
  let controller: SessionController | null = null;
  beforeAll(async () => {
    sshd = await startSshd();
  }, 30_000);
  afterAll(async () => {
    await sshd?.stop();
  });
  afterEach(() => controller?.dispose());

  async function setup() {
    const host: SshHost = {
      id: "ssh-enc",
      name: "enc",
      host: "127.0.0.1",
      port: sshd.port,
      user: testUser,
      authType: "key",
      keyPath: sshd.encryptedKeyPath,
    };
    const session: Session = {
      ...structuredClone(seedSessions[0]),
      id: "sess-r",
      messages: [],
      remoteHostId: host.id,
      remoteWorkspacePath: "/tmp",
    };
    const fake = fakeEnvironment({
      storage: { "frim-ssh-hosts-v1": [host] },
      storedSessions: [session],
      probe: (target) => sshd.invoke<SshProbeResult>("ssh_probe_connection", { target }),
    });
    const turns: AgentTurnRequest[] = [];
    controller = createSessionController({
      ...fake.env,
      runAgentLoop: async (request) => {
        turns.push(request);
        request.callbacks.onUpdateMessage((m) => ({ ...m, content: "ran", isStreaming: false }));
      },
    });
    controller.start();
    await settle();
    return { c: controller, host, turns };
  }

  /** Waits for the sign-in request and answers it with this passphrase. */
  async function answerSignIn(c: SessionController, keyPassphrase: string) {
    const pending = () => findOverlay(c.getState().overlays, "sshSignIn")?.request;
    for (let i = 0; i < 100 && !pending(); i++) await settle();
    expect(pending()?.host.id).toBe("ssh-enc");
    c.submitSshCredentials({ keyPassphrase });
  }

  it("a wrong passphrase is dropped after a turn, and the next turn asks again", async () => {
    const { c, host, turns } = await setup();
    const first = c.runTurn("sess-r", "ls", false);
    await answerSignIn(c, "wrong passphrase");
    await first;
    const failed = c.getState().sessions[0].messages.at(-1)!.content;
    expect(failed).toMatch(/^SSH (connection to|probe failed for) enc/);
    expect(failed).toContain("Could not decrypt SSH key");
    expect(c.hasCachedCredentials(host.id)).toBe(false);
    expect(turns).toHaveLength(0);

    const second = c.runTurn("sess-r", "ls", false);
    await answerSignIn(c, sshd.keyPassphrase);
    await second;
    expect(turns).toHaveLength(1);
    expect(turns[0].remote).toMatchObject({
      host: "127.0.0.1",
      port: sshd.port,
      user: testUser,
      keyPassphrase: sshd.keyPassphrase,
    });
    expect(c.hasCachedCredentials(host.id)).toBe(true);
  }, 60_000);

  it("a wrong passphrase is dropped after a connection test, and the next test asks again", async () => {
    const { c, host } = await setup();
    const first = c.testSshHost(host);
    await answerSignIn(c, "wrong passphrase");
    await expect(first).rejects.toThrow(/Could not decrypt SSH key/);
    expect(c.hasCachedCredentials(host.id)).toBe(false);

    const second = c.testSshHost(host);
    await answerSignIn(c, sshd.keyPassphrase);
    expect(await second).not.toBe("");
    expect(c.hasCachedCredentials(host.id)).toBe(true);
  }, 60_000);
});
