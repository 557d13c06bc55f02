// @vitest-environment jsdom
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, click, key, mount, typeInto, unmountAll } from "../layout/testRender";
import { seedMcpServers, seedModels } from "../model/seeds";
import type { SshHost } from "../model/types";
import { Composer, type ComposerProps } from "./Composer";
import { LevelMeter, levelBars } from "./LevelMeter";
import { slashMatches } from "./slash";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
});

describe("slashMatches", () => {
  it.each([
    ["/", ["/spec", "/review", "/missions", "/compact", "/model", "/mcp", "/clear"]],
    ["/M", ["/missions", "/model", "/mcp"]],
    ["/co", ["/compact"]],
    ["/compact now", []],
    ["/m\nmore", []],
    ["/zzz", []],
    ["hello /spec", []],
    ["", []],
  ])("%j", (text, expected) => {
    expect(slashMatches(text).map((m) => m.cmd)).toEqual(expected);
  });
});

describe("LevelMeter", () => {
  it.each([
    ["off", 0],
    ["manual", 0],
    ["low", 1],
    ["medium", 2],
    ["high", 3],
    ["max", 3],
    ["bogus", 0],
    ["constructor", 0],
  ])("%s lights %i bars", (level, n) => {
    expect(levelBars(level)).toBe(n);
  });

  it("draws total bars, the first filled ones lit, hidden from assistive technology", () => {
    const view = mount(<LevelMeter filled={2} />);
    expect(view.get(".level-meter").getAttribute("aria-hidden")).toBe("true");
    expect(view.all(".level-bar").map((b) => b.className)).toEqual([
      "level-bar filled",
      "level-bar filled",
      "level-bar",
    ]);
  });
});

const hosts: SshHost[] = [
  { id: "ssh-1", name: "web1", host: "10.0.0.5", port: 22, user: "deploy", authType: "key", remotePath: "/srv/app" },
];

const noop = () => {};
const harnessProps: ComposerProps = {
  value: "",
  isStreaming: false,
  models: seedModels,
  selectedModelId: "opus-4.6",
  reasoning: "medium",
  autonomy: "manual",
  specMode: false,
  mcpServers: seedMcpServers,
  sshHosts: [],
  attachments: [],
  onChange: noop,
  onSubmit: noop,
  onStopStreaming: noop,
  onSelectModel: noop,
  onSelectReasoning: noop,
  onCycleReasoning: noop,
  onSelectAutonomy: noop,
  onToggleSpecMode: noop,
  onToggleMcpServer: noop,
  onAddAttachment: noop,
  onRemoveAttachment: noop,
  onOpenShortcuts: noop,
  onOpenSettingsMcp: noop,
  onSlashCommand: noop,
};

function harness(over: Partial<ComposerProps> = {}) {
  const log: string[] = [];
  const base: ComposerProps = {
    value: "",
    isStreaming: false,
    models: seedModels,
    selectedModelId: "opus-4.6",
    reasoning: "medium",
    autonomy: "manual",
    specMode: false,
    mcpServers: seedMcpServers,
    sshHosts: [],
    attachments: [],
    onChange: (t) => log.push(`change:${t}`),
    onSubmit: () => log.push("submit"),
    onStopStreaming: () => log.push("stop"),
    onSelectModel: (id) => log.push(`model:${id}`),
    onSelectReasoning: (l) => log.push(`reasoning:${l}`),
    onCycleReasoning: () => log.push("cycle"),
    onSelectAutonomy: (l) => log.push(`autonomy:${l}`),
    onToggleSpecMode: () => log.push("spec"),
    onToggleMcpServer: (id) => log.push(`mcp:${id}`),
    onAddAttachment: (p) => log.push(`attach:${p}`),
    onRemoveAttachment: (p) => log.push(`detach:${p}`),
    onOpenShortcuts: () => log.push("shortcuts"),
    onOpenSettingsMcp: () => log.push("settings-mcp"),
    onOpenComputers: () => log.push("computers"),
    onSelectRemoteHost: (id) => log.push(`host:${id ?? "local"}`),
    onSlashCommand: (c) => log.push(`slash:${c}`),
    ...over,
  };
  const view = mount(<Composer {...base} />);
  return {
    view,
    log,
    set: (next: Partial<ComposerProps>) => view.rerender(<Composer {...base} {...next} />),
    textarea: () => view.get<HTMLTextAreaElement>("textarea.composer-textarea"),
  };
}

