// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { App } from "./App";
import { act, mount, unmountAll } from "./layout/testRender";
import { loadAllViews } from "./layout/lazyViews";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
  localStorage.clear();
});

// The window's later views are fetched on first opening; here they are all in from the start.
beforeAll(() => loadAllViews());

describe("App", () => {
  it("opens on the new-session view inside the window frame", async () => {
    const view = mount(<App />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(view.get(".frim-app-shell .win-titlebar .win-titlebar-drag").textContent).toBe("New Session");
    expect(view.get("main.windows-content-frame h1").textContent).toBe("What would you like to work on?");
    view.unmount();
  });
});
