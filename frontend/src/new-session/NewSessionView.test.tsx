// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act, click, key, mount, typeInto, unmountAll } from "../layout/testRender";
import { defaultSettings } from "../model/defaults";
import { seedMcpServers, seedModels, seedWorkspaces } from "../model/seeds";
import type { SshHost, Workspace } from "../model/types";
import { NewSessionView, type NewSessionViewProps } from "./NewSessionView";
import { buildSession, homeWorkspace, sessionTitle, workspaceNameFromPath } from "../session/sessionFactory";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
});

const web1: SshHost = {
  id: "ssh-1",
  name: "web1",
  host: "10.0.0.5",
  port: 0,
  user: "deploy",
  authType: "key",
  remotePath: "/srv/app",
};

describe("session factory", () => {
  it.each([
    ["/home/me/projects/api/", "api"],
    ["C:\\Users\\me\\proj", "proj"],
    ["///", "workspace"],
    ["\\\\", "workspace"],
    ["single", "single"],
  ])("names the folder %j %j", (path, name) => {
    expect(workspaceNameFromPath(path)).toBe(name);
  });

  it("cuts titles after 44 characters", () => {
    const p44 = "x".repeat(44);
    expect(sessionTitle(p44)).toBe(p44);
    expect(sessionTitle("y".repeat(50))).toBe("y".repeat(44) + "...");
  });

  it("builds a local session with a worktree branch and path", () => {
    const ws: Workspace = { id: "ws-a", name: "api", kind: "local", path: "/p/api" };
    const s = buildSession({
      prompt: "Fix the bug",
      workspace: ws,
      host: undefined,
      worktree: true,
      settings: defaultSettings,
      now: 1_700_000_012_345,
    });
    expect(s).toMatchObject({
      id: "sess-1700000012345",
      title: "Fix the bug",
      workspaceId: "ws-a",
      workspaceName: "api",
      workspaceKind: "local",
      branch: "frim/2345",
      worktreePath: "/p/api/.worktrees/session-2345",
      status: "running",
      updatedLabel: "Now",
      modelId: defaultSettings.defaultModelId,
      reasoning: defaultSettings.defaultReasoning,
      autonomy: defaultSettings.defaultAutonomy,
      specMode: defaultSettings.defaultSpecMode,
      tokensUsed: 0,
      costUsd: 0,
      durationLabel: "0s",
      files: [],
      diffComments: [],
      designComments: [],
      messages: [],
    });
    expect("remoteHostId" in s).toBe(false);
    expect("activeFileId" in s).toBe(false);
  });

  it("builds a Home session on an SSH host without a worktree", () => {
    const s = buildSession({
      prompt: "p",
      workspace: homeWorkspace("/home/u"),
      host: web1,
      worktree: false,
      settings: defaultSettings,
      now: 5,
    });
    expect(s).toMatchObject({
      workspaceId: "home",
      workspaceName: "Home → web1",
      branch: "main",
      remoteHostId: "ssh-1",
      remoteWorkspacePath: "/srv/app",
    });
    expect("worktreePath" in s).toBe(false);
    const bare = buildSession({
      prompt: "p",
      workspace: homeWorkspace("/h"),
      host: { ...web1, remotePath: undefined },
      worktree: false,
      settings: defaultSettings,
      now: 5,
    });
    expect(bare.remoteWorkspacePath).toBe("/");
  });
});

function harness(over: Partial<NewSessionViewProps> = {}) {
  const created: unknown[][] = [];
  const log: string[] = [];
  let workspaces: Workspace[] = structuredClone(seedWorkspaces) as Workspace[];
  const props = (): NewSessionViewProps => ({
    workspaces,
    models: seedModels,
    settings: defaultSettings,
    mcpServers: seedMcpServers,
    sshHosts: [],
    onCreateSession: (...args) => created.push(args),
    onAddWorkspace: (name, path) => {
      log.push(`add:${name}:${path}`);
      workspaces = [...workspaces, { id: `ws-${workspaces.length}`, name, kind: "local", path }];
    },
    onRemoveWorkspace: (id) => {
      log.push(`remove:${id}`);
      workspaces = workspaces.filter((w) => w.id !== id);
    },
    onSelectModel: () => {},
    onSelectReasoning: () => {},
    onCycleReasoning: () => {},
    onSelectAutonomy: () => {},
    onToggleSpecMode: () => {},
    onToggleMcpServer: () => {},
    onOpenShortcuts: () => {},
    onOpenSettingsMcp: () => {},
    onOpenComputers: () => {},
    ...over,
  });
  const view = mount(<NewSessionView {...props()} />);
  return { view, created, log, refresh: () => view.rerender(<NewSessionView {...props()} />) };
}

