// @vitest-environment jsdom
import { Component, Suspense, useState, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { act, mount, unmountAll } from "../layout/testRender";
import { lazyView, useShownWhenLoaded, type LazyView } from "./lazyView";

afterEach(unmountAll);

/** A view whose code arrives when the test says so (or fails to). */
function controlledView(text: string) {
  let imports = 0;
  let settle!: { arrive(): Promise<void>; fail(): Promise<void> };
  const view = lazyView<object>(() => {
    imports++;
    return new Promise((resolve, reject) => {
      settle = {
        arrive: () => act(async () => resolve(() => <p data-view={text}>{text}</p>)),
        fail: () => act(async () => reject(new Error(`${text} could not be fetched`))),
      };
    });
  });
  return { view, settle: () => settle, imports: () => imports };
}

class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(error: Error) {
    return { error: error.message };
  }
  render() {
    return this.state.error ? <p data-error>{this.state.error}</p> : this.props.children;
  }
}

type Name = "home" | "later";

function Switcher({ later, onSwitch }: { later: LazyView<object>; onSwitch: (go: (name: Name) => void) => void }) {
  const [wanted, setWanted] = useState<Name>("home");
  onSwitch(setWanted);
  const shown = useShownWhenLoaded(wanted, needsOf(later));
  return (
    <Boundary>
      <Suspense fallback={<p data-fallback />}>{shown === "home" ? <p data-view="home">home</p> : later({})}</Suspense>
    </Boundary>
  );
}

// `needs` is a stable function of the module in real use: one per view here.
const needsCache = new Map<LazyView<object>, (name: Name) => LazyView<never>[]>();
function needsOf(view: LazyView<object>) {
  if (!needsCache.has(view)) needsCache.set(view, (name) => (name === "later" ? [view] : []));
  return needsCache.get(view)!;
}

function renderSwitcher(later: LazyView<object>) {
  let go!: (name: Name) => void;
  const view = mount(<Switcher later={later} onSwitch={(g) => (go = g)} />);
  const shown = () => view.all("[data-view], [data-fallback], [data-error]").map((e) => e.outerHTML);
  return { view, shown, go: (name: Name) => act(() => go(name)) };
}

describe("a view fetched on first opening", () => {
  it("keeps the view before on screen until its code has arrived, then shows it; never a fallback", async () => {
    const later = controlledView("later");
    const { shown, go } = renderSwitcher(later.view);
    go("later");
    expect(later.imports()).toBe(1);
    expect(shown()).toEqual(['<p data-view="home">home</p>']);
    await later.settle().arrive();
    expect(shown()).toEqual(['<p data-view="later">later</p>']);
    // Back and forth again: the code is in, each switch is drawn in the same render.
    go("home");
    expect(shown()).toEqual(['<p data-view="home">home</p>']);
    go("later");
    expect(shown()).toEqual(['<p data-view="later">later</p>']);
    expect(later.imports()).toBe(1);
  });

  it("draws a view whose code has arrived in the render that mounts it", async () => {
    const later = controlledView("later");
    const loading = later.view.load();
    await later.settle().arrive();
    await loading;
    expect(later.view.loaded).toBe(true);
    const view = mount(
      <Suspense fallback={<p data-fallback />}>
        <later.view />
      </Suspense>,
    );
    expect(view.container.innerHTML).toBe('<p data-view="later">later</p>');
  });

  it("shows the first value at once, with the view's fallback until the code arrives", async () => {
    const later = controlledView("later");
    const view = mount(
      <Suspense fallback={<p data-fallback />}>
        <later.view />
      </Suspense>,
    );
    expect(view.container.innerHTML).toBe('<p data-fallback="true"></p>');
    await later.settle().arrive();
    expect(view.container.innerHTML).toBe('<p data-view="later">later</p>');
  });

  it("passes a failed fetch on to the error boundary, and fetches again on the next try", async () => {
    const later = controlledView("later");
    const { shown, go } = renderSwitcher(later.view);
    go("later");
    await later.settle().fail();
    // Shown anyway, the view tries once more, and its failure is the boundary's to show.
    expect(later.imports()).toBe(2);
    await later.settle().fail();
    expect(shown()).toEqual(['<p data-error="true">later could not be fetched</p>']);
    const again = mount(
      <Suspense fallback={<p data-fallback />}>
        <later.view />
      </Suspense>,
    );
    expect(later.imports()).toBe(3);
    await later.settle().arrive();
    expect(again.container.innerHTML).toBe('<p data-view="later">later</p>');
  });
});
