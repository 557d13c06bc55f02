// @vitest-environment jsdom
// The computers view and the sign-in dialog in the window, against the real session controller.
import { useEffect } from "react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { AppLayout } from "../layout/AppLayout";
import { act, click, key, mount, typeInto, unmountAll } from "../layout/testRender";
import type { Session, SshHost } from "../model/types";
import type { SshProbeResult, SshTarget } from "../native/records";
import { SessionControllerProvider, useSessionActions, type SessionActions } from "../session";
import { fakeEnvironment, settle } from "../session/testing/fakeEnvironment";
import { seedSessions } from "../model/seeds";
import { loadAllViews } from "../layout/lazyViews";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
});

let actions: SessionActions;
function Grab() {
  const found = useSessionActions();
  useEffect(() => {
    actions = found;
  }, [found]);
  return null;
}

async function start(options: Parameters<typeof fakeEnvironment>[0] = {}) {
  const fake = fakeEnvironment(options);
  const view = mount(
    <SessionControllerProvider env={fake.env}>
      <Grab />
      <AppLayout />
    </SessionControllerProvider>,
  );
  await act(async () => settle());
  act(() => actions.set("activeView", "computers"));
  await act(async () => settle());
  return { view, fake };
}

const field = (view: ReturnType<typeof mount>, label: string) =>
  view
    .all("label.computers-field")
    .find((l) => l.querySelector(".computers-field-label")?.textContent === label)!
    .querySelector("input, select") as HTMLInputElement;
const toasts = (view: ReturnType<typeof mount>) => view.all(".toast-card").map((t) => t.textContent);
const dialog = () => document.querySelector("[role=dialog][aria-label='SSH Sign-In Required']");

// The window's later views are fetched on first opening; here they are all in from the start.
beforeAll(() => loadAllViews());

describe("the computers view in the window", () => {
  it("registers a password host, signs in through the dialog to test it, and keeps the password in memory only", async () => {
    let reply: (t: SshTarget) => SshProbeResult | Promise<SshProbeResult> = (t) => ({
      ok: true,
      remoteUser: t.user,
      remoteHost: "box",
      authMethod: "password",
      message: `Connected as ${t.user}@box — Linux`,
    });
    const { view, fake } = await start({ probe: (t) => reply(t) });
    click(view.button("SSH Server"));
    typeInto(field(view, "Host / IP"), "10.9.9.9");
    typeInto(field(view, "User"), "deploy");
    act(() => {
      const select = field(view, "Auth Method") as unknown as HTMLSelectElement;
      select.value = "password";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    click(view.button("Register Host"));
    const stored = fake.storage.json("frim-ssh-hosts-v1") as SshHost[];
    expect(stored).toMatchObject([
      { name: "deploy@10.9.9.9", host: "10.9.9.9", port: 22, user: "deploy", authType: "password" },
    ]);
    expect(stored[0]).not.toHaveProperty("keyPath");

    click(view.button("Test Connection"));
    await act(async () => settle());
    expect(dialog()).not.toBeNull();
    const box = view.get<HTMLInputElement>(".ssh-signin input");
    typeInto(box, "hunter2 ");
    await act(async () => void click(view.button("Connect")));
    await act(async () => settle());
    expect(dialog()).toBeNull();
    expect(fake.log.probes).toEqual([
      { host: "10.9.9.9", port: 22, user: "deploy", authType: "password", password: "hunter2 " },
    ]);
    expect(toasts(view)).toContain("SSH connection verifiedConnected as deploy@box — Linux");

    // Cached: the next test asks nothing; a refused sign-in drops it and the next test asks again.
    reply = () =>
      Promise.reject(
        "SSH authentication failed for deploy@10.9.9.9 (method: password). Check the credentials and server auth settings.",
      );
    click(view.button("Test Connection"));
    await act(async () => settle());
    expect(dialog()).toBeNull();
    expect(toasts(view).at(-1)).toBe(
      "SSH connection failedSSH authentication failed for deploy@10.9.9.9 (method: password). Check the credentials and server auth settings.",
    );
    click(view.button("Test Connection"));
    await act(async () => settle());
    expect(dialog()).not.toBeNull();
    expect(view.get<HTMLInputElement>(".ssh-signin input").value).toBe("");

    await act(async () => void click(view.button("Cancel")));
    await act(async () => settle());
    expect(dialog()).toBeNull();
    expect(toasts(view).at(-1)).toBe("SSH connection failedError: Authentication cancelled");
    expect(fake.log.probes).toHaveLength(2);
    expect(JSON.stringify([...fake.storage.values])).not.toContain("hunter2");
  });

  it("leaves the dialog open and the turn running when Esc is pressed in it", async () => {
    const host: SshHost = { id: "ssh-r", name: "remote", host: "10.9.9.8", port: 22, user: "ops", authType: "key" };
    const session: Session = {
      ...structuredClone(seedSessions[0]),
      id: "sess-r",
      messages: [],
      remoteHostId: host.id,
      remoteWorkspacePath: "/srv",
    };
    const { view } = await start({ storage: { "frim-ssh-hosts-v1": [host] }, storedSessions: [session] });
    act(() => {
      actions.set("activeSessionId", "sess-r");
      actions.set("activeView", "session");
    });
    let turn!: Promise<void>;
    act(() => void (turn = actions.runTurn("sess-r", "ls", false)));
    await act(async () => settle());
    expect(dialog()).not.toBeNull();
    key(view.get(".ssh-signin input"), { key: "Escape" });
    key(document.body, { key: "Escape" });
    await act(async () => settle());
    expect(dialog()).not.toBeNull();
    expect(actions.getState().isStreaming).toBe(true);
    await act(async () => void click(view.button("Cancel")));
    await act(async () => turn);
    expect(
      actions
        .getState()
        .sessions.find((s) => s.id === "sess-r")!
        .messages.at(-1)!.content,
    ).toBe("SSH sign-in to remote was cancelled — the turn was aborted before any tool ran.");
  });

  it("forgets a removed host: a session's next turn on it ends at once and connects nowhere", async () => {
    const host: SshHost = {
      id: "ssh-gone",
      name: "gone",
      host: "10.9.9.7",
      port: 22,
      user: "ops",
      authType: "password",
    };
    const session: Session = {
      ...structuredClone(seedSessions[0]),
      id: "sess-g",
      messages: [],
      remoteHostId: host.id,
      remoteWorkspacePath: "/srv",
    };
    const { view, fake } = await start({ storage: { "frim-ssh-hosts-v1": [host] }, storedSessions: [session] });
    click(view.button("Test Connection"));
    await act(async () => settle());
    typeInto(view.get<HTMLInputElement>(".ssh-signin input"), "pw");
    await act(async () => void click(view.button("Connect")));
    await act(async () => settle());
    expect(actions.hasCachedCredentials(host.id)).toBe(true);

    click(view.button("Remove gone"));
    expect(actions.hasCachedCredentials(host.id)).toBe(false);
    expect(fake.storage.json("frim-ssh-hosts-v1")).toEqual([]);
    await act(async () => actions.runTurn("sess-g", "ls", false));
    expect(dialog()).toBeNull();
    expect(
      actions
        .getState()
        .sessions.find((s) => s.id === "sess-g")!
        .messages.at(-1)!.content,
    ).toBe("The SSH host for this session is no longer registered — re-create the session with a configured host.");
    expect(fake.log.probes).toHaveLength(1);
  });
});
