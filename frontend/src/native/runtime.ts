// The desktop shell injects one internals object into the top frame of its windows. This file
// and the wrappers beside it are the only code that touches it.

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export interface FrimInternals {
  /** Rejects with the command's error text (a string). */
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): number;
  unlisten(id: number): void;
  window: {
    minimize(): Promise<unknown>;
    toggleMaximize(): Promise<unknown>;
    isMaximized(): Promise<unknown>;
    close(): Promise<unknown>;
    startDragging(): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __FRIM_INTERNALS__?: FrimInternals;
  }
}

function internalsOrNull(): FrimInternals | null {
  return typeof window !== "undefined" && window.__FRIM_INTERNALS__ ? window.__FRIM_INTERNALS__ : null;
}

/** Asked anew on every call: the answer decides between the command and its preview value. */
export function isNativeRuntime(): boolean {
  return internalsOrNull() !== null;
}

export function internals(): FrimInternals {
  const found = internalsOrNull();
  if (!found) throw new Error("The Frim desktop runtime is not available.");
  return found;
}

export function requireNativeRuntime<T = never>(what: string): Promise<T> {
  return Promise.reject(new Error(`${what}: this operation requires the Frim desktop runtime.`));
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return internals().invoke(cmd, args ?? {}) as Promise<T>;
}
