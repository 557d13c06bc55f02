import { describe, expect, it } from "vitest";
import type { Message, Session, SettingsTabId, ToastVariant, WorkbenchMode } from "../model/types";
import { seedSessions } from "../model/seeds";
import { escapeTarget, withoutOverlay, type Overlay } from "../session/overlays";
import { matchShortcut } from "../layout/shortcuts";
import { buildPrompt, compactMessages } from "./prompt";
import type { SessionState } from "../session";
import {
  chordLabel,
  commandById,
  commandKeys,
  commands,
  commandTitle,
  handleSlashCommand,
  zoomAfter,
  type KeyLike,
  type SlashContext,
} from ".";

const msg = (i: number, role: Message["role"] = i % 2 ? "assistant" : "user", content = `message ${i}`): Message => ({
  id: `m${i}`,
  role,
  content,
  timestamp: "Now",
});

describe("buildPrompt", () => {
  it("trims the text and appends the attachments line", () => {
    expect(buildPrompt("  fix it  ", ["a.ts", "b.ts"])).toBe("fix it\n[Attached files to inspect: a.ts, b.ts]");
    expect(buildPrompt("\tplain\n", [])).toBe("plain");
  });
});

describe("compactMessages", () => {
  it("leaves four messages or fewer alone", () => {
    expect(compactMessages([msg(0), msg(1), msg(2), msg(3)], 1)).toBeNull();
    expect(compactMessages([], 1)).toBeNull();
  });

  it("summarises the older messages in front of the last four", () => {
    const messages = [msg(0, "user", "  first   question\n\nwith  blanks "), msg(1), msg(2), msg(3), msg(4)];
    const out = compactMessages(messages, 42)!;
    expect(out).toHaveLength(5);
    expect(out[0]).toEqual({
      id: "compact-42",
      role: "assistant",
      timestamp: "Compacted",
      content: "**Compacted context (1 earlier messages):**\n- **User**: first question with blanks",
    });
    expect(out.slice(1)).toEqual(messages.slice(1));
  });

  it("quotes only the last six non-empty older messages, each cut to 140 characters", () => {
    const older = [
      ...Array.from({ length: 8 }, (_, i) => msg(i, i % 2 ? "assistant" : "user", `old ${i}`)),
      msg(8, "assistant", "   "),
      msg(9, "assistant", "x".repeat(150)),
    ];
    const out = compactMessages([...older, msg(10), msg(11), msg(12), msg(13)], 7)!;
    const lines = out[0].content.split("\n");
    expect(lines[0]).toBe("**Compacted context (10 earlier messages):**");
    expect(lines.slice(1)).toEqual([
      "- **Agent**: old 3",
      "- **User**: old 4",
      "- **Agent**: old 5",
      "- **User**: old 6",
      "- **Agent**: old 7",
      "- **Agent**: " + "x".repeat(140),
    ]);
  });
});

function slashHarness(session: Session | undefined) {
  const log: string[] = [];
  const state = {
    session,
    composer: "typed",
    previewMode: "" as WorkbenchMode | "",
    settingsTab: "" as SettingsTabId | "",
  };
  const ctx: SlashContext = {
    get activeSession() {
      return state.session;
    },
    setComposerText: (t) => (state.composer = t),
    updateActiveSession: (u) => {
      if (state.session) state.session = u(state.session);
    },
    showWorkbench: (m) => (state.previewMode = m),
    openSettings: (tab) => (state.settingsTab = tab),
    pushToast: (title: string, description?: string, variant: ToastVariant = "info") =>
      log.push(`${title} / ${description ?? ""} / ${variant}`),
    now: () => 99,
  };
  return { ctx, log, state };
}

describe("handleSlashCommand", () => {
  const base: Session = {
    ...structuredClone(seedSessions[0]),
    specMode: false,
    messages: [msg(0), msg(1), msg(2), msg(3), msg(4)],
  };

  it.each<[string, (s: ReturnType<typeof slashHarness>["state"]) => unknown, unknown, string[]]>([
    [
      "/spec",
      (s) => s.session?.specMode,
      true,
      ["Spec Mode toggled / Use Shift+Tab anytime to toggle Spec Mode / info"],
    ],
    [
      "/review",
      (s) => s.previewMode,
      "diff",
      ["Inline Code Review / Click any line in Diff view to pin feedback for Frim Agent / info"],
    ],
    ["/model", (s) => s.settingsTab, "custom-models", []],
    ["/mcp", (s) => s.settingsTab, "connectors", []],
    ["/clear", (s) => s.session?.messages.length, 0, ["Timeline cleared / Welcome to Frim Desktop / info"]],
    [
      "/compact",
      (s) => s.session?.messages.map((m) => m.id),
      ["compact-99", "m1", "m2", "m3", "m4"],
      ["Context compacted / Summarized older turns to save context tokens. / success"],
    ],
  ])("%s", (command, read, expected, toasts) => {
    const h = slashHarness(structuredClone(base));
    handleSlashCommand(command, h.ctx);
    expect(read(h.state)).toEqual(expected);
    expect(h.state.composer).toBe("");
    expect(h.log).toEqual(toasts);
  });

  it("/missions turns Spec Mode on and seeds the composer", () => {
    const h = slashHarness(structuredClone(base));
    handleSlashCommand("/missions", h.ctx);
    expect(h.state.session?.specMode).toBe(true);
    expect(h.state.composer).toBe("Create a step-by-step multi-file Mission plan for: ");
    expect(h.log).toEqual(["Mission Spec Mode active / Describe your objective to generate a structured plan. / info"]);
  });

  it("/compact on a short or missing session only says so", () => {
    const short = slashHarness({ ...structuredClone(base), messages: [msg(0), msg(1), msg(2), msg(3)] });
    handleSlashCommand("/compact", short.ctx);
    expect(short.state.session?.messages).toHaveLength(4);
    expect(short.log).toEqual(["Context already compact / Fewer than 5 messages in this session. / info"]);
    const none = slashHarness(undefined);
    handleSlashCommand("/compact", none.ctx);
    expect(none.log).toEqual(["Context already compact / Fewer than 5 messages in this session. / info"]);
  });

  it("puts an unknown command back into the composer with a blank", () => {
    const h = slashHarness(structuredClone(base));
    handleSlashCommand("/unknown", h.ctx);
    expect(h.state.composer).toBe("/unknown ");
    expect(h.log).toEqual([]);
  });
});

