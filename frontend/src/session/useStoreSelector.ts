// Reading a store by slices: a component subscribes with a selector and renders again only
// when what the selector returns changes (by `isEqual`), not on every change of the store.
import { useRef, useSyncExternalStore } from "react";

export interface ReadableStore<S> {
  subscribe(listener: () => void): () => void;
  getState(): S;
}

interface Cache<S, T> {
  state: S;
  selector: (state: S) => T;
  value: T;
}

export function useStoreSelector<S, T>(
  store: ReadableStore<S>,
  selector: (state: S) => T,
  isEqual: (a: T, b: T) => boolean = Object.is,
): T {
  const cache = useRef<Cache<S, T> | null>(null);
  // The snapshot must be the same value for the same state, or React renders forever; a
  // selector that builds a new object each call gets its last answer back while it is equal.
  const snapshot = () => {
    const state = store.getState();
    const last = cache.current;
    if (last && last.state === state && last.selector === selector) return last.value;
    const value = selector(state);
    if (last && isEqual(last.value, value)) {
      cache.current = { state, selector, value: last.value };
      return last.value;
    }
    cache.current = { state, selector, value };
    return value;
  };
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}

/** Equal records: the same keys with `Object.is`-equal values. */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every(
    (k) =>
      Object.prototype.hasOwnProperty.call(b, k) &&
      Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}
