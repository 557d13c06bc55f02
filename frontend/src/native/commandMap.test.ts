import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { nativeCommandNames } from "./commandMap";
import { invoke } from "./runtime";

describe("native command map", () => {
  it("names exactly the commands of the native table", () => {
    const list = readFileSync(join(__dirname, "../../../src/commands/list.hpp"), "utf8");
    // The command list's entries: X(name, kind, bare).
    const native = [...list.matchAll(/^\s*X\(([a-z_]+),/gm)].map((m) => m[1]);
    expect(native).toHaveLength(40);
    expect([...nativeCommandNames].sort()).toEqual([...native].sort());
  });

  it("rejects a wrong name or wrong arguments at compile time", () => {
    // Never called: the expectations are the compiler's.
    const compileOnly = () => {
      // @ts-expect-error a misspelt command
      void invoke("list_directories", { path: "/" });
      // @ts-expect-error a missing argument
      void invoke("read_workspace_file", { path: "/a" });
      // @ts-expect-error an argument of the wrong kind
      void invoke("grep_workspace", { cwd: "/", pattern: "x", maxResults: "30" });
      // @ts-expect-error a command that takes arguments, called without
      void invoke("set_window_theme");
      const reply: Promise<boolean> = invoke("llm_http_stream_cancel", { streamKey: "k" });
      void reply;
    };
    expect(typeof compileOnly).toBe("function");
  });
});
