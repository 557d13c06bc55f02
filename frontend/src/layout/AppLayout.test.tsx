// @vitest-environment jsdom
// The layout's handlers against the real session controller (fake environment, scripted loop).
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { AgentTurnRequest } from "../agent/loop/types";
import type { SessionEnvironment } from "../session";
import { SessionControllerProvider } from "../session";
import { fakeEnvironment, settle } from "../session/testing/fakeEnvironment";
import type { Session, SshHost } from "../model/types";
import { AppLayout } from "./AppLayout";
import { act, click, key, mount, typeInto, unmountAll } from "./testRender";
import { loadAllViews } from "./lazyViews";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
});

function Harness({ env }: { env: Partial<SessionEnvironment> }) {
  return (
    <SessionControllerProvider env={env}>
      <AppLayout />
    </SessionControllerProvider>
  );
}

const web1: SshHost = {
  id: "ssh-web1",
  name: "web1",
  host: "10.0.0.9",
  port: 22,
  user: "deploy",
  authType: "key",
  remotePath: "/srv/api",
};

/** A layout whose turns wait until the test answers them. */
async function start(options: Parameters<typeof fakeEnvironment>[0] = {}, extra: Partial<SessionEnvironment> = {}) {
  const fake = fakeEnvironment(options);
  Object.assign(fake.env, extra);
  const turns: { request: AgentTurnRequest; finish: (text?: string) => void }[] = [];
  fake.env.runAgentLoop = (request) =>
    new Promise<void>((resolve) => {
      turns.push({
        request,
        finish: (text = "done") => {
          request.callbacks.onUpdateMessage((m) => ({ ...m, content: text, isStreaming: false }));
          resolve();
        },
      });
    });
  const view = mount(<Harness env={fake.env} />);
  await act(async () => settle());
  return { view, fake, turns };
}

async function newSession(view: ReturnType<typeof mount>, prompt: string) {
  typeInto(view.get<HTMLTextAreaElement>("textarea.composer-textarea"), prompt);
  await act(async () => void key(view.get("textarea.composer-textarea"), { key: "Enter" }));
  await act(async () => settle());
}

// The window's later views are fetched on first opening; here they are all in from the start.
beforeAll(() => loadAllViews());