const press = (key: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe("matchShortcut", () => {
  it.each<[KeyLike, string | null]>([
    [press("k", { ctrlKey: true }), "palette"],
    [press("K", { metaKey: true }), "palette"],
    [press("N", { ctrlKey: true, shiftKey: true }), "newWindow"],
    [press("n", { ctrlKey: true }), "newSession"],
    [press("B", { ctrlKey: true, shiftKey: true }), "browser"],
    [press("b", { metaKey: true }), "sidebar"],
    [press("`", { ctrlKey: true }), "terminal"],
    [press("\\", { ctrlKey: true }), "workbench"],
    [press(",", { ctrlKey: true }), "settings"],
    [press("=", { ctrlKey: true }), "zoomIn"],
    [press("+", { ctrlKey: true, shiftKey: true }), "zoomIn"],
    [press("-", { ctrlKey: true }), "zoomOut"],
    [press("0", { ctrlKey: true }), "zoomReset"],
    [press("F11"), "fullscreen"],
    [press("F11", { ctrlKey: true, shiftKey: true }), "fullscreen"],
    [press("l", { ctrlKey: true }), "autonomy"],
    [press("Escape"), "escape"],
    [press("Escape", { ctrlKey: true }), "escape"],
    [press("k"), null],
    [press("b", { altKey: true }), null],
    [press("Enter", { ctrlKey: true }), null],
    [press("F12"), null],
  ])("%j → %s", (event, action) => {
    expect(matchShortcut(event)).toBe(action);
  });

  it.each([
    ["zoomIn", 150, 150],
    ["zoomIn", 140, 150],
    ["zoomOut", 75, 75],
    ["zoomOut", 100, 90],
    ["zoomReset", 130, 100],
  ] as const)("%s from %i gives %i", (action, from, to) => {
    expect(zoomAfter(action, from)).toBe(to);
  });
});

describe("escapeTarget", () => {
  it("closes one overlay per press in the fixed order, then stops the turn", () => {
    let overlays: Overlay[] = [
      { kind: "sessionMenu", sessionId: "s1", x: 4, y: 8 },
      { kind: "delete", sessionId: "s1" },
      { kind: "rename", sessionId: "s1" },
      { kind: "addMcp" },
      { kind: "shortcuts" },
      { kind: "settings" },
      { kind: "palette" },
    ];
    let isStreaming = true;
    const order: string[] = [];
    for (let target = escapeTarget(overlays, isStreaming); target; target = escapeTarget(overlays, isStreaming)) {
      order.push(target);
      if (target === "stop") isStreaming = false;
      else overlays = withoutOverlay(overlays, target);
    }
    expect(order).toEqual(["palette", "settings", "shortcuts", "addMcp", "rename", "delete", "sessionMenu", "stop"]);
    expect(escapeTarget([], false)).toBeNull();
  });

  it("leaves the SSH sign-in open and goes on to the turn", () => {
    const signIn: Overlay = {
      kind: "sshSignIn",
      request: { host: { id: "h", name: "h", host: "h", port: 22, user: "u", authType: "key" }, resolve: () => {} },
    };
    expect(escapeTarget([signIn], true)).toBe("stop");
    expect(escapeTarget([signIn], false)).toBeNull();
  });
});

describe("the command registry", () => {
  it("gives every action one row, with unique ids, slash commands and chords", () => {
    const ids = commands.map((c) => c.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(commands.flatMap((c) => (c.slash ? [c.slash.cmd] : []))).toEqual([
      "/spec",
      "/review",
      "/missions",
      "/compact",
      "/model",
      "/mcp",
      "/clear",
    ]);
    const chords = commands.flatMap((c) => (c.keys ?? []).map(chordLabel));
    expect(new Set(chords).size).toBe(chords.length);
  });

  it("labels keys as the palette and the shortcuts table show them", () => {
    const label = (id: string) => commandKeys(commandById(id)!);
    expect([
      label("newSession"),
      label("newWindow"),
      label("workbench"),
      label("settings"),
      label("fullscreen"),
      label("escape"),
      label("specMode"),
    ]).toEqual(["Ctrl+N", "Ctrl+Shift+N", "Ctrl+\\", "Ctrl+,", "F11", "Esc", "Shift+Tab"]);
  });

  it("names the theme it switches to", () => {
    const theme = commandById("theme")!;
    const state = (t: "dark" | "light") => ({ settings: { theme: t } }) as unknown as SessionState;
    expect([commandTitle(theme, state("dark")), commandTitle(theme, state("light"))]).toEqual([
      "Switch to Light Theme",
      "Switch to Dark Theme",
    ]);
  });
});
