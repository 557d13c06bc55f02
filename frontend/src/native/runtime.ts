// The desktop shell injects one internals object into the top frame of its windows. This file
// and the wrappers beside it are the only code that touches it.

import type { NativeArgs, NativeCommandName, NativeReply, NoArgCommand } from "./commandMap";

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
  /** `handler` runs before the window closes, which waits a while for its promise; it stays when one answers "keep". */
  onBeforeClose?(handler: () => Promise<"keep" | void> | "keep" | void): () => void;
  window: {
    minimize(): Promise<unknown>;
    toggleMaximize(): Promise<unknown>;
    isMaximized(): Promise<unknown>;
    close(): Promise<unknown>;
    startDragging(): Promise<unknown>;
    /** Rejects with the system's reason when the stored values have no room to be kept. */
    checkStorage?(): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __FRIM_INTERNALS__?: FrimInternals;
  }
}

export function internalsOrNull(): FrimInternals | null {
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

/** Sends one of the forty commands with exactly its arguments; answers its reply. */
export function invoke<N extends NoArgCommand>(cmd: N): Promise<NativeReply<N>>;
export function invoke<N extends NativeCommandName>(cmd: N, args: NativeArgs<N>): Promise<NativeReply<N>>;
export function invoke(cmd: NativeCommandName, args?: object): Promise<unknown> {
  return internals().invoke(cmd, args ?? {});
}

/** Sends a command whose arguments are already encoded: `body` is the UTF-8 JSON of them. */
export function invokeBody(cmd: NativeCommandName, body: ArrayBuffer): Promise<unknown> {
  return internals().invoke(cmd, body);
}