describe("Composer keys", () => {
  it("Enter runs the first slash match, else sends a non-blank text when idle", () => {
    const h = harness({ value: "/M" });
    expect(h.view.all(".frim-popover .popover-item").map((b) => b.textContent)).toEqual([
      "/missionsPlan and orchestrate a multi-agent Mission",
      "/modelSwitch active model or reasoning level",
      "/mcpManage connected MCP servers for this session",
    ]);
    const e = key(h.textarea(), { key: "Enter" });
    expect(e.defaultPrevented).toBe(true);
    expect(h.log).toEqual(["change:/M", "slash:/missions"]);

    h.set({ value: "/nothing" });
    key(h.textarea(), { key: "Enter" });
    expect(h.log.at(-1)).toBe("submit");

    h.set({ value: "   " });
    key(h.textarea(), { key: "Enter" });
    expect(h.log.at(-1)).toBe("submit"); // nothing new
    expect(h.log.filter((l) => l === "submit")).toHaveLength(1);
  });

  it("Enter while streaming neither sends nor breaks the line, but a slash command runs", () => {
    const h = harness({ value: "more work", isStreaming: true });
    const e = key(h.textarea(), { key: "Enter" });
    expect(e.defaultPrevented).toBe(true);
    expect(h.log).toEqual([]);
    h.set({ value: "/sp", isStreaming: true });
    key(h.textarea(), { key: "Enter" });
    expect(h.log).toEqual(["change:/sp", "slash:/spec"]);
  });

  it("Enter while an input method composes is left to the input method", () => {
    const h = harness({ value: "にほん" });
    const e = key(h.textarea(), { key: "Enter", isComposing: true });
    expect(e.defaultPrevented).toBe(false);
    const legacy = key(h.textarea(), { key: "Enter", keyCode: 229 });
    expect(legacy.defaultPrevented).toBe(false);
    expect(h.log).toEqual([]);
  });

  it("Shift+Enter keeps the line break; Shift+Tab toggles Spec Mode; Tab cycles only on blank text", () => {
    const h = harness({ value: "" });
    expect(key(h.textarea(), { key: "Enter", shiftKey: true }).defaultPrevented).toBe(false);
    expect(key(h.textarea(), { key: "Tab", shiftKey: true }).defaultPrevented).toBe(true);
    expect(key(h.textarea(), { key: "Tab" }).defaultPrevented).toBe(true);
    h.set({ value: "words" });
    expect(key(h.textarea(), { key: "Tab" }).defaultPrevented).toBe(false);
    expect(h.log).toEqual(["spec", "cycle"]);
  });

  it("while a tool waits, Tab goes to its first button whatever the box holds, and Shift+Tab is the browser's", () => {
    const card = document.createElement("div");
    card.setAttribute("data-focus-after-home", "");
    card.innerHTML = "<button>Deny</button><button>Approve</button>";
    document.body.append(card);
    try {
      const h = harness({ value: "" });
      for (const value of ["", "a draft"]) {
        h.set({ value });
        h.textarea().focus();
        expect(key(h.textarea(), { key: "Tab" }).defaultPrevented, `Tab with ${JSON.stringify(value)}`).toBe(true);
        expect(document.activeElement?.textContent).toBe("Deny");
        h.textarea().focus();
        expect(key(h.textarea(), { key: "Tab", shiftKey: true }).defaultPrevented).toBe(false);
      }
      expect(h.log).toEqual([]);
    } finally {
      card.remove();
    }
  });
});

