import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as client from "./commands";
import type { SshTarget } from "./records";
import { isNativeRuntime, type FrimInternals } from "./runtime";

interface FakeShell {
  internals: FrimInternals;
  calls: { cmd: string; args: unknown }[];
  windowCalls: string[];
  /** What each command answers; a function may throw to reject. */
  replies: Record<string, (args: unknown) => unknown>;
  windowFails: boolean;
}

function installShell(): FakeShell {
  const shell: FakeShell = {
    calls: [],
    windowCalls: [],
    replies: {},
    windowFails: false,
    internals: undefined as unknown as FrimInternals,
  };
  const windowOp =
    (name: string, answer: unknown = null) =>
    async () => {
      shell.windowCalls.push(name);
      if (shell.windowFails) throw `window ${name} failed`;
      return answer;
    };
  shell.internals = {
    invoke: async (cmd, args) => {
      shell.calls.push({ cmd, args });
      const reply = shell.replies[cmd];
      return reply ? reply(args) : null;
    },
    listen: () => 1,
    unlisten: () => {},
    window: {
      minimize: windowOp("minimize"),
      toggleMaximize: windowOp("toggleMaximize"),
      isMaximized: windowOp("isMaximized", true),
      close: windowOp("close"),
      startDragging: windowOp("startDragging"),
    },
  };
  vi.stubGlobal("window", { __FRIM_INTERNALS__: shell.internals });
  return shell;
}

const target: SshTarget = { host: "build.lan", port: 22, user: "dev", authType: "password", password: "pw" };

afterEach(() => vi.unstubAllGlobals());

