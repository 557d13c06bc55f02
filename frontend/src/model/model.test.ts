import { afterEach, describe, expect, it, vi } from "vitest";
import {
  autonomyLevels,
  builtinSkills,
  defaultSettings,
  nextInCycle,
  providerDisplayName,
  reasoningLevels,
  seedComputers,
  seedConnectors,
  seedMcpServers,
  seedModels,
  seedSessions,
  seedWorkspaces,
  slashCommands,
} from ".";
import { agentFileTabId, fileLangOf, formatDurationLabel, formatUptime } from "./format";
import {
  listFromStored,
  readStored,
  settingsFromStored,
  skillsFromStored,
  skillSwitches,
  storageKeys,
  writeStored,
} from "./storage";

describe("defaultSettings", () => {
  it("holds the keys in their fixed order with their defaults", () => {
    expect(Object.keys(defaultSettings)).toEqual([
      "theme",
      "accentColor",
      "translucentSidebar",
      "compactDensity",
      "fontSize",
      "codeLigatures",
      "defaultModelId",
      "defaultReasoning",
      "defaultAutonomy",
      "defaultSpecMode",
      "isolateWorktrees",
      "soundEffects",
      "agentProvider",
      "apiKey",
      "apiBaseUrl",
      "customModelOverride",
      "cliBridgeCommand",
      "localModelEndpoint",
      "localModelEnabled",
    ]);
    expect(defaultSettings).toMatchObject({
      theme: "dark",
      accentColor: "#ff5a00",
      fontSize: 13,
      defaultModelId: "velmar-1.5",
      agentProvider: "ollama",
      apiKey: "",
      customModelOverride: "velmar-1.5-9b:latest",
      cliBridgeCommand: "frim exec",
    });
    expect(defaultSettings.apiBaseUrl).toMatch(/^https:\/\/.*\/v1$/);
    expect(new URL(defaultSettings.localModelEndpoint)).toMatchObject({
      protocol: "http:",
      port: "11434",
      pathname: "/v1",
    });
  });
});

describe("stored settings", () => {
  it("fills keys missing in storage from the defaults and keeps unknown keys", () => {
    const loaded = settingsFromStored(JSON.stringify({ theme: "light", futureKey: { a: 1 } }));
    expect(loaded.codeLigatures).toBe(true);
    expect(loaded.theme).toBe("light");
    expect(JSON.parse(JSON.stringify(loaded)).futureKey).toEqual({ a: 1 });
  });

  it("moves a keyless OpenAI record to the local model once", () => {
    for (const stored of [{ agentProvider: "openai" }, { agentProvider: "openai", apiKey: "" }]) {
      expect(settingsFromStored(JSON.stringify(stored))).toMatchObject({
        agentProvider: "ollama",
        customModelOverride: "velmar-1.5-9b:latest",
        defaultModelId: "velmar-1.5",
        localModelEnabled: true,
      });
    }
    const withKey = { agentProvider: "openai", apiKey: "sk-1", defaultModelId: "gpt-5.4", localModelEnabled: false };
    expect(settingsFromStored(JSON.stringify(withKey))).toMatchObject(withKey);
    const perProviderKey = {
      agentProvider: "openai",
      apiKey: "",
      apiKeys: { openai: "sk-2" },
      defaultModelId: "gpt-5.4",
    };
    expect(settingsFromStored(JSON.stringify(perProviderKey))).toMatchObject(perProviderKey);
    const otherKeyOnly = { agentProvider: "openai", apiKeys: { anthropic: "sk-a", openai: "" } };
    expect(settingsFromStored(JSON.stringify(otherKeyOnly)).agentProvider).toBe("ollama");
  });

  it.each([null, "", "not json", "[1,2]", "42", "null"])("gives the defaults for %j", (text) => {
    expect(settingsFromStored(text)).toEqual(defaultSettings);
  });
});

