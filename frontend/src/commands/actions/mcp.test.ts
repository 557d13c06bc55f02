import { describe, expect, it } from "vitest";
import type { McpServer } from "../../model/types";
import type { McpProbeResult } from "../../native/records";
import { McpServers, type McpDeps } from "./mcp";

/** Probes that the test answers by hand, in any order. */
function harness(initial: McpServer[] = []) {
  let servers = initial;
  const toasts: [string, string | undefined, string | undefined][] = [];
  const pending: { command: string; resolve: (r: McpProbeResult) => void; reject: (e: unknown) => void }[] = [];
  let clock = 1000;
  const deps: McpDeps = {
    servers: () => servers,
    setServers: (fn) => {
      servers = fn(servers);
    },
    probe: (_t, command) => new Promise((resolve, reject) => pending.push({ command, resolve, reject })),
    pushToast: (t, d, v) => toasts.push([t, d, v]),
    now: () => clock++,
  };
  return {
    mcp: new McpServers(() => deps),
    get servers() {
      return servers;
    },
    toasts,
    pending,
  };
}

const answer = (connected: boolean, toolsCount: number): McpProbeResult => ({
  connected,
  toolsCount,
  toolNames: [],
  serverName: null,
  message: connected ? `ok ${toolsCount}` : "handshake failed",
});
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("adding an MCP server", () => {
  it.each<
    [
      string,
      (p: { resolve: (r: McpProbeResult) => void; reject: (e: unknown) => void }) => void,
      Partial<McpServer>,
      [string, string, string],
    ]
  >([
    [
      "answers connected",
      (p) => p.resolve(answer(true, 7)),
      { status: "connected", toolsCount: 7 },
      ["MCP verified: fs", "ok 7", "success"],
    ],
    [
      "answers not connected",
      (p) => p.resolve(answer(false, 0)),
      { status: "error", toolsCount: 0 },
      ["MCP probe warning: fs", "handshake failed", "warning"],
    ],
    [
      "rejects the call",
      (p) => p.reject("spawn failed (os error 2)"),
      { status: "error", toolsCount: 0 },
      ["MCP probe warning: fs", "spawn failed (os error 2)", "warning"],
    ],
  ])("probe %s", async (_name, settle, fields, toast) => {
    const h = harness();
    const id = h.mcp.add("fs", "stdio", "server --stdio");
    expect(h.servers).toEqual([
      {
        id,
        name: "fs",
        transport: "stdio",
        command: "server --stdio",
        enabled: true,
        status: "connected",
        toolsCount: 0,
        probing: true,
      },
    ]);
    settle(h.pending[0]);
    await flush();
    expect(h.servers[0]).toMatchObject(fields);
    expect(h.servers[0].probing).toBeUndefined();
    expect(h.toasts).toEqual([toast]);
  });

  it("an answer after the server was switched off changes nothing", async () => {
    const h = harness();
    const id = h.mcp.add("fs", "stdio", "cmd");
    h.mcp.toggle(id);
    h.pending[0].resolve(answer(true, 9));
    await flush();
    expect(h.servers[0]).toMatchObject({ enabled: false, status: "disconnected", toolsCount: 0 });
    expect(h.servers[0].probing).toBeUndefined();
    expect(h.toasts).toEqual([]);
  });

  it("only the newest probe of a server counts", async () => {
    const h = harness();
    const id = h.mcp.add("fs", "stdio", "cmd");
    h.mcp.toggle(id);
    h.mcp.toggle(id);
    h.pending[1].resolve(answer(false, 0));
    h.pending[0].resolve(answer(true, 9));
    await flush();
    expect(h.servers[0]).toMatchObject({ enabled: true, status: "error", toolsCount: 0 });
    expect(h.toasts.map((t) => t[0])).toEqual(["MCP unreachable: fs"]);
  });
});

describe("switching an MCP server", () => {
  const off: McpServer = {
    id: "m1",
    name: "gh",
    transport: "http",
    command: "http://127.0.0.1:9/mcp",
    enabled: false,
    status: "disconnected",
    toolsCount: 3,
  };
  it("off sets disconnected without a probe", () => {
    const h = harness([{ ...off, enabled: true, status: "connected" }]);
    h.mcp.toggle("m1");
    expect(h.servers[0]).toMatchObject({ enabled: false, status: "disconnected" });
    expect(h.pending).toEqual([]);
  });
  it("on keeps the old status until the answer; a failed call changes nothing more", async () => {
    const h = harness([off]);
    h.mcp.toggle("m1");
    expect(h.servers[0]).toMatchObject({ enabled: true, status: "disconnected" });
    h.pending[0].reject("boom");
    await flush();
    expect(h.servers[0]).toMatchObject({ enabled: true, status: "disconnected", toolsCount: 3 });
    expect(h.toasts).toEqual([]);
  });
  it("an unknown id does nothing", () => {
    const h = harness([off]);
    h.mcp.toggle("nope");
    expect(h.servers).toEqual([off]);
  });
});
