// @vitest-environment jsdom
// Which panes render again: a keystroke none (its text stays in the composer's box), a streamed
// token the conversation and its streaming message alone. The views are the real ones, counted.
import { createElement, type ComponentType } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { AgentTurnRequest } from "../agent/loop/types";
import { SessionControllerProvider } from "../session";
import { fakeEnvironment, settle } from "../session/testing/fakeEnvironment";
import { AppLayout } from "./AppLayout";
import { act, key, mount, typeInto, unmountAll } from "./testRender";
import { loadAllViews } from "./lazyViews";

const renders = vi.hoisted(() => new Map<string, number>());

function counted<P extends object>(name: string, Component: ComponentType<P>): ComponentType<P> {
  return (props: P) => {
    renders.set(name, (renders.get(name) ?? 0) + 1);
    return createElement(Component, props);
  };
}

vi.mock("../composer/Composer", async (original) => {
  const m = await original<typeof import("../composer/Composer")>();
  return { ...m, Composer: counted("composer", m.Composer) };
});
vi.mock("../conversation/ConversationView", async (original) => {
  const m = await original<typeof import("../conversation/ConversationView")>();
  return { ...m, ConversationView: counted("conversation", m.ConversationView) };
});
vi.mock("../titlebar/TitleBar", async (original) => {
  const m = await original<typeof import("../titlebar/TitleBar")>();
  return { ...m, TitleBar: counted("titlebar", m.TitleBar) };
});
vi.mock("../toasts/ToastStack", async (original) => {
  const m = await original<typeof import("../toasts/ToastStack")>();
  return { ...m, ToastStack: counted("toasts", m.ToastStack) };
});
vi.mock("../markdown/MarkdownView", async (original) => {
  const m = await original<typeof import("../markdown/MarkdownView")>();
  return { ...m, MarkdownView: counted("markdown", m.MarkdownView) };
});

afterEach(unmountAll);

const snapshot = () => Object.fromEntries(renders);
function since(before: Record<string, number>) {
  const changed: Record<string, number> = {};
  for (const [name, count] of renders) if (count !== (before[name] ?? 0)) changed[name] = count - (before[name] ?? 0);
  return changed;
}

// The window's later views are fetched on first opening; here they are all in from the start.
beforeAll(() => loadAllViews());

describe("rendering by slices", () => {
  it("renders no pane on a keystroke and the streaming message alone on a token", async () => {
    const fake = fakeEnvironment();
    let request!: AgentTurnRequest;
    fake.env.runAgentLoop = (r) => {
      request = r;
      return new Promise<void>(() => {});
    };
    const view = mount(
      <SessionControllerProvider env={fake.env}>
        <AppLayout />
      </SessionControllerProvider>,
    );
    await act(async () => settle());
    typeInto(view.get<HTMLTextAreaElement>("textarea.composer-textarea"), "first");
    await act(async () => void key(view.get("textarea.composer-textarea"), { key: "Enter" }));
    await act(async () => settle());
    act(() => request.callbacks.onUpdateMessage((m) => ({ ...m, content: "Hello" })));

    let before = snapshot();
    typeInto(view.get<HTMLTextAreaElement>("textarea.composer-textarea"), "next question");
    expect(since(before)).toEqual({});

    // nor does a token make the page lay itself out early: no view reads a size while drawing it
    const sizeReads = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get");
    before = snapshot();
    act(() => request.callbacks.onUpdateMessage((m) => ({ ...m, content: "Hello, world" })));
    expect(since(before)).toEqual({ conversation: 1, markdown: 1 });
    // the token's text is shown over the next frames, from the first on
    expect("Hello, world".startsWith(view.get(".assistant-lead").textContent ?? "")).toBe(true);
    expect(view.get(".assistant-lead").textContent?.length).toBeGreaterThan("Hello".length);
    for (let frame = 0; frame < 10; frame++) await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(view.get(".assistant-lead").textContent).toBe("Hello, world");
    expect(sizeReads).not.toHaveBeenCalled();
  });
});