describe("stored skill switches", () => {
  it("takes stored switches, keeps defaults for missing or null entries, drops unknown ids", () => {
    const skills = skillsFromStored(
      JSON.stringify({ "sk-tdd": true, "sk-git": false, "sk-debug": null, "sk-gone": true }),
    );
    const enabled = Object.fromEntries(skills.map((s) => [s.id, s.enabled]));
    expect(enabled["sk-tdd"]).toBe(true);
    expect(enabled["sk-git"]).toBe(false);
    expect(enabled["sk-debug"]).toBe(true);
    expect(enabled["sk-api"]).toBe(false);
    const written = skillSwitches(skills);
    expect(Object.keys(written)).toEqual(builtinSkills.map((s) => s.id));
    expect(written).not.toHaveProperty("sk-gone");
  });

  it("gives the built-in list for nothing stored or unreadable text", () => {
    for (const text of [null, "{", "null"]) {
      expect(skillsFromStored(text)).toEqual(builtinSkills);
    }
  });
});

describe("stored lists", () => {
  it("takes a list as it is and anything else as the fallback", () => {
    expect(listFromStored('[{"id":"x"}]', seedWorkspaces)).toEqual([{ id: "x" }]);
    expect(listFromStored('[null,{"id":"x"},3,"s",[1]]', seedWorkspaces)).toEqual([{ id: "x" }]);
    for (const text of [null, '{"id":"x"}', "oops"]) {
      expect(listFromStored(text, seedWorkspaces)).toEqual(seedWorkspaces);
    }
  });
});

describe("guarded storage", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("reads null and ignores writes when storage throws", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    });
    expect(readStored(storageKeys.settings)).toBeNull();
    expect(() => writeStored(storageKeys.settings, "{}")).not.toThrow();
  });

  it("round-trips through a working storage", () => {
    const store = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => store.set(k, v),
    });
    writeStored(storageKeys.workspaces, "[]");
    expect(store.get("frim-workspaces-v1")).toBe("[]");
    expect(readStored("frim-workspaces-v1")).toBe("[]");
  });
});

describe("formatting", () => {
  it.each([
    [null, null],
    [undefined, null],
    [0, "0m"],
    [59, "0m"],
    [3599, "59m"],
    [3600, "1h 0m"],
    [86399, "23h 59m"],
    [90000, "1d 1h"],
  ])("formatUptime(%j) = %j", (seconds, expected) => {
    expect(formatUptime(seconds)).toBe(expected);
  });

  it.each([
    [0, "0s"],
    [42_900, "42s"],
    [59_999, "59s"],
    [60_000, "1m 00s"],
    [187_000, "3m 07s"],
    [3_725_000, "62m 05s"],
  ])("formatDurationLabel(%j) = %j", (ms, expected) => {
    expect(formatDurationLabel(ms)).toBe(expected);
  });

  it("keys agent tabs by path", () => {
    expect(agentFileTabId("/src/a.ts")).toBe("file-agent-_src_a_ts");
    expect(agentFileTabId("/w/a-b.md")).toBe("file-agent-_w_a_b_md");
    expect(agentFileTabId("/src/a.ts")).toBe(agentFileTabId("/src/a.ts"));
  });

  it.each([
    ["App.TSX", "tsx"],
    ["data.json", "json"],
    ["api.proto", "proto"],
    ["README.md", "md"],
    ["main.rs", "ts"],
    ["Makefile", "ts"],
    ["archive.md.bak", "ts"],
  ])("fileLangOf(%j) = %j", (name, lang) => {
    expect(fileLangOf(name)).toBe(lang);
  });
});

describe("cycles and labels", () => {
  it("wraps from the last level to the first", () => {
    expect(reasoningLevels.map((l) => nextInCycle(reasoningLevels, l))).toEqual([
      "low",
      "medium",
      "high",
      "max",
      "off",
    ]);
    expect(nextInCycle(autonomyLevels, "high")).toBe("manual");
  });

  it("falls back to OpenAI for unknown provider labels", () => {
    expect(providerDisplayName("ollama")).toBe("Local");
    expect(providerDisplayName("cli")).toBe("OpenAI");
    expect(providerDisplayName("unknown")).toBe("OpenAI");
  });
});