describe("Composer box", () => {
  it("switches send and stop, and disables send for blank text", () => {
    const h = harness({ value: "  " });
    const send = h.view.button("Send message");
    expect(send.disabled).toBe(true);
    expect(send.title).toBe("Send message (Enter)");
    h.set({ value: "go" });
    expect(h.view.button("Send message").disabled).toBe(false);
    click(h.view.button("Send message"));
    h.set({ value: "go", isStreaming: true });
    const stop = h.view.button("Stop Agent");
    expect(stop.className).toBe("composer-submit-btn stopping");
    expect(stop.title).toBe("Stop Agent (Esc)");
    click(stop);
    expect(h.log).toEqual(["change:go", "submit", "stop"]);
  });

  it("uses the Spec Mode placeholder and border", () => {
    const h = harness({ placeholder: "What would you like to work on?" });
    expect(h.textarea().placeholder).toBe("What would you like to work on?");
    h.set({ specMode: true });
    expect(h.textarea().placeholder).toBe("Spec Mode: describe the plan before Frim Agent edits files...");
    expect(h.view.get(".composer-box").className).toBe("composer-box spec-active");
    h.set({ placeholder: undefined, specMode: false });
    expect(h.textarea().placeholder).toBe("Type your message...");
  });

  it("keeps a hidden copy of the text, a blank after it so a last line break has its line", () => {
    const h = harness();
    const ta = h.textarea();
    const mirror = h.view.get(".composer-mirror");
    let sizeReads = 0;
    Object.defineProperty(ta, "scrollHeight", { get: () => ++sizeReads, configurable: true });
    expect(mirror.closest("[aria-hidden]")?.parentElement).toBe(ta.parentElement);
    for (const [text, copy] of [
      ["a", "a "],
      ["a\nb\n", "a\nb\n "],
      ["", " "],
    ]) {
      typeInto(ta, text);
      expect(mirror.textContent).toBe(copy);
    }
    h.set({ value: "set by a command" });
    expect(mirror.textContent).toBe("set by a command ");
    expect(sizeReads).toBe(0);
    // one text node, changed in place
    const node = mirror.firstChild;
    typeInto(ta, "set by a command, then typed");
    expect(mirror.firstChild).toBe(node);
    expect(mirror.childNodes).toHaveLength(1);
  });

  it("sizes the box from the copy's height as the observer reports it, 24 to 140 px, set only on a change", () => {
    let report: (height: number) => void = () => {};
    let observed: Element | null = null;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: ResizeObserverCallback) {
          report = (height) =>
            act(() =>
              callback(
                [{ target: observed!, borderBoxSize: [{ blockSize: height, inlineSize: 300 }] }] as never,
                this as never,
              ),
            );
        }
        observe(target: Element) {
          observed = target;
        }
        disconnect() {}
        unobserve() {}
      },
    );
    try {
      const h = harness();
      expect(observed).toBe(h.view.get(".composer-mirror"));
      const sets: string[] = [];
      const ta = h.textarea();
      const own = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(ta.style) as object, "height")!;
      Object.defineProperty(ta.style, "height", {
        configurable: true,
        get: () => own.get!.call(ta.style),
        set: (v: string) => {
          sets.push(v);
          own.set!.call(ta.style, v);
        },
      });
      for (const [copy, box] of [
        [22.85, "24px"],
        [60.55, "61px"],
        [60.55, "61px"],
        [400, "140px"],
        [22.85, "24px"],
      ] as const) {
        report(copy);
        expect(ta.style.height).toBe(box);
      }
      expect(sets).toEqual(["24px", "61px", "140px", "24px"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("shows attachment chips with remove buttons", () => {
    const h = harness({ attachments: ["a.ts", "src/b.ts"] });
    expect(h.view.all(".composer-chip-path").map((c) => c.textContent)).toEqual(["a.ts", "src/b.ts"]);
    click(h.view.button("Remove src/b.ts"));
    expect(h.log).toEqual(["detach:src/b.ts"]);
  });
});

/**
 * A composer whose caller keeps the text as the session controller does: `onChange` sets it,
 * a send empties it unless `refuse` says the send goes nowhere, a slash command sets the text
 * the command gives.
 */
function owned(over: Partial<ComposerProps> = {}) {
  const log: string[] = [];
  const caller = { refuse: false, slashText: "" };
  let setText: (text: string) => void = () => {};
  let setFocusKey: (key: string) => void = () => {};
  function Caller() {
    const [text, set] = useState("");
    const [focusKey, setKey] = useState("s1");
    setText = set;
    setFocusKey = setKey;
    return (
      <Composer
        {...harnessProps}
        {...over}
        value={text}
        focusKey={focusKey}
        onChange={(t) => {
          log.push(`change:${t}`);
          set(t);
        }}
        onSubmit={(t) => {
          log.push(`submit:${t}`);
          if (!caller.refuse) set("");
        }}
        onSlashCommand={(c) => {
          log.push(`slash:${c}`);
          set("");
          if (caller.slashText) set(caller.slashText);
        }}
      />
    );
  }
  const view = mount(<Caller />);
  const textarea = () => view.get<HTMLTextAreaElement>("textarea.composer-textarea");
  return {
    view,
    log,
    caller,
    textarea,
    type: (text: string) => typeInto(textarea(), text),
    setText: (text: string) => act(() => setText(text)),
    switchSession: (id: string) => act(() => setFocusKey(id)),
    menu: () => view.all(".frim-popover .popover-item > span:first-child").map((b) => b.textContent),
  };
}

describe("Composer draft", () => {
  it("stays in the box while typing: the caller hears of no key, the slash menu and send button follow the box", () => {
    const h = owned();
    h.type("h");
    h.type("he");
    expect(h.view.button("Send message").disabled).toBe(false);
    h.type("/m");
    expect(h.menu()).toEqual(["/missions", "/model", "/mcp"]);
    h.type("/mi");
    expect(h.menu()).toEqual(["/missions"]);
    h.type("/mi x");
    expect(h.menu()).toEqual([]);
    h.type("  ");
    expect(h.view.button("Send message").disabled).toBe(true);
    expect(h.log).toEqual([]);
  });

  it.each([
    ["Enter", (h: ReturnType<typeof owned>) => key(h.textarea(), { key: "Enter" })],
    ["the send button", (h: ReturnType<typeof owned>) => click(h.view.button("Send message"))],
  ])("is handed over and sent by %s; the box then shows what the caller left", (_, send) => {
    const h = owned();
    h.type("first");
    send(h);
    expect(h.log).toEqual(["change:first", "submit:first"]);
    // the caller's text was empty before the draft and empty after the send: the box empties
    expect(h.textarea().value).toBe("");
    expect(h.view.button("Send message").disabled).toBe(true);

    h.caller.refuse = true;
    h.type("second");
    send(h);
    expect(h.log.slice(2)).toEqual(["change:second", "submit:second"]);
    expect(h.textarea().value).toBe("second");
    h.type("second, longer");
    h.setText("set by a command");
    expect(h.textarea().value).toBe("set by a command");
  });

  it.each([
    ["Enter", (h: ReturnType<typeof owned>) => key(h.textarea(), { key: "Enter" })],
    ["its menu", (h: ReturnType<typeof owned>) => click(h.view.get(".frim-popover .popover-item"))],
  ])("is handed over before a slash command run by %s, and the box takes the text it leaves", (_, run) => {
    const h = owned();
    h.type("/mi");
    run(h);
    expect(h.log).toEqual(["change:/mi", "slash:/missions"]);
    expect(h.textarea().value).toBe("");
    expect(h.menu()).toEqual([]);

    h.caller.slashText = "Plan for: ";
    h.type("/mi");
    run(h);
    expect(h.textarea().value).toBe("Plan for: ");
    expect(h.view.button("Send message").disabled).toBe(false);
  });

  it("is handed over when another session opens in the composer, and stays in the box", () => {
    const h = owned();
    h.type("half a thought");
    h.switchSession("s2");
    expect(h.log).toEqual(["change:half a thought"]);
    expect(h.textarea().value).toBe("half a thought");
    expect(document.activeElement).toBe(h.textarea());
    h.switchSession("s3");
    expect(h.log).toHaveLength(1);
  });

  it("is handed over when the composer goes away, and shown again when it comes back", () => {
    const log: string[] = [];
    let kept = "";
    const props = (value: string): ComposerProps => ({
      ...harnessProps,
      value,
      onChange: (t) => {
        log.push(`change:${t}`);
        kept = t;
      },
    });
    const view = mount(<Composer {...props("")} />);
    typeInto(view.get<HTMLTextAreaElement>("textarea.composer-textarea"), "unsent");
    view.rerender(<div />);
    expect(log).toEqual(["change:unsent"]);
    view.rerender(<Composer {...props(kept)} />);
    expect(view.get<HTMLTextAreaElement>("textarea.composer-textarea").value).toBe("unsent");
    expect(view.get(".composer-mirror").textContent).toBe("unsent ");
  });
});

describe("Composer pop-overs", () => {
  it("attaches a trimmed path, ignores a blank one, offers quick picks, and Esc closes without going further", () => {
    const h = harness();
    click(h.view.button("Attach file"));
    const field = h.view.get<HTMLInputElement>('input[placeholder="src/App.tsx or README.md"]');
    expect(document.activeElement).toBe(field);
    act(() => void h.view.get("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    expect(h.log).toEqual([]);
    typeInto(field, "  src/x.ts ");
    act(() => void h.view.get("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    expect(h.log).toEqual(["attach:src/x.ts"]);
    expect(h.view.all("form")).toHaveLength(0);

    click(h.view.button("Attach file"));
    click(h.view.button("package.json"));
    expect(h.log.at(-1)).toBe("attach:package.json");

    click(h.view.button("Attach file"));
    let reachedWindow = false;
    const listener = () => (reachedWindow = true);
    window.addEventListener("keydown", listener);
    key(h.view.get("input.frim-input"), { key: "Escape" });
    window.removeEventListener("keydown", listener);
    expect(h.view.all("form")).toHaveLength(0);
    expect(reachedWindow).toBe(false);
  });

  it("keeps the model pop-over open for model and reasoning choices", () => {
    const h = harness({ selectedModelId: "not-listed" });
    const pill = h.view.get<HTMLButtonElement>('button[title="Model & Reasoning Level (Tab cycles reasoning)"]');
    expect(pill.textContent).toBe(seedModels[0].shortName);
    click(pill);
    expect(pill.classList.contains("active")).toBe(true);
    click(h.view.button("Claude Opus 4.5"));
    click(h.view.button("Max"));
    expect(h.log).toEqual(["model:opus-4.5", "reasoning:max"]);
    expect(h.view.all('[aria-label="Model"]')).toHaveLength(1);
    expect(h.view.all('[aria-label="Model"] button[aria-pressed]').map((b) => b.textContent)).toEqual([
      "Off",
      "Low",
      "Medium",
      "High",
      "Max",
    ]);
    act(
      () =>
        void h.view
          .get('[aria-label="Model"]')
          .dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })),
    );
    expect(h.view.all('[aria-label="Model"]')).toHaveLength(0);
  });

  it("closes the autonomy pop-over on a choice; the pill reads Manual or Auto", () => {
    const h = harness({ autonomy: "manual" });
    const pill = h.view.get<HTMLButtonElement>('button[title="Autonomy Level (Ctrl+L)"]');
    expect(pill.textContent).toBe("Manual");
    click(pill);
    expect(h.view.all('[aria-label="Autonomy Level"] .popover-item').map((b) => b.textContent)).toEqual([
      "ManualAsk approval for every edit & command",
      "Auto · LowSafe reads & local file edits only",
      "Auto · MediumRun builds, tests, and safe CLI tools",
      "Auto · HighFull autonomous execution with rollback",
    ]);
    click(h.view.button("Auto · High"));
    expect(h.log).toEqual(["autonomy:high"]);
    expect(h.view.all('[aria-label="Autonomy Level"]')).toHaveLength(0);
    h.set({ autonomy: "low" });
    expect(pill.textContent).toBe("Auto");
  });

  it.each<[string, string, string | undefined, string]>([
    ["an override in force", "opus-4.6", "velmar-1.5-9b:latest", "velmar-1.5-9b:latest"],
    ["a listed model, no override", "opus-4.6", "", "Opus 4.6"],
    [
      "an unlisted model, no override: the first listed, which a turn then sends",
      "not-listed",
      undefined,
      seedModels[0].shortName,
    ],
  ])("the model button names what is sent: %s", (_, selectedModelId, modelOverride, shown) => {
    const h = harness({ selectedModelId, modelOverride });
    expect(h.view.get('button[title="Model & Reasoning Level (Tab cycles reasoning)"]').textContent).toBe(shown);
  });

  it.each(["full", "", "AUTO", "unknown-level"])(
    "labels a stored level %j the gate does not know as the Manual it enforces",
    (stored) => {
      const h = harness({ autonomy: stored as never });
      const pill = h.view.get<HTMLButtonElement>('button[title="Autonomy Level (Ctrl+L)"]');
      expect(pill.textContent).toBe("Manual");
      click(pill);
      expect(h.view.all('[aria-label="Autonomy Level"] .popover-item.selected').map((b) => b.textContent)).toEqual([
        "ManualAsk approval for every edit & command",
      ]);
    },
  );

  it("lists MCP servers with their switch state and opens the connectors settings", () => {
    const h = harness();
    const pill = h.view.get<HTMLButtonElement>('button[title="Connected MCP Servers"]');
    expect(pill.textContent).toBe("MCP (1)");
    click(pill);
    const rows = h.view.all('[aria-label="MCP Servers"] .popover-item');
    expect(rows[0].textContent).toBe("github18 toolsOn");
    expect(rows[1].textContent).toBe("linear12 toolsOff");
    click(rows[1]);
    expect(h.view.all('[aria-label="MCP Servers"]')).toHaveLength(1);
    click(h.view.button("Configure MCP & Connectors..."));
    expect(h.log).toEqual(["mcp:mcp-linear", "settings-mcp"]);
    expect(h.view.all('[aria-label="MCP Servers"]')).toHaveLength(0);
    h.set({ mcpServers: seedMcpServers.map((s) => ({ ...s, enabled: false })) });
    expect(pill.textContent).toBe("MCP (0)");
  });

  it("chooses where the agent runs and stays marked while a host is chosen", () => {
    const h = harness();
    const pill = h.view.get<HTMLButtonElement>('button[title="Choose where the agent executes (local or SSH host)"]');
    expect(pill.textContent).toBe("SSH");
    click(pill);
    expect(h.view.get('[aria-label="Execute On"]').textContent).toContain(
      "No SSH hosts yet — add one in Frim Computers.",
    );
    click(h.view.button("Manage SSH Hosts & Computers..."));
    expect(h.log).toEqual(["computers"]);

    h.set({ sshHosts: hosts, remoteHostId: "ssh-1" });
    expect(pill.textContent).toBe("SSH (1)");
    expect(pill.classList.contains("active")).toBe(true);
    click(pill);
    expect(h.view.get('[aria-label="Execute On"]').textContent).toContain("deploy@10.0.0.5 · /srv/app");
    click(h.view.button("Local Machine"));
    expect(h.log.at(-1)).toBe("host:local");
    expect(h.view.all('[aria-label="Execute On"]')).toHaveLength(0);
    h.set({ sshHosts: hosts, sshHostCount: 3 });
    expect(pill.textContent).toBe("SSH (3)");
  });

  it("toggles Spec Mode and opens the shortcuts from their buttons", () => {
    const h = harness();
    click(h.view.get('button[title="Toggle Spec Mode (Shift+Tab)"]'));
    click(h.view.button("Keyboard shortcuts"));
    expect(h.log).toEqual(["spec", "shortcuts"]);
  });
});