describe("NewSessionView", () => {
  it("starts a session from the prompt box with the chosen workspace, worktree and host", () => {
    const h = harness({ sshHosts: [web1] });
    expect(h.view.get("h1").textContent).toBe("What would you like to work on?");
    expect(h.view.get("h1 + p").textContent).toBe("Start a Frim Agent session on a local folder or connected node.");
    click(h.view.get('button[title="/home/dev/projects"]'));
    click(h.view.button("Worktree On"));
    expect(h.view.all("button").some((b) => b.textContent === "Worktree Off")).toBe(true);
    click(h.view.button("web1 · deploy@10.0.0.5"));
    expect(h.view.get('button[title^="deploy@10.0.0.5:22"]').title).toBe("deploy@10.0.0.5:22 · /srv/app");
    const ta = h.view.get<HTMLTextAreaElement>("textarea");
    expect(ta.placeholder).toBe("What would you like to work on?");
    typeInto(ta, "  build it  ");
    key(ta, { key: "Enter" });
    expect(h.created).toEqual([["build it", "ws-projects", false, "ssh-1"]]);
    expect(ta.value).toBe("");
  });

  it("carries attached paths into the first prompt", () => {
    const h = harness();
    click(h.view.button("Attach file"));
    click(h.view.button("README.md"));
    typeInto(h.view.get<HTMLTextAreaElement>("textarea"), "look");
    click(h.view.button("Send message"));
    expect(h.created).toEqual([["look\n[Attached files to inspect: README.md]", "", true, undefined]]);
    expect(h.view.all(".composer-chip")).toHaveLength(0);
  });

  it("starts a starter prompt at once and leaves the typed text alone", () => {
    const h = harness();
    typeInto(h.view.get<HTMLTextAreaElement>("textarea"), "typed");
    click(h.view.button("Map codebase & architecture"));
    expect(h.created).toEqual([
      ["Analyze this codebase and explain the architecture, key entry points, and test setup.", "", true, undefined],
    ]);
    expect(h.view.get<HTMLTextAreaElement>("textarea").value).toBe("typed");
  });

  it("answers a slash command by putting it into the prompt", () => {
    const h = harness();
    const ta = h.view.get<HTMLTextAreaElement>("textarea");
    typeInto(ta, "/rev");
    key(ta, { key: "Enter" });
    expect(ta.value).toBe("/review ");
    expect(h.created).toEqual([]);
  });

  it("adds a folder by its last path part, and Esc in the field closes only the form", () => {
    const h = harness();
    click(h.view.button("Add folder"));
    const field = h.view.get<HTMLInputElement>('input[placeholder="/path/to/project"]');
    expect(document.activeElement).toBe(field);
    typeInto(field, " /home/me/projects/api/ ");
    act(() => void h.view.get("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    expect(h.log).toEqual(["add:api:/home/me/projects/api/"]);
    expect(h.view.all("form")).toHaveLength(0);

    click(h.view.button("Add folder"));
    let reachedWindow = false;
    const listener = () => (reachedWindow = true);
    window.addEventListener("keydown", listener);
    key(h.view.get('input[placeholder="/path/to/project"]'), { key: "Escape" });
    window.removeEventListener("keydown", listener);
    expect(reachedWindow).toBe(false);
    expect(h.view.all("form")).toHaveLength(0);
  });

  it("returns to Home when the selected workspace is removed", () => {
    const h = harness();
    click(h.view.get('button[title="/home/dev/projects"]'));
    expect(h.view.get('button[title="/home/dev/projects"]').getAttribute("aria-pressed")).toBe("true");
    click(h.view.button("Remove projects"));
    h.refresh();
    expect(h.log).toEqual(["remove:ws-projects"]);
    expect(h.view.button("Home").getAttribute("aria-pressed")).toBe("true");
  });

  it("hides the Run on row without SSH hosts", () => {
    const h = harness();
    expect(h.view.all('[aria-label="Run on"]')).toHaveLength(0);
  });
});