describe("inside the shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installShell();
  });

  // Every command the page sends, with its exact name and argument object.
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["getSystemInfo", () => client.getSystemInfo(), "get_system_info", {}],
    ["windowMinimize", () => client.windowMinimize(), "window_minimize", {}],
    ["windowToggleMaximize", () => client.windowToggleMaximize(), "window_toggle_maximize", {}],
    ["windowToggleFullscreen", () => client.windowToggleFullscreen(), "window_toggle_fullscreen", {}],
    ["windowOpenNew", () => client.windowOpenNew(), "window_open_new", {}],
    ["windowClose", () => client.windowClose(), "window_close", {}],
    ["setWindowTheme", () => client.setWindowTheme("light"), "set_window_theme", { theme: "light" }],
    ["checkLocalhostUrls()", () => client.checkLocalhostUrls(), "check_localhost_urls", { ports: null }],
    [
      "checkLocalhostUrls(list)",
      () => client.checkLocalhostUrls([3000, 5173]),
      "check_localhost_urls",
      { ports: [3000, 5173] },
    ],
    ["probeUrlMetadata", () => client.probeUrlMetadata("http://x"), "probe_url_metadata", { url: "http://x" }],
    [
      "openNativeBrowserTab",
      () => client.openNativeBrowserTab("T", "https://a"),
      "open_native_browser_tab",
      { title: "T", url: "https://a" },
    ],
    ["openExternalUrl", () => client.openExternalUrl("https://a"), "open_external_url", { url: "https://a" }],
    ["listDirectory", () => client.listDirectory("/w"), "list_directory", { path: "/w" }],
    [
      "readWorkspaceFile(no root)",
      () => client.readWorkspaceFile("/w/a"),
      "read_workspace_file",
      { path: "/w/a", workspaceRoot: null },
    ],
    [
      "readWorkspaceFile(empty root)",
      () => client.readWorkspaceFile("/w/a", ""),
      "read_workspace_file",
      { path: "/w/a", workspaceRoot: "" },
    ],
    [
      "readWorkspaceFile(root)",
      () => client.readWorkspaceFile("a", "/w"),
      "read_workspace_file",
      { path: "a", workspaceRoot: "/w" },
    ],
    [
      "writeWorkspaceFile",
      () => client.writeWorkspaceFile("/w", "a", "x"),
      "write_workspace_file",
      { workspaceRoot: "/w", path: "a", content: "x" },
    ],
    [
      "editWorkspaceFile",
      () => client.editWorkspaceFile("/w", "a", "o", "n"),
      "edit_workspace_file",
      { workspaceRoot: "/w", path: "a", oldStr: "o", newStr: "n", replaceAll: false },
    ],
    [
      "editWorkspaceFile(all)",
      () => client.editWorkspaceFile("/w", "a", "o", "n", true),
      "edit_workspace_file",
      { workspaceRoot: "/w", path: "a", oldStr: "o", newStr: "n", replaceAll: true },
    ],
    [
      "grepWorkspace",
      () => client.grepWorkspace("/w", "todo"),
      "grep_workspace",
      { cwd: "/w", pattern: "todo", maxResults: 30 },
    ],
    [
      "grepWorkspace(8)",
      () => client.grepWorkspace("/w", "todo", 8),
      "grep_workspace",
      { cwd: "/w", pattern: "todo", maxResults: 8 },
    ],
    [
      "llmHttpPost",
      () => client.llmHttpPost("https://m", [["a", "b"]], "{}"),
      "llm_http_post",
      { url: "https://m", headers: [["a", "b"]], body: "{}" },
    ],
    ["loadPersistedSessions", () => client.loadPersistedSessions(), "load_persisted_sessions", {}],
    ["savePersistedSessions", () => client.savePersistedSessions([]), "save_persisted_sessions", { data: "[]" }],
    [
      "mcpProbeServer",
      () => client.mcpProbeServer("stdio", "npx srv"),
      "mcp_probe_server",
      { transport: "stdio", command: "npx srv" },
    ],
    ["showInFolder", () => client.showInFolder("/w/a"), "show_in_folder", { path: "/w/a" }],
    ["openInVscode", () => client.openInVscode("/w"), "open_in_vscode", { path: "/w" }],
    ["gitWorkspaceStatus", () => client.gitWorkspaceStatus("/w"), "git_workspace_status", { cwd: "/w" }],
    ["gitFileDiff", () => client.gitFileDiff("/w", "a.ts"), "git_file_diff", { cwd: "/w", relPath: "a.ts" }],
    [
      "runShellCommand",
      () => client.runShellCommand("/w", "ls"),
      "run_shell_command",
      { cwd: "/w", command: "ls", timeoutMs: null },
    ],
    ["getSystemStats", () => client.getSystemStats(), "get_system_stats", {}],
    ["runNetworkDiagnostics", () => client.runNetworkDiagnostics(), "run_network_diagnostics", {}],
    ["sshProbeConnection", () => client.sshProbeConnection(target), "ssh_probe_connection", { target }],
    [
      "sshExecCommand",
      () => client.sshExecCommand(target, "ls"),
      "ssh_exec_command",
      { target, command: "ls", timeoutMs: null },
    ],
    [
      "sshExecCommand(limit)",
      () => client.sshExecCommand(target, "ls", 120000),
      "ssh_exec_command",
      { target, command: "ls", timeoutMs: 120000 },
    ],
    [
      "sshReadWorkspaceFile",
      () => client.sshReadWorkspaceFile(target, null, "/r/a"),
      "ssh_read_workspace_file",
      { target, workspaceRoot: null, path: "/r/a" },
    ],
    [
      "sshWriteWorkspaceFile",
      () => client.sshWriteWorkspaceFile(target, "/r", "a", "x"),
      "ssh_write_workspace_file",
      { target, workspaceRoot: "/r", path: "a", content: "x" },
    ],
    [
      "sshEditWorkspaceFile",
      () => client.sshEditWorkspaceFile(target, undefined, "a", "o", "n"),
      "ssh_edit_workspace_file",
      { target, workspaceRoot: null, path: "a", oldStr: "o", newStr: "n", replaceAll: false },
    ],
    [
      "sshListDirectory",
      () => client.sshListDirectory(target, "/r", "/r/src"),
      "ssh_list_directory",
      { target, workspaceRoot: "/r", path: "/r/src" },
    ],
    [
      "sshGrepWorkspace",
      () => client.sshGrepWorkspace(target, "/r", "/r", "x"),
      "ssh_grep_workspace",
      { target, workspaceRoot: "/r", cwd: "/r", pattern: "x", maxResults: null },
    ],
    [
      "sshGrepWorkspace(8)",
      () => client.sshGrepWorkspace(target, null, "/r", "x", 8),
      "ssh_grep_workspace",
      { target, workspaceRoot: null, cwd: "/r", pattern: "x", maxResults: 8 },
    ],
    ["sshGitStatus", () => client.sshGitStatus(target, "/r"), "ssh_git_status", { target, path: "/r" }],
    [
      "sshGitFileDiff",
      () => client.sshGitFileDiff(target, "/r", "a.ts"),
      "ssh_git_file_diff",
      { target, path: "/r", relPath: "a.ts" },
    ],
  ];

  it.each(cases)("%s sends its command and arguments", async (_name, call, cmd, args) => {
    await call().catch(() => {});
    expect(shell.calls).toStrictEqual([{ cmd, args }]);
  });

  it("covers 36 of the commands (the other three belong to the model clients)", () => {
    const names = new Set(cases.map(([, , cmd]) => cmd));
    expect(names.size).toBe(36);
    expect(names.has("get_window_state")).toBe(false);
  });

  it("hands back replies and passes rejections on unchanged", async () => {
    shell.replies.list_directory = () => [{ name: "a", path: "/w/a", isDir: false, size: 1, extension: "" }];
    shell.replies.git_file_diff = () => {
      throw "git diff failed: not a repository";
    };
    expect(await client.listDirectory("/w")).toEqual([
      { name: "a", path: "/w/a", isDir: false, size: 1, extension: "" },
    ]);
    await expect(client.gitFileDiff("/w", "a")).rejects.toBe("git diff failed: not a repository");
  });

  it("drops the null reply of a write", async () => {
    expect(await client.writeWorkspaceFile("/w", "a", "x")).toBeUndefined();
  });

  it("never fails where the page cannot act on a failure", async () => {
    for (const cmd of ["get_system_info", "check_localhost_urls", "get_system_stats", "set_window_theme"]) {
      shell.replies[cmd] = () => {
        throw "boom";
      };
    }
    shell.windowFails = true;
    expect(await client.getSystemInfo()).toMatchObject({ webviewEngine: "Browser Preview", appVersion: "1.15.0" });
    expect(await client.checkLocalhostUrls()).toEqual([]);
    expect(await client.getSystemStats()).toEqual({});
    await expect(client.setWindowTheme("dark")).resolves.toBeUndefined();
    await expect(client.startWindowDrag()).resolves.toBeUndefined();
    expect(shell.windowCalls).toEqual(["startDragging"]);
  });

  it("falls back to the shell's own window operations when the command fails", async () => {
    for (const cmd of ["window_minimize", "window_toggle_maximize", "window_close"]) {
      shell.replies[cmd] = () => {
        throw "no window";
      };
    }
    await client.windowMinimize();
    expect(await client.windowToggleMaximize()).toBe(true);
    await client.windowClose();
    expect(shell.windowCalls).toEqual(["minimize", "toggleMaximize", "isMaximized", "close"]);

    shell.windowFails = true;
    await expect(client.windowClose()).rejects.toBe("window close failed");
  });

  it("answers the toggle's own state when the command works", async () => {
    shell.replies.window_toggle_maximize = () => false;
    expect(await client.windowToggleMaximize()).toBe(false);
    expect(shell.windowCalls).toEqual([]);
  });

  it("loads the sessions file: no file is null, a list is the list", async () => {
    shell.replies.load_persisted_sessions = () => null;
    expect(await client.loadPersistedSessions()).toBeNull();
    shell.replies.load_persisted_sessions = () => "[]";
    expect(await client.loadPersistedSessions()).toEqual([]);
    shell.replies.load_persisted_sessions = () => '[{"id":"sess-1"}]';
    expect(await client.loadPersistedSessions()).toEqual([{ id: "sess-1" }]);
  });

  // A file that exists but is not a list must never look like "no file": the store would save
  // its seed over it.
  it.each(["{}", "not json", "null", '"text"', ""])("fails to load an unreadable sessions file %j", async (text) => {
    shell.replies.load_persisted_sessions = () => text;
    await expect(client.loadPersistedSessions()).rejects.toThrow(/not a JSON list/);
  });

  it("passes a failing sessions command on", async () => {
    shell.replies.load_persisted_sessions = () => {
      throw "Permission denied (os error 13)";
    };
    await expect(client.loadPersistedSessions()).rejects.toBe("Permission denied (os error 13)");
  });

  it("is asked anew on every call", () => {
    expect(isNativeRuntime()).toBe(true);
    vi.stubGlobal("window", {});
    expect(isNativeRuntime()).toBe(false);
  });
});

