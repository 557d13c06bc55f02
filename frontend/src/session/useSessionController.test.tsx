// @vitest-environment jsdom
import { act, StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { AgentTurnRequest } from "../agent/loop/types";
import { seedSessions } from "../model/seeds";
import { storageKeys } from "../model/storage";
import type { Session } from "../model/types";
import { applySettingsToDocument } from "./environment";
import { fakeEnvironment, settle } from "./testing/fakeEnvironment";
import {
  SessionControllerProvider,
  useSession,
  useSessionController,
  type SessionControllerValue,
} from "./useSessionController";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

function mount(node: React.ReactNode): HTMLElement {
  const container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root!.render(<StrictMode>{node}</StrictMode>));
  return container;
}

const stored: Session = { ...structuredClone(seedSessions[0]), id: "sess-a", title: "Stored one", workspaceId: "home" };

describe("useSessionController", () => {
  it("loads once under strict mode, derives values and re-renders as a turn runs", async () => {
    let finish!: () => void;
    const fake = fakeEnvironment({ storedSessions: [stored] });
    const env = {
      ...fake.env,
      applySettings: applySettingsToDocument,
      runAgentLoop: (request: AgentTurnRequest) =>
        new Promise<void>((resolve) => {
          request.callbacks.onUpdateMessage((m) => ({ ...m, content: "working" }));
          finish = () => {
            request.callbacks.onUpdateMessage((m) => ({ ...m, content: "finished", isStreaming: false }));
            resolve();
          };
        }),
    };
    let latest!: SessionControllerValue;
    function Probe() {
      latest = useSessionController(env);
      const last = latest.activeSession?.messages.at(-1);
      return (
        <p>
          {latest.activeSession?.title}|{latest.workspacePath}|{latest.isStreaming ? "streaming" : "idle"}|
          {last?.content}
        </p>
      );
    }
    const view = mount(<Probe />);
    await act(() => settle());
    expect(fake.log.loads).toBe(2); // strict mode starts the controller twice; one answer counts
    expect(latest.sessions.map((s) => s.id)).toEqual(["sess-a"]);
    expect(view.textContent).toBe(`Stored one|/home/dev|idle|${stored.messages[0].content}`);

    let turn!: Promise<void>;
    act(() => {
      turn = latest.runTurn("sess-a", "go", false);
    });
    expect(view.textContent).toBe("Stored one|/home/dev|streaming|working");
    await act(async () => {
      finish();
      await turn;
    });
    expect(view.textContent).toBe("Stored one|/home/dev|idle|finished");
    expect(latest.toasts.map((t) => t.title)).toEqual(["Agent finished turn"]);
  });

  it("puts the settings on the document", async () => {
    const fake = fakeEnvironment({
      storage: {
        [storageKeys.settings]: { theme: "light", fontSize: 15, compactDensity: true, accentColor: "#3b82f6" },
      },
    });
    let latest!: SessionControllerValue;
    function Probe() {
      latest = useSessionController({ ...fake.env, applySettings: applySettingsToDocument });
      return null;
    }
    mount(<Probe />);
    const rootElement = document.documentElement;
    expect(rootElement.getAttribute("data-theme")).toBe("light");
    expect(rootElement.getAttribute("data-compact")).toBe("true");
    expect(rootElement.getAttribute("data-translucent-sidebar")).toBe("true");
    expect(rootElement.style.getPropertyValue("--app-font-size")).toBe("15px");
    expect(rootElement.style.getPropertyValue("--accent-fill")).not.toBe("");
    act(() => latest.set("zoomPercent", 120));
    expect(document.body.style.zoom).toBe("120%");
    act(() => latest.updateSettings({ theme: "dark" }));
    expect(rootElement.getAttribute("data-theme")).toBe("dark");
    expect(fake.log.themes.at(-1)).toBe("dark");
  });

  it("offers one controller to every view below the provider", async () => {
    const fake = fakeEnvironment();
    const seen: SessionControllerValue[] = [];
    function Reader({ name }: { name: string }) {
      const session = useSession();
      seen.push(session);
      return (
        <span>
          {name}:{session.toasts.length}
        </span>
      );
    }
    const view = mount(
      <SessionControllerProvider env={fake.env}>
        <Reader name="a" />
        <Reader name="b" />
      </SessionControllerProvider>,
    );
    act(() => seen.at(-1)!.pushToast("hello"));
    expect(view.textContent).toBe("a:1b:1");
    expect(seen.at(-1)!.pushToast).toBe(seen[0].pushToast);
    expect(() => mount(<Reader name="lonely" />)).toThrow(/SessionControllerProvider/);
  });
});
