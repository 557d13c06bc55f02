import { afterEach, describe, expect, it } from "vitest";
import { storageKeys } from "../model/storage";
import type { SshHost } from "../model/types";
import type { SessionController } from "./controller";
import { settle } from "./testing/fakeEnvironment";
import { disposeStarted, session, setup, webHost } from "./testing/startedController";

afterEach(disposeStarted);

describe("SSH hosts and sign-in", () => {
  it("stores hosts without credentials and forgets credentials with the host", async () => {
    const t = setup();
    const host = t.controller.addSshHost({ name: "web1", host: "h", port: 22, user: "u", authType: "password" });
    expect(host.id).toMatch(/^ssh-[0-9a-z]+$/);
    const target = t.controller.resolveSshTarget(host);
    expect(t.signInRequest?.host).toBe(host);
    t.controller.submitSshCredentials({ password: "secret" });
    expect(await target).toEqual({ host: "h", port: 22, user: "u", authType: "password", password: "secret" });
    expect(t.signInRequest).toBeNull();
    expect(JSON.stringify(t.storage.json(storageKeys.sshHosts))).not.toContain("secret");
    expect(await t.controller.resolveSshTarget(host)).toMatchObject({ password: "secret" }); // no second sign-in
    t.controller.removeSshHost(host.id);
    expect(t.controller.hasCachedCredentials(host.id)).toBe(false);
    expect(t.state.sshHosts).toEqual([]);
  });

  it("gives a session's workspace: local, or its host's with a sign-in asked for at the first operation", async () => {
    const t = setup({
      storage: { [storageKeys.sshHosts]: [webHost] },
      storedSessions: [session("s-local"), session("s-web", { remoteHostId: webHost.id })],
    });
    await settle();
    const local = t.controller.workspaceClient("s-local");
    const remote = t.controller.workspaceClient("s-web");
    await local.gitStatus("/w");
    const status = remote.gitStatus("/srv");
    await settle();
    expect(t.signInRequest?.host.id).toBe(webHost.id);
    t.controller.submitSshCredentials({ password: "pw" });
    await status;
    await remote.gitDiff("/srv", "a.ts");
    expect(t.workspace.calls.map((c) => [c.name, ...c.args.slice(-1)])).toEqual([
      ["gitWorkspaceStatus", "/w"],
      ["sshGitStatus", "/srv"],
      ["sshGitFileDiff", "a.ts"],
    ]);
    expect(t.workspace.calls[1].args[0]).toMatchObject({ host: webHost.host, password: "pw" });
    // The session moves back to this machine: the next operation is local.
    t.controller.updateSession("s-web", (s) => ({ ...s, remoteHostId: undefined }));
    await remote.gitStatus("/srv");
    expect(t.workspace.names.at(-1)).toBe("gitWorkspaceStatus");
  });

  it("answers an older sign-in request for another host with null", async () => {
    const t = setup();
    const first = t.controller.requestSshCredentials(webHost);
    const second = t.controller.requestSshCredentials({ ...webHost, id: "ssh-2" });
    expect(await first).toBeNull();
    t.controller.cancelSshSignIn();
    expect(await second).toBeNull();
    expect(t.signInRequest).toBeNull();
  });

  describe("operations on one host that start together share its sign-in", () => {
    const dbHost: SshHost = { ...webHost, id: "ssh-db", name: "db1", host: "10.1.1.2" };
    const setupRemote = async () => {
      const t = setup({
        storage: { [storageKeys.sshHosts]: [webHost, dbHost] },
        storedSessions: [session("s-web", { remoteHostId: webHost.id }), session("s-db", { remoteHostId: dbHost.id })],
        workspace: { files: { "/srv/a.txt": "a" } },
      });
      await settle();
      // every time the dialog opens for a host (not each re-render while it stays open)
      const shown: string[] = [];
      let open: unknown = null;
      t.controller.subscribe(() => {
        const request = t.signInRequest;
        if (request && request !== open) shown.push(request.host.id);
        open = request;
      });
      return Object.assign(t, { shown });
    };
    const outcome = (p: Promise<unknown>) =>
      p.then(
        () => "ok",
        (error: unknown) => (error instanceof Error ? `${error.name}: ${error.message}` : String(error)),
      );

    it.each([
      ["signed in", (c: SessionController) => c.submitSshCredentials({ password: "pw" }), "ok"],
      ["cancelled", (c: SessionController) => c.cancelSshSignIn(), "SshSignInCancelled: SSH sign-in cancelled"],
      ["closed", (c: SessionController) => c.closeOverlay("sshSignIn"), "SshSignInCancelled: SSH sign-in cancelled"],
    ])("%s: a listing, its git status and a target all get the one answer", async (_name, answer, expected) => {
      const t = await setupRemote();
      const client = t.controller.workspaceClient("s-web");
      const listing = outcome(client.list("/srv"));
      const status = outcome(client.gitStatus("/srv"));
      const target = t.controller.resolveSshTarget(webHost);
      await settle();
      expect(t.shown).toEqual([webHost.id]);
      answer(t.controller);
      expect(await Promise.all([listing, status])).toEqual([expected, expected]);
      const resolved = await target;
      expect(t.signInRequest).toBeNull();
      expect(t.shown).toEqual([webHost.id]);
      if (expected === "ok") {
        expect(resolved).toMatchObject({ host: webHost.host, password: "pw" });
        expect(t.workspace.names).toEqual(["sshListDirectory", "sshGitStatus"]);
        expect(t.controller.hasCachedCredentials(webHost.id)).toBe(true);
      } else {
        expect(resolved).toBeNull();
        expect(t.workspace.calls).toEqual([]);
        expect(t.controller.hasCachedCredentials(webHost.id)).toBe(false);
      }
    });

    it("a request for another host takes the dialog over and cancels every caller of the first", async () => {
      const t = await setupRemote();
      const web = t.controller.workspaceClient("s-web");
      const db = t.controller.workspaceClient("s-db");
      const webListing = outcome(web.list("/srv"));
      const webStatus = outcome(web.gitStatus("/srv"));
      await settle();
      const dbListing = outcome(db.list("/srv"));
      await settle();
      expect(await Promise.all([webListing, webStatus])).toEqual([
        "SshSignInCancelled: SSH sign-in cancelled",
        "SshSignInCancelled: SSH sign-in cancelled",
      ]);
      expect(t.signInRequest?.host.id).toBe(dbHost.id);
      // a second operation on the host now asked for joins its dialog
      const dbStatus = outcome(db.gitStatus("/srv"));
      await settle();
      t.controller.submitSshCredentials({ password: "db-pw" });
      expect(await Promise.all([dbListing, dbStatus])).toEqual(["ok", "ok"]);
      expect(t.shown).toEqual([webHost.id, dbHost.id]);
      expect(t.workspace.calls.map((c) => [c.name, (c.args[0] as { host: string }).host])).toEqual([
        ["sshListDirectory", dbHost.host],
        ["sshGitStatus", dbHost.host],
      ]);
      expect(t.controller.hasCachedCredentials(webHost.id)).toBe(false);

      // once answered, the next sign-in for the first host is a dialog of its own
      const again = outcome(web.list("/srv"));
      await settle();
      expect(t.shown).toEqual([webHost.id, dbHost.id, webHost.id]);
      t.controller.submitSshCredentials({ password: "pw" });
      expect(await again).toBe("ok");
    });
  });

  it("tests a host, dropping credentials only after authentication-looking failures", async () => {
    let reply: () => unknown = () => ({ ok: true, message: "Connected as deploy" });
    const t = setup({ probe: async () => reply() as never });
    const signIn = (host: SshHost) => {
      const testing = t.controller.testSshHost(host);
      if (t.signInRequest) t.controller.submitSshCredentials({ password: "pw" });
      return testing;
    };
    expect(await signIn(webHost)).toBe("Connected as deploy");
    reply = () => {
      throw "SSH connect to 10.1.1.1:22 failed: Connection refused";
    };
    await expect(signIn(webHost)).rejects.toThrow("Connection refused");
    expect(t.controller.hasCachedCredentials(webHost.id)).toBe(true);
    reply = () => ({ ok: false, message: "" });
    await expect(signIn(webHost)).rejects.toThrow("Probe failed");
    expect(t.controller.hasCachedCredentials(webHost.id)).toBe(true);
    reply = () => ({ ok: false, message: "Permission denied (publickey)" });
    await expect(signIn(webHost)).rejects.toThrow("Permission denied");
    expect(t.controller.hasCachedCredentials(webHost.id)).toBe(false);

    const cancelled = t.controller.testSshHost(webHost);
    t.controller.cancelSshSignIn();
    await expect(cancelled).rejects.toThrow("Authentication cancelled");
  });
});
