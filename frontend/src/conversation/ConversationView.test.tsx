// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, click, mount, unmountAll } from "../layout/testRender";
import type { ApprovalRequest, Message, Session, ToolRow } from "../model/types";
import { ConversationView, type ConversationViewProps } from "./ConversationView";
import { isNearBottom, retryPromptFor } from "./timeline";

afterEach(() => {
  vi.useRealTimers();
  unmountAll();
  document.body.innerHTML = "";
});

const user = (id: string, content: string): Message => ({ id, role: "user", content, timestamp: "Just now" });
const answer = (id: string, content: string, extra: Partial<Message> = {}): Message => ({
  id,
  role: "assistant",
  content,
  timestamp: "Now",
  ...extra,
});
const row = (id: string, extra: Partial<ToolRow> = {}): ToolRow => ({
  id,
  type: "read",
  label: "Read",
  target: "src/a.ts",
  status: "done",
  durationMs: 12,
  ...extra,
});

function session(messages: Message[]): Session {
  return {
    id: "sess-1",
    title: "T",
    workspaceId: "ws",
    workspaceName: "ws",
    workspaceKind: "local",
    branch: "main",
    status: "idle",
    updatedLabel: "Now",
    modelId: "m",
    reasoning: "medium",
    autonomy: "manual",
    specMode: false,
    tokensUsed: 0,
    costUsd: 0,
    durationLabel: "0s",
    files: [],
    diffComments: [],
    designComments: [],
    messages,
  };
}

function props(messages: Message[], over: Partial<ConversationViewProps> = {}): ConversationViewProps {
  return {
    session: session(messages),
    isStreaming: false,
    pendingApproval: null,
    onToggleStep: () => {},
    onSelectFileTab: () => {},
    onRetryPrompt: () => {},
    ...over,
  };
}

describe("timeline helpers", () => {
  it.each([
    [1000, 520, 400, false], // exactly 80 px from the bottom
    [1000, 521, 400, true],
    [1000, 600, 400, true],
    [1000, 100, 400, false],
    [400, 0, 400, true],
  ])("isNearBottom(%i, %i, %i) is %s", (h, top, client, expected) => {
    expect(isNearBottom(h, top, client)).toBe(expected);
  });

  it("finds the user prompt before the last message", () => {
    expect(retryPromptFor([user("u1", "one"), answer("a1", "x"), user("u2", "two"), answer("a2", "y")])).toBe("two");
    expect(retryPromptFor([answer("a1", "x")])).toBeUndefined();
    expect(retryPromptFor([])).toBeUndefined();
  });
});

