// Views the first frame does not show are split from the page's first script and fetched the
// first time they are opened. Two rules keep that invisible: a view whose code has arrived renders
// at once, never through a fallback; and a switch to a view whose code has not arrived yet keeps
// the previous view on screen until it has (useShownWhenLoaded), so no blank frame comes between.
import { lazy, useEffect, useState, type ComponentType, type ReactNode } from "react";

export interface LazyView<P extends object> {
  (props: P): ReactNode;
  /** Fetches the view's code; the same promise every time. */
  load(): Promise<void>;
  readonly loaded: boolean;
}

// A then-able that answers synchronously: React's lazy reads the component from it in the same
// render instead of suspending for a microtask, so a loaded view never shows its fallback.
const settled = <T,>(value: T) => ({ then: (resolve: (v: T) => void) => resolve(value) });

export function lazyView<P extends object>(importView: () => Promise<ComponentType<P>>): LazyView<P> {
  let component: ComponentType<P> | undefined;
  let pending: Promise<void> | undefined;
  const fresh = () =>
    lazy(() =>
      component
        ? (settled({ default: component }) as unknown as Promise<{ default: ComponentType<P> }>)
        : load().then(() => ({ default: component! })),
    );
  // React keeps a lazy component's failure for good: a failed fetch gets a new one, so that the
  // next opening (or the pane's "Try again") fetches again.
  let Lazy = fresh();
  const load = () =>
    (pending ??= importView().then(
      (c) => void (component = c),
      (error: unknown) => {
        pending = undefined;
        Lazy = fresh();
        throw error;
      },
    ));
  const view = (props: P) => <Lazy {...props} />;
  return Object.defineProperties(view, {
    load: { value: load },
    loaded: { get: () => component !== undefined },
  }) as LazyView<P>;
}

/**
 * `value`, once the code of every view it needs (`needs(value)`) has arrived; until then the
 * value shown before, whose views are on screen. The first value is shown at once: there is
 * nothing earlier to keep, and the views' own fallbacks hold their place. A fetch that fails
 * shows the value anyway, so the view's error reaches the pane's error boundary. `needs` is a
 * function of the module, not made anew each render.
 */
export function useShownWhenLoaded<T>(value: T, needs: (value: T) => readonly LazyView<never>[]): T {
  const [shown, setShown] = useState(value);
  const [failed, setFailed] = useState<T | undefined>(undefined);
  const [, setArrived] = useState(0);
  const ready = needs(value).every((v) => v.loaded) || Object.is(failed, value);
  if (ready && !Object.is(shown, value)) setShown(value);
  useEffect(() => {
    if (ready) return;
    let live = true;
    Promise.all(needs(value).map((v) => v.load())).then(
      () => live && setArrived((n) => n + 1),
      () => live && setFailed(() => value),
    );
    return () => {
      live = false;
    };
  }, [ready, value, needs]);
  return ready ? value : shown;
}