describe("seed tables", () => {
  it("have their fixed sizes and ids", () => {
    expect(seedModels.map((m) => m.id)).toEqual([
      "velmar-1.5",
      "opus-4.5",
      "opus-4.6",
      "sonnet-4.6",
      "gpt-5.3-codex",
      "gpt-5.4",
      "gemini-3.1-pro",
      "deepseek-chat",
      "nvidia-llama-70b",
      "nvidia-qwen3",
      "frim-core",
    ]);
    expect(seedModels.filter((m) => m.badge).map((m) => m.badge)).toEqual(["Default", "New", "Tools", "Fast"]);
    expect(seedWorkspaces.map((w) => w.kind)).toEqual(["local", "local", "local", "cloud"]);
    expect(seedComputers.map((c) => c.id)).toEqual(["comp-local", "comp-frim-server"]);
    expect(seedComputers[0]).not.toHaveProperty("endpoint");
    expect(seedMcpServers.map((s) => [s.id, s.enabled, s.toolsCount])).toEqual([
      ["mcp-github", true, 18],
      ["mcp-linear", false, 12],
      ["mcp-postgres", false, 6],
      ["mcp-sentry", false, 9],
    ]);
    expect(seedConnectors.filter((c) => c.connected).map((c) => c.id)).toEqual([
      "conn-github",
      "conn-linear",
      "conn-notion",
    ]);
    expect(seedConnectors.filter((c) => !c.connected).every((c) => !("account" in c))).toBe(true);
    expect(slashCommands.map((c) => c.cmd)).toEqual([
      "/spec",
      "/review",
      "/missions",
      "/compact",
      "/model",
      "/mcp",
      "/clear",
    ]);
  });

  it("place the welcome session in the first workspace", () => {
    const [welcome] = seedSessions;
    expect(welcome).toMatchObject({
      id: "sess-welcome-frim",
      workspaceId: seedWorkspaces[0].id,
      workspaceName: seedWorkspaces[0].name,
      status: "idle",
      durationLabel: "0s",
    });
    expect(welcome).not.toHaveProperty("worktreePath");
    expect(
      welcome.messages[0].content.endsWith("\n\nType your instructions or choose a workspace above to begin."),
    ).toBe(true);
    expect(welcome.messages[0].content).toContain(":11434");
  });

  it("cannot be changed in place", () => {
    expect(() => {
      (seedModels[0] as { name: string }).name = "x";
    }).toThrow(TypeError);
    expect(() => {
      (builtinSkills as unknown as unknown[]).push({});
    }).toThrow(TypeError);
  });
});

describe("builtinSkills", () => {
  it("lists twelve skills in order with their default switches", () => {
    expect(builtinSkills.map((s) => `${s.id}:${s.enabled ? "on" : "off"}`)).toEqual([
      "sk-impeccable:on",
      "sk-rea:on",
      "sk-review:on",
      "sk-design:on",
      "sk-debug:on",
      "sk-tdd:off",
      "sk-refactor:off",
      "sk-git:on",
      "sk-docs:off",
      "sk-perf:off",
      "sk-a11y:off",
      "sk-api:off",
    ]);
  });

  it("joins instruction lines with single newlines and no trailing newline", () => {
    const git = builtinSkills.find((s) => s.id === "sk-git")!;
    expect(git.instructions).toBe(
      "GIT WORKFLOW:\n" +
        "- Check git status/diff before committing; never commit secrets or unrelated changes.\n" +
        '- Write concise commit messages focused on "why".\n' +
        "- Never force-push or rewrite history without explicit user approval.",
    );
    for (const skill of builtinSkills) {
      expect(skill.instructions.endsWith("\n")).toBe(false);
      expect(skill.instructions.split("\n")[0]).toMatch(/:$/);
    }
  });
});