describe("outside the shell", () => {
  const opened: unknown[][] = [];
  beforeEach(() => {
    opened.length = 0;
    vi.stubGlobal("window", {
      location: { href: "http://127.0.0.1:4173/" },
      open: (...args: unknown[]) => opened.push(args),
    });
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows", "C:\\Users\\user", "PowerShell", true],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos", "/home/user", "bash", false],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux", "/home/user", "bash", false],
  ])("previews the system for %s", async (userAgent, platform, home, shellName, mica) => {
    vi.stubGlobal("navigator", { userAgent });
    expect(await client.getSystemInfo()).toStrictEqual({
      platform,
      arch: "x86_64",
      appVersion: "1.15.0",
      hostName: "localhost",
      homeDir: home,
      currentDir: home,
      webviewEngine: "Browser Preview",
      shellName,
      supportsMica: mica,
    });
  });

  it("answers preview values", async () => {
    expect(await client.windowToggleMaximize()).toBe(false);
    expect(await client.getSystemStats()).toEqual({});
    expect(await client.checkLocalhostUrls([1])).toEqual([
      { port: 1420, url: "http://localhost:1420", host: "::1", latencyMs: 1, alive: true },
      { port: 5173, url: "http://localhost:5173", host: "127.0.0.1", latencyMs: 2, alive: true },
    ]);
    expect((await client.listDirectory("/p")).map((e) => e.path)).toEqual([
      "/p/src",
      "/p/package.json",
      "/p/tsconfig.json",
    ]);
    expect(await client.readWorkspaceFile("/p/x.ts")).toBe(
      "// Preview loaded from /p/x.ts\nexport const workspaceReady = true;\n",
    );
    expect(await client.editWorkspaceFile("/p", "a", "o", "n")).toEqual({
      path: "a",
      replacements: 1,
      newContent: "n",
    });
    expect(await client.grepWorkspace("/p", "auth")).toEqual([
      { file: "src/services/auth/index.ts", line: 7, text: '// Browser preview match for "auth"' },
    ]);
    expect(await client.gitWorkspaceStatus("/p")).toEqual({
      isRepo: true,
      branch: "main",
      files: [{ status: "M", path: "src/services/auth/index.ts" }],
      worktrees: ["/p"],
    });
    expect(await client.gitFileDiff("/p", "a")).toBe("");
    expect(await client.runShellCommand("/p", "  ls -la \n")).toMatchObject({
      command: "ls -la",
      cwd: "/p",
      cwdFallbackWarning: null,
      stderr: "",
      exitCode: 0,
      durationMs: 12,
    });
    expect((await client.runShellCommand("/p", "ls")).stdout).toMatch(/^\[browser preview\] .*\n$/);
    expect(await client.mcpProbeServer("stdio", "x")).toMatchObject({
      connected: false,
      toolsCount: 0,
      toolNames: [],
      serverName: null,
    });
    const checks = await client.runNetworkDiagnostics();
    expect(checks.map((c) => [c.label.replace(/ \(.*\)$/, ""), c.latencyMs, c.reachable])).toEqual([
      ["Frim Hub", 18, true],
      ["GitHub API", 28, true],
      ["npm Registry", 21, true],
      ["Local Dev", 2, true],
    ]);
    expect(checks[3]).toMatchObject({ label: "Local Dev (5173)", host: "127.0.0.1:5173" });
    expect(checks[0].label).toMatch(/^Frim Hub \(.+\)$/);
    expect(checks.slice(0, 3).every((c) => c.host.endsWith(":443"))).toBe(true);
  });

  it("probes addresses without the network", async () => {
    expect(await client.probeUrlMetadata("not a url")).toStrictEqual({
      url: "not a url",
      reachable: false,
      statusCode: 0,
      title: "not a url",
      frameBlocked: false,
      latencyMs: 0,
      error: "Invalid URL format",
    });
    expect(await client.probeUrlMetadata("http://localhost:5173/")).toStrictEqual({
      url: "http://localhost:5173/",
      reachable: true,
      statusCode: 200,
      title: "http://localhost:5173/",
      frameBlocked: false,
      latencyMs: 18,
    });
    expect((await client.probeUrlMetadata("https://gist.github.com/x")).frameBlocked).toBe(true);
  });

  it("opens windows and tabs through the browser", async () => {
    await client.windowOpenNew();
    await client.openExternalUrl("https://example.org/");
    await client.openNativeBrowserTab("Docs", "https://example.org/docs");
    expect(opened).toEqual([
      ["http://127.0.0.1:4173/", "_blank", "width=1200,height=800"],
      ["https://example.org/", "_blank", "noopener,noreferrer"],
      ["https://example.org/docs", "_blank", "noopener,noreferrer"],
    ]);
  });

  it("rejects what only the desktop can do", async () => {
    await expect(client.showInFolder("/p")).rejects.toThrow(/Show in Folder requires the native desktop runtime/);
    await expect(client.openInVscode("/p")).rejects.toThrow(/VS Code requires the native desktop runtime/);
    const ssh: [Promise<unknown>, string][] = [
      [client.sshProbeConnection(target), "SSH probe"],
      [client.sshExecCommand(target, "ls"), "SSH exec"],
      [client.sshReadWorkspaceFile(target, null, "a"), "SSH file read"],
      [client.sshWriteWorkspaceFile(target, null, "a", ""), "SSH file write"],
      [client.sshEditWorkspaceFile(target, null, "a", "o", "n"), "SSH file edit"],
      [client.sshListDirectory(target, null, "/"), "SSH directory listing"],
      [client.sshGrepWorkspace(target, null, "/", "x"), "SSH grep"],
      [client.sshGitStatus(target, "/"), "SSH git status"],
      [client.sshGitFileDiff(target, "/", "a"), "SSH git diff"],
    ];
    for (const [promise, what] of ssh) {
      await expect(promise).rejects.toThrow(new RegExp(`^${what}: .*desktop runtime`));
    }
  });

  it("keeps sessions in local storage under the same rules", async () => {
    const store = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => store.set(k, v),
    });
    expect(await client.loadPersistedSessions()).toBeNull();
    await client.savePersistedSessions([{ id: "sess-1" } as never]);
    expect(store.get("frim-sessions-v1")).toBe('[{"id":"sess-1"}]');
    expect(await client.loadPersistedSessions()).toEqual([{ id: "sess-1" }]);
    store.set("frim-sessions-v1", "{}");
    await expect(client.loadPersistedSessions()).rejects.toThrow(/not a JSON list/);
  });

  it("fails the session load when storage cannot be read, but ignores a failed save", async () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    });
    await expect(client.loadPersistedSessions()).rejects.toThrow("SecurityError");
    await expect(client.savePersistedSessions([])).resolves.toBeUndefined();
  });
});

