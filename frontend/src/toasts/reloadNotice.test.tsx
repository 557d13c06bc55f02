// @vitest-environment jsdom
// A page the native side loaded again after its web process ended says so once, in a toast,
// and takes the mark off its address.
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { SessionControllerProvider } from "../session";
import { fakeEnvironment, settle } from "../session/testing/fakeEnvironment";
import { AppLayout } from "../layout/AppLayout";
import { act, mount, unmountAll } from "../layout/testRender";
import { takeReloadNotice } from "./reloadNotice";
import { loadAllViews } from "../layout/lazyViews";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
  window.history.replaceState(null, "", "/");
});

// The window's later views are fetched on first opening; here they are all in from the start.
beforeAll(() => loadAllViews());

describe("takeReloadNotice", () => {
  const cases: { address: string; description: string | null; left: string }[] = [
    {
      address: "/index.html?reloaded-after=crashed",
      description: "Its page stopped unexpectedly",
      left: "/index.html",
    },
    {
      address: "/index.html?reloaded-after=memory-limit",
      description: "Its page used too much memory",
      left: "/index.html",
    },
    { address: "/index.html?reloaded-after=ended", description: "Its page was ended", left: "/index.html" },
    {
      address: "/index.html?reloaded-after=unresponsive",
      description: "A previewed page stopped responding",
      left: "/index.html",
    },
    {
      address: "/index.html?reloaded-after=whatever&x=1#h",
      description: "Its page stopped unexpectedly",
      left: "/index.html?x=1#h",
    },
    { address: "/index.html?x=1", description: null, left: "/index.html?x=1" },
    { address: "/index.html", description: null, left: "/index.html" },
  ];
  it.each(cases)("$address", ({ address, description, left }) => {
    window.history.replaceState({ kept: 1 }, "", address);
    const notice = takeReloadNotice(window.location, window.history);
    if (description === null) expect(notice).toBeNull();
    else {
      expect(notice?.title).toBe("Window reloaded");
      expect(notice?.variant).toBe("warning");
      expect(notice?.description.startsWith(description)).toBe(true);
    }
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(left);
    expect(window.history.state).toEqual({ kept: 1 });
    expect(takeReloadNotice(window.location, window.history)).toBeNull();
  });
});

describe("the window's toasts", () => {
  async function render() {
    const fake = fakeEnvironment();
    const view = mount(
      <SessionControllerProvider env={fake.env}>
        <AppLayout />
      </SessionControllerProvider>,
    );
    await act(async () => settle());
    return view;
  }

  it("show the reload once when the page was loaded again after its process ended", async () => {
    window.history.replaceState(null, "", "/index.html?reloaded-after=crashed");
    const view = await render();
    const cards = [...view.container.querySelectorAll(".toast-card.warning")].map((c) => c.textContent);
    expect(cards).toEqual([
      "Window reloadedIts page stopped unexpectedly and was loaded again. Work not yet saved may be lost.",
    ]);
    expect(window.location.search).toBe("");
  });

  it("show nothing of the kind on an ordinary start", async () => {
    const view = await render();
    expect(view.container.querySelectorAll(".toast-card")).toHaveLength(0);
  });
});