describe("ConversationView", () => {
  it("shows a user prompt as plain flowing text, never as Markdown", () => {
    const view = mount(<ConversationView {...props([user("u", "line one\n**not bold**   <b>x</b>")])} />);
    const bubble = view.get(".user-bubble-wrap .user-bubble");
    expect(bubble.textContent).toBe("line one\n**not bold**   <b>x</b>");
    expect(bubble.querySelector("strong, b")).toBeNull();
  });

  it("shows steps without an action row while the answer is empty", () => {
    const steps = [{ id: "s1", title: "Inspect", status: "done" as const, expanded: false, tools: [] }];
    const view = mount(<ConversationView {...props([user("u", "q"), answer("a", "", { steps })])} />);
    expect(view.get(".step-title").textContent).toBe("Inspect");
    expect(view.all(".assistant-lead")).toHaveLength(0);
    expect(view.all('button[title="Copy response"]')).toHaveLength(0);
  });

  it("toggles steps through the controller and shows notes and rows when expanded", () => {
    const toggled: string[] = [];
    const collapsed = {
      id: "s1",
      title: "Work",
      status: "running" as const,
      expanded: false,
      notes: ["a note"],
      tools: [row("t1")],
    };
    const view = mount(
      <ConversationView
        {...props([answer("a", "", { steps: [collapsed], isStreaming: true })], {
          onToggleStep: (m, s) => toggled.push(`${m}/${s}`),
        })}
      />,
    );
    expect(view.get(".orange-dot").className).toBe("orange-dot pulsing");
    expect(view.all(".step-body")).toHaveLength(0);
    click(view.get(".step-header-btn"));
    expect(toggled).toEqual(["a/s1"]);
    view.rerender(<ConversationView {...props([answer("a", "", { steps: [{ ...collapsed, expanded: true }] })])} />);
    expect(view.get(".step-note").textContent).toBe("a note");
    expect(view.all(".tool-call-row")).toHaveLength(1);
  });

  it("presses tool rows: tab first, then the output; edits open the diff", () => {
    const selected: string[] = [];
    const tools = [
      row("bare"),
      row("both", { fileTabId: "tab-1", output: "file text" }),
      row("edit", { type: "edit", label: "Edit", fileTabId: "tab-2" }),
      row("run", { type: "execute", status: "running", output: "" }),
    ];
    const step = { id: "s", title: "S", status: "done" as const, expanded: true, tools };
    const view = mount(
      <ConversationView
        {...props([answer("a", "", { steps: [step] })], {
          onSelectFileTab: (id, diff) => selected.push(`${id}:${diff}`),
        })}
      />,
    );
    const rows = view.all<HTMLButtonElement>(".tool-call-row");
    expect(rows[0].title).toBe("Click to inspect tool output or jump to file");
    click(rows[0]);
    expect(selected).toEqual([]);
    expect(view.all(".tool-call-output")).toHaveLength(0);
    click(rows[1]);
    expect(selected).toEqual(["tab-1:false"]);
    expect(view.get(".tool-call-output").textContent).toBe("file text");
    click(rows[1]);
    expect(view.all(".tool-call-output")).toHaveLength(0);
    click(rows[2]);
    expect(selected).toEqual(["tab-1:false", "tab-1:false", "tab-2:true"]);
    expect(rows[3].querySelector(".spin-icon")).not.toBeNull();
    expect(rows[3].textContent).toContain("...");
    expect(rows[0].textContent).toContain("12ms");
  });

  it("offers Retry only under the last answer, with the prompt before it, and not while streaming", () => {
    const retried: string[] = [];
    const messages = [user("u1", "first"), answer("a1", "one"), user("u2", "second"), answer("a2", "two")];
    const view = mount(<ConversationView {...props(messages, { onRetryPrompt: (p) => retried.push(p) })} />);
    const retries = view.all<HTMLButtonElement>('button[title="Re-run last prompt"]');
    expect(retries).toHaveLength(1);
    expect(retries[0].closest("[data-message-id]")?.getAttribute("data-message-id")).toBe("a2");
    click(retries[0]);
    expect(retried).toEqual(["second"]);
    view.rerender(<ConversationView {...props(messages, { isStreaming: true })} />);
    expect(view.all('button[title="Re-run last prompt"]')).toHaveLength(0);
    view.rerender(<ConversationView {...props(messages, { onRetryPrompt: undefined })} />);
    expect(view.all('button[title="Re-run last prompt"]')).toHaveLength(0);
    view.rerender(<ConversationView {...props([answer("a0", "welcome")])} />);
    expect(view.all('button[title="Re-run last prompt"]')).toHaveLength(0);
  });

  it("moves the copy confirmation to the newest copied message for its own 1400 ms", () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const view = mount(<ConversationView {...props([answer("a1", "**one**"), answer("a2", "two")])} />);
    const [c1, c2] = view.all<HTMLButtonElement>('button[title="Copy response"]');
    click(c1);
    expect(writeText).toHaveBeenLastCalledWith("**one**");
    act(() => void vi.advanceTimersByTime(1000));
    click(c2);
    expect([c1.textContent, c2.textContent]).toEqual(["Copy", "Copied"]);
    act(() => void vi.advanceTimersByTime(1000));
    expect(c2.textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(400));
    expect(c2.textContent).toBe("Copy");
  });

  it("shows the working line while streaming and the summary with its points", () => {
    const view = mount(
      <ConversationView
        {...props([
          answer("a", "partial", { isStreaming: true }),
          answer("b", "", {
            summaryTitle: "Demo Harness Output:",
            summaryPoints: [
              { lead: "Lead", code: "x.ts", body: "body" },
              { lead: "Plain", body: "text" },
            ],
          }),
        ])}
      />,
    );
    expect(view.get(".streaming-shimmer").textContent).toBe("Frim Agent is working... Press Esc to stop");
    expect(view.all(".summary-list li").map((li) => li.textContent)).toEqual(["Lead in x.ts body", "Plain text"]);
  });

  it("answers the approval request with the button pressed", () => {
    const answers: boolean[] = [];
    const request: ApprovalRequest = {
      id: "appr-1",
      toolName: "create_file",
      summary: "Create notes.txt",
      argsPreview: '{"path":"notes.txt"}',
      resolve: (ok) => answers.push(ok),
    };
    const view = mount(<ConversationView {...props([user("u", "q")], { pendingApproval: request })} />);
    expect(view.get(".approval-card-title").textContent).toBe("Autonomy Approval Required · create_file");
    expect(view.get(".approval-card-args").textContent).toBe('{"path":"notes.txt"}');
    click(view.button("Deny"));
    click(view.button("Approve & Run Tool"));
    expect(answers).toEqual([false, true]);
  });

  it("follows the stream only while within 80 px of the bottom", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const view = mount(
      <ConversationView {...props([answer("a", "x", { isStreaming: true })], { isStreaming: true })} />,
    );
    const el = view.get(".timeline-scroll");
    const metrics = { scrollHeight: 2000, clientHeight: 500 };
    Object.defineProperty(el, "scrollHeight", { get: () => metrics.scrollHeight, configurable: true });
    Object.defineProperty(el, "clientHeight", { get: () => metrics.clientHeight, configurable: true });
    const stream = (text: string) => {
      view.rerender(<ConversationView {...props([answer("a", text, { isStreaming: true })], { isStreaming: true })} />);
      act(() => void vi.advanceTimersToNextFrame());
    };

    stream("xx");
    expect(el.scrollTop).toBe(2000);

    el.scrollTop = 1000; // the user scrolls 500 px up
    act(() => void el.dispatchEvent(new Event("scroll")));
    metrics.scrollHeight = 2400;
    stream("xxx");
    expect(el.scrollTop).toBe(1000);

    el.scrollTop = 1850; // back within 80 px of the bottom (2400 - 1850 - 500 = 50)
    act(() => void el.dispatchEvent(new Event("scroll")));
    stream("xxxx");
    expect(el.scrollTop).toBe(2400);

    // the last text, arriving with the end of the turn, is followed too
    metrics.scrollHeight = 3000;
    view.rerender(<ConversationView {...props([answer("a", "done")], { isStreaming: false })} />);
    act(() => void vi.advanceTimersToNextFrame());
    expect(el.scrollTop).toBe(3000);

    metrics.scrollHeight = 3600;
    view.rerender(<ConversationView {...props([answer("a", "done, and edited")], { isStreaming: false })} />);
    act(() => void vi.advanceTimersToNextFrame());
    expect(el.scrollTop).toBe(3000); // nothing scrolls once the turn is over
  });

  it("opens another session at its top, following its stream only when its top is its end", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const of = (id: string, text: string, streaming: boolean) =>
      props([answer("a", text, { isStreaming: streaming })], {
        session: { ...session([answer("a", text, { isStreaming: streaming })]), id },
        isStreaming: streaming,
      });
    const view = mount(<ConversationView {...of("sess-a", "x", true)} />);
    const el = view.get(".timeline-scroll");
    const metrics = { scrollHeight: 2000, clientHeight: 500 };
    Object.defineProperty(el, "scrollHeight", { get: () => metrics.scrollHeight, configurable: true });
    Object.defineProperty(el, "clientHeight", { get: () => metrics.clientHeight, configurable: true });
    const show = (id: string, text: string) => {
      view.rerender(<ConversationView {...of(id, text, true)} />);
      act(() => void vi.advanceTimersToNextFrame());
    };
    show("sess-a", "xx");
    expect(el.scrollTop).toBe(2000); // session A, followed to its end

    // B is long: it opens at its top and stays there while its answer streams
    show("sess-b", "y");
    expect(el.scrollTop).toBe(0);
    metrics.scrollHeight = 2400;
    show("sess-b", "yy");
    expect(el.scrollTop).toBe(0);

    // C fits, so its top is its end: it follows its stream as it grows
    el.scrollTop = 1000; // the user scrolls up in B
    act(() => void el.dispatchEvent(new Event("scroll")));
    metrics.scrollHeight = 400;
    show("sess-c", "z");
    metrics.scrollHeight = 900;
    show("sess-c", "zz");
    expect(el.scrollTop).toBe(900);
  });
});