describe("llmHttpPost from the page", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("sends the request itself and answers any status", async () => {
    let seen: { method?: string; headers?: IncomingHttpHeaders; body?: string } = {};
    const server = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        seen = { method: req.method, headers: req.headers, body };
        res.writeHead(401, { "content-type": "application/json" });
        res.end('{"error":{"message":"invalid x-api-key"}}');
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    try {
      const reply = await client.llmHttpPost(
        `http://127.0.0.1:${port}/v1/messages`,
        [
          ["x-api-key", "first"],
          ["content-type", "application/json"],
          ["x-api-key", "second"],
        ],
        '{"model":"m"}',
      );
      expect(reply).toEqual({ status: 401, body: '{"error":{"message":"invalid x-api-key"}}', error: null });
      expect(seen.method).toBe("POST");
      expect(seen.body).toBe('{"model":"m"}');
      expect(seen.headers?.["x-api-key"]).toBe("second");
    } finally {
      server.close();
    }
  });

  it("turns a failed request into status 0 with the error text", async () => {
    // Bind and release a port so nothing listens on it.
    const server = createServer();
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    await new Promise((resolve) => server.close(resolve));
    const reply = await client.llmHttpPost(`http://127.0.0.1:${port}/`, [], "{}");
    expect(reply.status).toBe(0);
    expect(reply.body).toBe("");
    expect(reply.error).toMatch(/fetch failed/);
  });
});
