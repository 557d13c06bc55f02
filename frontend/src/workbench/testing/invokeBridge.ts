// The native command table for tests without a window: build/tests/frim-invoke --stdin runs
// every call concurrently, exactly as the bridge would, and the page's command wrappers reach it
// through an internals object installed here.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

export const frimInvokePath = process.env.FRIM_INVOKE || resolve(__dirname, "../../../../build/tests/frim-invoke");

export interface InvokeBridge {
  calls: { cmd: string; args: unknown }[];
  close(): void;
}

export function invokeMissing(): string | false {
  return existsSync(frimInvokePath) ? false : `no command runner at ${frimInvokePath}`;
}

export function installInvokeBridge(home: string): InvokeBridge {
  const child = spawn(frimInvokePath, ["--stdin"], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config") },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let next = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line) as { id?: number; ok?: boolean; reply?: unknown; error?: string };
    if (reply.id === undefined) return;
    const w = waiting.get(reply.id);
    waiting.delete(reply.id);
    if (reply.ok) w?.resolve(reply.reply ?? null);
    else w?.reject(reply.error);
  });
  const calls: { cmd: string; args: unknown }[] = [];
  window.__FRIM_INTERNALS__ = {
    invoke(cmd: string, args?: unknown) {
      calls.push({ cmd, args });
      const id = next++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        child.stdin.write(JSON.stringify({ id, cmd, args: args ?? {} }) + "\n");
      });
    },
    listen: () => 0,
    unlisten: () => {},
    window: {
      minimize: async () => null,
      toggleMaximize: async () => false,
      isMaximized: async () => false,
      close: async () => null,
      startDragging: async () => null,
    },
  };
  return {
    calls,
    close() {
      delete window.__FRIM_INTERNALS__;
      child.stdin.end();
      child.kill("SIGTERM");
    },
  };
}