describe("AppLayout", () => {
  it("creates a session from the new-session view and runs its first turn", async () => {
    const { view, turns } = await start({
      storage: { "frim-desktop-settings-v1": { defaultSpecMode: true, isolateWorktrees: false } },
    });
    await newSession(view, "Explain the build");
    expect(turns).toHaveLength(1);
    expect(turns[0].request.prompt).toBe("Explain the build");
    expect(turns[0].request.specMode).toBe(true);
    expect(turns[0].request.workspacePath).toBe("/home/dev");
    expect(view.get(".win-titlebar-drag").textContent).toBe("Home  /  Explain the build");
    expect(view.all(".user-bubble").map((b) => b.textContent)).toEqual(["Explain the build"]);
    await act(async () => turns[0].finish("It builds with make."));
    expect(view.get(".assistant-lead").textContent).toBe("It builds with make.");
  });

  it("brings the new session's conversation up first and starts its turn after the next frame", async () => {
    const frames: (() => void)[] = [];
    const { view, turns } = await start({}, { afterNextFrame: (run) => void frames.push(run) });
    await newSession(view, "Explain the build");
    // the send's own task: the conversation is drawn, the turn has not started
    expect(view.get(".win-titlebar-drag").textContent).toBe("Home  /  Explain the build");
    expect(view.all("[data-testid=timeline]")).toHaveLength(1);
    expect(view.all(".user-bubble")).toHaveLength(0);
    expect(turns).toHaveLength(0);
    expect(frames).toHaveLength(1);
    await act(async () => {
      frames.shift()!();
      await settle();
    });
    expect(turns.map((t) => t.request.prompt)).toEqual(["Explain the build"]);
    expect(view.all(".user-bubble").map((b) => b.textContent)).toEqual(["Explain the build"]);
    // a send in a shown conversation starts at once
    await act(async () => turns[0].finish());
    typeInto(view.get<HTMLTextAreaElement>("textarea.composer-textarea"), "And the tests?");
    await act(async () => void key(view.get("textarea.composer-textarea"), { key: "Enter" }));
    expect(turns.map((t) => t.request.prompt)).toEqual(["Explain the build", "And the tests?"]);
    expect(frames).toHaveLength(0);
  });

  it("sends the trimmed prompt with its attachments and empties the composer", async () => {
    const { view, turns } = await start();
    await newSession(view, "first");
    await act(async () => turns[0].finish());
    const box = view.get<HTMLTextAreaElement>("textarea.composer-textarea");
    for (const path of ["a.ts", "b.ts"]) {
      click(view.button("Attach file"));
      typeInto(view.get<HTMLInputElement>('input[placeholder="src/App.tsx or README.md"]'), path);
      act(() => void view.get("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    }
    typeInto(box, "  fix it  ");
    await act(async () => void click(view.button("Send message")));
    expect(turns[1].request.prompt).toBe("fix it\n[Attached files to inspect: a.ts, b.ts]");
    expect(box.value).toBe("");
    expect(view.all(".composer-chip")).toHaveLength(0);
  });

  it("keeps an unsent draft through a session switch and the new-session view, and sends it where it is sent", async () => {
    const { view, turns } = await start();
    await newSession(view, "one");
    await act(async () => turns[0].finish());
    key(document.body, { key: "n", ctrlKey: true });
    await newSession(view, "two");
    await act(async () => turns[1].finish());
    const box = () => view.get<HTMLTextAreaElement>("textarea.composer-textarea");
    const row = (title: string) => view.all(".session-row").find((r) => r.textContent?.includes(title))!;
    typeInto(box(), "half a thought");

    click(row("one"));
    expect(view.get(".win-titlebar-drag").textContent).toContain("one");
    expect(box().value).toBe("half a thought");
    key(document.body, { key: "n", ctrlKey: true });
    expect(box().value).toBe("");
    click(row("two"));
    expect(box().value).toBe("half a thought");

    await act(async () => void key(box(), { key: "Enter" }));
    expect(turns[2].request.prompt).toBe("half a thought");
    expect(view.all(".user-bubble").map((b) => b.textContent)).toEqual(["two", "half a thought"]);
    expect(box().value).toBe("");

    typeInto(box(), "/cle");
    await act(async () => void key(box(), { key: "Enter" }));
    expect(view.get(".toast-card:last-child").textContent).toContain("Timeline cleared");
    expect(box().value).toBe("");
  });

  it("moves a session to an SSH host and back, naming the host in its workspace", async () => {
    const { view, turns } = await start({ storage: { "frim-ssh-hosts-v1": [web1] } });
    click(view.get('button[title="/home/dev/project"]')); // the first seed workspace, re-pointed at start
    await newSession(view, "deploy");
    await act(async () => turns[0].finish());
    const name = () => view.get(".win-titlebar-drag").textContent;
    expect(name()).toBe("frim-desktop  /  deploy");
    click(view.get('button[title="Choose where the agent executes (local or SSH host)"]'));
    click(view.button("web1"));
    expect(name()).toBe("frim-desktop → web1  /  deploy");
    expect(view.get(".toast-card:last-child").textContent).toContain("Agent will run on web1deploy@10.0.0.9");
    click(view.get('button[title="Choose where the agent executes (local or SSH host)"]'));
    click(view.button("Local Machine"));
    expect(name()).toBe("frim-desktop  /  deploy");
  });

  it("stops a running turn with Esc, but not when Esc closed a pop-over first", async () => {
    const { view } = await start();
    await newSession(view, "long work");
    expect(view.all(".streaming-shimmer")).toHaveLength(1);
    const mcp = view.get('button[title="Connected MCP Servers"]');
    click(mcp);
    key(mcp, { key: "Escape" });
    expect(view.all('[aria-label="MCP Servers"]')).toHaveLength(0);
    expect(view.all(".streaming-shimmer")).toHaveLength(1);
    await act(async () => void key(document.body, { key: "Escape" }));
    expect(view.all(".streaming-shimmer")).toHaveLength(0);
    expect(view.get(".toast-card.warning").textContent).toContain("Agent stoppedGeneration halted via Esc");
  });

  it("switches MCP servers off without a probe and on with one", async () => {
    const { view } = await start();
    click(view.get('button[title="Connected MCP Servers"]'));
    const rows = () => view.all('[aria-label="MCP Servers"] .popover-item');
    click(rows()[0]); // github: on → off
    expect(rows()[0].textContent).toContain("Off");
    expect(view.all(".toast-card")).toHaveLength(0);
    click(rows()[1]); // linear: off → on, probed (outside the shell the probe answers "not connected")
    await act(async () => settle());
    expect(rows()[1].textContent).toContain("On");
    expect(view.get(".toast-card.warning").textContent).toContain("MCP unreachable: linear");
  });

  it("opens on the new-session view with an empty stored list, and Mod+N returns there from a session", async () => {
    const stored: Session[] = [];
    const { view, turns } = await start({ storedSessions: stored });
    expect(view.get("h1").textContent).toBe("What would you like to work on?");
    await newSession(view, "one");
    await act(async () => turns[0].finish());
    expect(view.all("h1")).toHaveLength(0);
    key(document.body, { key: "n", ctrlKey: true });
    expect(view.get("h1").textContent).toBe("What would you like to work on?");
    expect(view.get(".win-titlebar-drag").textContent).toBe("New Session");
  });

  it("keeps the palette and the settings window open together; Esc closes the palette, then the settings", async () => {
    const { view } = await start();
    const open = () => [
      ...view.all("[data-command-palette-v2]").map(() => "Command palette"),
      ...view.all("[role=dialog][aria-label=Settings]").map(() => "Settings"),
    ];
    key(document.body, { key: ",", ctrlKey: true });
    key(document.body, { key: "k", ctrlKey: true });
    expect(open()).toEqual(["Command palette", "Settings"]);
    key(document.body, { key: "Escape" });
    expect(open()).toEqual(["Settings"]);
    key(document.body, { key: "k", metaKey: true });
    key(document.body, { key: "k", metaKey: true });
    expect(open()).toEqual(["Settings"]);
    key(document.body, { key: "Escape" });
    expect(open()).toEqual([]);
  });
});