describe("ConversationView with a long session", () => {
  it("draws only the messages near the viewport, with spacers that stand in for the rest", () => {
    const many = Array.from({ length: 500 }, (_, i) =>
      i % 2 ? answer(`a${i}`, `answer ${i}`) : user(`u${i}`, `prompt ${i}`),
    );
    const view = mount(<ConversationView {...props(many)} />);
    const el = view.get(".timeline-scroll");
    const drawnIds = () => view.all(".timeline-item").map((n) => (n as HTMLElement).dataset.slot);
    const spacer = (side: string) =>
      parseFloat((view.all(`[data-spacer="${side}"]`)[0] as HTMLElement | undefined)?.style.height ?? "0");
    const drawn = drawnIds();
    expect(drawn[0]).toBe("u0");
    expect(drawn.length).toBeGreaterThan(5);
    expect(drawn.length).toBeLessThan(100);
    expect(spacer("before")).toBe(0);
    expect(spacer("after")).toBeGreaterThan(0);
    expect(view.all('button[title="Re-run last prompt"]')).toHaveLength(0);

    // scrolled to the end: the last messages are drawn, with Retry under the last answer
    Object.defineProperty(el, "clientHeight", { get: () => 600, configurable: true });
    el.scrollTop = spacer("after") + 10_000;
    act(() => void el.dispatchEvent(new Event("scroll")));
    expect(drawnIds().at(-1)).toBe("a499");
    expect(drawnIds()).not.toContain("u0");
    expect(spacer("after")).toBe(0);
    expect(view.all('button[title="Re-run last prompt"]')).toHaveLength(1);

    // a new message at the end shows at once
    view.rerender(<ConversationView {...props([...many, user("u-new", "more")])} />);
    expect(drawnIds().at(-1)).toBe("u-new");
  });

  it("opens another session at its top, drawn there at once, and stays there while its turn streams", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const conversation = (prefix: string, streaming = false) =>
      Array.from({ length: 500 }, (_, i) =>
        i % 2
          ? answer(`${prefix}a${i}`, `answer ${i}`, streaming && i === 499 ? { isStreaming: true } : {})
          : user(`${prefix}u${i}`, `prompt ${i}`),
      );
    const other = (messages: Message[], isStreaming = false) => {
      const p = props(messages, { isStreaming });
      return { ...p, session: { ...p.session, id: "sess-2" } };
    };
    const view = mount(<ConversationView {...props(conversation("A-"))} />);
    const el = view.get(".timeline-scroll");
    const drawnIds = () => view.all(".timeline-item").map((n) => (n as HTMLElement).dataset.slot);
    Object.defineProperty(el, "clientHeight", { get: () => 600, configurable: true });
    Object.defineProperty(el, "scrollHeight", { get: () => 100_000, configurable: true });
    // the user reads the first session at its end
    el.scrollTop = 100_000 - 600;
    act(() => void el.dispatchEvent(new Event("scroll")));
    expect(drawnIds().at(-1)).toBe("A-a499");

    view.rerender(<ConversationView {...other(conversation("B-"))} />);
    expect(el.scrollTop).toBe(0);
    expect(drawnIds()[0]).toBe("B-u0");
    // the engine reports the move as a scroll: it is the timeline's own, not the user's
    act(() => void el.dispatchEvent(new Event("scroll")));
    // where the first session was left does not carry over: this one's top is not its end
    view.rerender(<ConversationView {...other(conversation("B-", true), true)} />);
    act(() => void vi.advanceTimersToNextFrame());
    expect(el.scrollTop).toBe(0);
  });
});
