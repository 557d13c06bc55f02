// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HarnessTestResult } from "../agent/providers/config";
import { act, click, key, mount, typeInto } from "../layout/testRender";
import { defaultSettings } from "../model/defaults";
import { seedConnectors, seedMcpServers, seedModels } from "../model/seeds";
import { builtinSkills } from "../model/skills";
import type { Settings, SettingsTabId } from "../model/types";
import type { NetworkCheckItem, SystemRuntimeInfo } from "../native/records";
import { SettingsWindow, type SettingsWindowProps } from "./SettingsWindow";
import { settingsTabs } from "./tabs";

afterEach(() => {
  document.body.innerHTML = "";
});

const linuxInfo: SystemRuntimeInfo = {
  platform: "linux",
  arch: "x86_64",
  appVersion: "1.15.0",
  hostName: "devbox",
  homeDir: "/home/dev",
  currentDir: "/home/dev",
  webviewEngine: "WebKitGTK",
  shellName: "bash",
  supportsMica: false,
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/** The window with a tiny stand-in for the controller: the settings merge and the active tab. */
function render(over: Partial<SettingsWindowProps> = {}, initial: Partial<Settings> = {}) {
  let settings: Settings = { ...defaultSettings, ...initial };
  let tab: SettingsTabId = over.activeTab ?? "appearance";
  const calls = {
    updates: [] as Partial<Settings>[],
    commits: 0,
    chimes: [] as number[],
    closes: 0,
    opened: [] as string[],
  };
  const props = (): SettingsWindowProps => ({
    open: true,
    sessions: [],
    models: seedModels,
    mcpServers: seedMcpServers,
    connectors: seedConnectors,
    skills: builtinSkills,
    onClose: () => calls.closes++,
    onSelectTab: (id) => {
      tab = id;
      view.rerender(<SettingsWindow {...props()} />);
    },
    onUpdateSettings: (patch) => {
      calls.updates.push(patch);
      settings = { ...settings, ...patch };
      view.rerender(<SettingsWindow {...props()} />);
    },
    onCommitProviderAddress: () => calls.commits++,
    onToggleMcpServer: (id) => calls.opened.push(`mcp:${id}`),
    onOpenAddMcp: () => calls.opened.push("addMcp"),
    onToggleConnector: (id) => calls.opened.push(`connector:${id}`),
    onToggleSkill: (id) => calls.opened.push(`skill:${id}`),
    playChime: (v) => calls.chimes.push(v),
    ...over,
    activeTab: tab,
    settings,
  });
  const view = mount(<SettingsWindow {...props()} />);
  return {
    view,
    calls,
    get settings() {
      return settings;
    },
    select: (id: SettingsTabId) => click(view.get(`[data-settings-tab='${id}']`)),
  };
}

describe("the window", () => {
  it("draws nothing while closed", () => {
    const { view } = render({ open: false });
    expect(view.container.innerHTML).toBe("");
  });

  it("lists the nine tabs in their groups and closes from the button and the backdrop only", () => {
    const { view, calls, select } = render();
    expect(view.all(".popover-section-label").map((e) => e.textContent)).toEqual(["Personal", "Workspace"]);
    expect(view.all("[data-settings-tab]").map((e) => e.textContent)).toEqual(settingsTabs.map((t) => t.label));
    for (const t of settingsTabs.filter((t) => t.id !== "system-runtime")) {
      select(t.id);
      expect(view.get("[data-settings-tab].active").textContent).toBe(t.label);
      expect(view.all("[data-settings-content]").map((e) => e.getAttribute("data-settings-content"))).toEqual([t.id]);
    }
    click(view.get(".settings-content"));
    click(view.get(".modal-window"));
    expect(calls.closes).toBe(0);
    click(view.get(".modal-scrim"));
    click(view.button("Close settings"));
    expect(calls.closes).toBe(2);
  });
});

describe("general tabs", () => {
  it("writes appearance settings at once", () => {
    const t = render();
    click(t.view.button("Light (Alabaster)"));
    click(t.view.get("[role=switch][aria-label='Compact Session Density']"));
    click(t.view.button("14px"));
    expect(t.calls.updates).toEqual([{ theme: "light" }, { compactDensity: true }, { fontSize: 14 }]);
    expect(t.view.get(".settings-note").textContent).toBe("Current: 14px");
    expect(t.view.button("14px").className).toBe("composer-pill active");
  });

  it("commits the accent entry on Enter or leaving it, and refuses what is no hex colour", () => {
    const t = render({ activeTab: "accent" });
    const field = () => t.view.get<HTMLInputElement>("input[aria-label='Accent hex color']");
    typeInto(field(), "#ABCD");
    act(() => field().dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(t.calls.updates).toEqual([]);
    expect(t.view.get("[role=alert]").textContent).toBe("Enter a valid hex color like #3b82f6");
    typeInto(field(), "#ABC");
    expect(t.view.all("[role=alert]")).toEqual([]);
    key(field(), { key: "Enter" });
    expect(t.calls.updates).toEqual([{ accentColor: "#aabbcc" }]);
    expect(field().value).toBe("#aabbcc");
    expect(t.view.get(".settings-badge").textContent).toBe("Custom");
    expect(t.view.button("Reset to Frim Orange").disabled).toBe(false);

    click(t.view.get("button[title='Electric Blue']"));
    expect(t.view.all(".settings-badge")).toEqual([]);
    expect(field().value).toBe("#3b82f6");
    click(t.view.button("Reset to Frim Orange"));
    expect(t.settings.accentColor).toBe("#ff5a00");
    expect(t.view.button("Reset to Frim Orange").disabled).toBe(true);
  });

  it("shows a stored accent that is no colour as the default, and keeps it stored", () => {
    const t = render({ activeTab: "accent" }, { accentColor: "chartreuse" });
    expect(t.view.get("button[title='Frim Orange']").getAttribute("aria-pressed")).toBe("true");
    expect(t.view.button("Reset to Frim Orange").disabled).toBe(true);
    expect(t.calls.updates).toEqual([]);
  });

  it("keeps a default model the list does not hold until one is picked", () => {
    const t = render({ activeTab: "session-defaults", models: seedModels.slice(2, 4) }, { defaultModelId: "gone" });
    const select = t.view.all<HTMLSelectElement>("select")[0];
    expect(select.value).toBe(seedModels[2].id);
    expect(t.calls.updates).toEqual([]);
    expect(select.options[0].textContent).toBe(`${seedModels[2].name} (${seedModels[2].provider})`);
  });

  it("shows server and connector states and hands their clicks on", () => {
    const servers = [
      { ...seedMcpServers[0], status: "connected" as const, toolsCount: 4 },
      { ...seedMcpServers[1], status: "error" as const },
      { ...seedMcpServers[2], status: "disconnected" as const, enabled: true },
    ];
    const connectors = [
      { ...seedConnectors[0], connected: true, account: undefined },
      { ...seedConnectors[1], connected: true, account: "me@work" },
      { ...seedConnectors[2], connected: false },
    ];
    const t = render({ activeTab: "connectors", mcpServers: servers, connectors });
    expect(t.view.all("[data-mcp-server] .settings-small").map((e) => e.textContent)).toEqual([
      "handshake verified · 4 tools",
      "probe failed — check command/endpoint",
      "disabled",
    ]);
    expect(t.view.all("[data-connector] button").map((e) => e.textContent)).toEqual([
      "Connected (Active)",
      "Connected (me@work)",
      "Connect",
    ]);
    click(t.view.all("[data-mcp-server] [role=switch]")[1]);
    click(t.view.button("Add MCP Server"));
    click(t.view.all("[data-connector] button")[2]);
    expect(t.calls.opened).toEqual([`mcp:${servers[1].id}`, "addMcp", `connector:${connectors[2].id}`]);
  });
});

describe("agent harness tab", () => {
  it("keeps the key visible across providers until the tab is left, and the demo shows no field", () => {
    const t = render({ activeTab: "custom-models" }, { agentProvider: "anthropic" });
    const keyInput = () => t.view.get<HTMLInputElement>("[data-harness-field=key] input");
    expect(keyInput().type).toBe("password");
    click(t.view.button("Show"));
    expect(keyInput().type).toBe("text");
    click(t.view.get("[data-provider=deepseek]"));
    expect(keyInput().type).toBe("text");
    expect(t.view.get("[data-harness-field=base] input").getAttribute("placeholder")).toBe(
      "https://api.deepseek.com/v1",
    );
    click(t.view.get("[data-provider=demo]"));
    expect(t.view.all("[data-harness-field]")).toEqual([]);
    t.select("usage");
    t.select("custom-models");
    click(t.view.get("[data-provider=openai]"));
    expect(keyInput().type).toBe("password");
  });

  it("commits an address field on Enter and on leaving it, not on typing", () => {
    const t = render({ activeTab: "custom-models" }, { agentProvider: "openai" });
    const base = () => t.view.get<HTMLInputElement>("[data-harness-field=base] input");
    for (const text of ["h", "ht", "http://127.0.0.1:9/v1"]) typeInto(base(), text);
    expect(t.settings.apiBaseUrl).toBe("http://127.0.0.1:9/v1");
    expect(t.calls.commits).toBe(0);
    key(base(), { key: "Enter" });
    act(() => base().dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(t.calls.commits).toBe(2);
    typeInto(t.view.get<HTMLInputElement>("[data-harness-field=key] input"), "sk-1");
    act(() =>
      t.view.get("[data-harness-field=key] input").dispatchEvent(new FocusEvent("focusout", { bubbles: true })),
    );
    expect(t.calls.commits).toBe(2);
  });

  it("tests the settings of the moment once at a time, and shows a rejection as a failure", async () => {
    const answers: ReturnType<typeof deferred<HarnessTestResult>>[] = [];
    const seen: Settings[] = [];
    const testConnection = vi.fn((s: Settings) => {
      seen.push(s);
      answers.push(deferred<HarnessTestResult>());
      return answers.at(-1)!.promise;
    });
    const t = render({ activeTab: "custom-models", testConnection }, { agentProvider: "ollama" });
    click(t.view.button("Test Harness Connection"));
    expect(t.view.button("Testing Connection...").disabled).toBe(true);
    click(t.view.button("Testing Connection..."));
    expect(testConnection).toHaveBeenCalledTimes(1);
    await act(async () => answers[0].resolve({ ok: true, message: "Connected to http://localhost:11434/v1 (m)" }));
    const result = () => t.view.get("[role=status]");
    expect(result().textContent).toBe("Connected to http://localhost:11434/v1 (m)");
    expect(result().style.color).toBe("var(--success-fg)");
    typeInto(t.view.get<HTMLInputElement>("[data-harness-field=override] input"), "x");
    expect(result().textContent).toContain("Connected"); // edits keep the result

    click(t.view.button("Test Harness Connection"));
    // The status region stays, empty, so that the next result is announced as it arrives.
    expect(result().textContent).toBe("");
    expect(result().getAttribute("aria-live")).toBe("polite");
    expect(seen[1].customModelOverride).toBe("x");
    await act(async () => answers[1].reject("header value holds a line break"));
    expect(result().textContent).toBe("header value holds a line break");
    expect(result().style.color).toBe("var(--error-fg)");
    click(t.view.get("[data-provider=cli]"));
    expect(result().textContent).toBe("");
  });
});

describe("runtime tab", () => {
  function runtime(soundEffects: boolean) {
    const infos: ReturnType<typeof deferred<SystemRuntimeInfo>>[] = [];
    const runs: ReturnType<typeof deferred<NetworkCheckItem[]>>[] = [];
    const commands = {
      getSystemInfo: vi.fn(() => {
        infos.push(deferred<SystemRuntimeInfo>());
        return infos.at(-1)!.promise;
      }),
      windowOpenNew: vi.fn(async () => {
        throw new Error("no window");
      }),
      runNetworkDiagnostics: vi.fn(() => {
        runs.push(deferred<NetworkCheckItem[]>());
        return runs.at(-1)!.promise;
      }),
    };
    const t = render({ activeTab: "system-runtime", runtimeCommands: commands }, { soundEffects });
    return { ...t, infos, runs, commands };
  }

  const items: NetworkCheckItem[] = [
    { label: "Frim Hub (frim.test)", host: "127.0.0.1:1", reachable: true, latencyMs: 3 },
    { label: "Local Dev (5173)", host: "127.0.0.1:2", reachable: false, latencyMs: 0 },
  ];

  it("fills in the system information and runs the diagnostics once at a time", async () => {
    const t = runtime(true);
    expect(t.view.get("h2").textContent).toBe("Desktop Runtime (Frim Shell v2)");
    expect(t.view.get(".settings-info-row:nth-child(2)").textContent).toBe("Operating SystemDetecting...");
    await act(async () => t.infos[0].resolve(linuxInfo));
    expect(t.view.get("h2").textContent).toBe("Linux Desktop Runtime (Frim Shell v2)");
    expect(t.view.all(".settings-info-panel")[0].textContent).toContain("Mica TranslucencyNot applicable on this OS");
    expect(t.view.button("Testing...").disabled).toBe(true);
    click(t.view.button("Testing..."));
    expect(t.commands.runNetworkDiagnostics).toHaveBeenCalledTimes(1);
    await act(async () => t.runs[0].resolve(items));
    expect(t.view.all("[data-network-check]").map((e) => e.textContent)).toEqual([
      "Frim Hub (frim.test) (127.0.0.1:1)OK · 3ms",
      "Local Dev (5173) (127.0.0.1:2)Unreachable",
    ]);
    click(t.view.button("Run Network Diagnostics"));
    expect(t.view.all("[data-network-check]")).toHaveLength(2); // the last list stays while the next runs
    click(t.view.button("Open New Window (Ctrl+Shift+N)"));
    await act(async () => {});
    expect(t.commands.windowOpenNew).toHaveBeenCalledTimes(1);
  });

  it.each([
    [true, 0.35],
    [false, 0.25],
  ])("with sounds %s the chime plays at %s", (on, volume) => {
    const t = runtime(on);
    click(t.view.button("Test Completion Chime"));
    expect(t.calls.chimes).toEqual([volume]);
  });

  it("shows nothing that arrives after the tab was left", async () => {
    const t = runtime(true);
    t.select("usage");
    await act(async () => {
      t.infos[0].resolve(linuxInfo);
      t.runs[0].resolve(items);
    });
    t.select("system-runtime");
    await act(async () => {});
    expect(t.view.get("h2").textContent).toBe("Desktop Runtime (Frim Shell v2)");
    expect(t.view.all("[data-network-check]")).toEqual([]);
    expect(t.commands.runNetworkDiagnostics).toHaveBeenCalledTimes(2);
    expect(t.view.button("Testing...").disabled).toBe(true);
    await act(async () => t.infos[1].resolve(linuxInfo));
    expect(t.view.get("h2").textContent).toBe("Linux Desktop Runtime (Frim Shell v2)");
  });
});
