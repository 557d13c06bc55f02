// The window's MCP servers: adding one (the add dialog) and switching one (composer, new-session
// view, settings), with the probe that tells whether it answers. A probe can take seconds (a server started through a package runner); its answer
// only counts while the server it was started for is still switched on and no newer probe
// of that server has begun.
import { errorTextForm } from "../../model/errorText";
import type { McpServer, McpTransport, ToastVariant } from "../../model/types";
import { mcpProbeServer } from "../../native/commands";
import type { McpProbeResult } from "../../native/records";
import type { SessionActions } from "../../session";

export interface McpDeps {
  servers: () => readonly McpServer[];
  setServers: (updater: (list: McpServer[]) => McpServer[]) => void;
  probe: (transport: McpTransport, command: string) => Promise<McpProbeResult>;
  pushToast: (title: string, description?: string, variant?: ToastVariant) => void;
  now: () => number;
}

/**
 * One per controller (the key), however many views ask for it: the newest-probe rule needs
 * every probe of a window in one place.
 */
const perController = new WeakMap<object, McpServers>();
export function mcpServersFor(owner: object, deps: () => McpDeps): McpServers {
  let found = perController.get(owner);
  if (!found) {
    found = new McpServers(deps);
    perController.set(owner, found);
  }
  return found;
}

export class McpServers {
  private readonly latest = new Map<string, number>();
  private seq = 0;

  constructor(private readonly deps: () => McpDeps) {}

  private patch(id: string, fields: Partial<McpServer>, drop: (keyof McpServer)[] = []): void {
    this.deps().setServers((list) =>
      list.map((s) => {
        if (s.id !== id) return s;
        const next = { ...s, ...fields };
        for (const key of drop) delete next[key];
        return next;
      }),
    );
  }

  private current(id: string, run: number): McpServer | undefined {
    if (this.latest.get(id) !== run) return undefined;
    const server = this.deps()
      .servers()
      .find((s) => s.id === id);
    return server?.enabled ? server : undefined;
  }

  /**
   * A new server stays "probing" until its probe answers, so nothing calls it connected before
   * it has said so; a rejected probe is an error like a failed handshake.
   */
  add(name: string, transport: McpTransport, command: string): string {
    const d = this.deps();
    const server: McpServer = {
      id: `mcp-${d.now()}`,
      name,
      transport,
      command,
      enabled: true,
      status: "connected",
      toolsCount: 0,
      probing: true,
    };
    d.setServers((list) => [...list, server]);
    const run = ++this.seq;
    this.latest.set(server.id, run);
    d.probe(transport, command).then(
      (answer) => {
        if (!this.current(server.id, run)) return;
        this.patch(server.id, { status: answer.connected ? "connected" : "error", toolsCount: answer.toolsCount }, [
          "probing",
        ]);
        if (answer.connected) this.deps().pushToast(`MCP verified: ${name}`, answer.message, "success");
        else this.deps().pushToast(`MCP probe warning: ${name}`, answer.message, "warning");
      },
      (error: unknown) => {
        if (!this.current(server.id, run)) return;
        this.patch(server.id, { status: "error" }, ["probing"]);
        this.deps().pushToast(`MCP probe warning: ${name}`, errorTextForm(error), "warning");
      },
    );
    return server.id;
  }

  toggle(id: string): void {
    const d = this.deps();
    const server = d.servers().find((s) => s.id === id);
    if (!server) return;
    const run = ++this.seq;
    this.latest.set(id, run);
    if (server.enabled) {
      this.patch(id, { enabled: false, status: "disconnected" }, ["probing"]);
      return;
    }
    this.patch(id, { enabled: true });
    d.probe(server.transport, server.command).then(
      (answer) => {
        if (!this.current(id, run)) return;
        this.patch(id, { status: answer.connected ? "connected" : "error", toolsCount: answer.toolsCount }, [
          "probing",
        ]);
        if (answer.connected) this.deps().pushToast(`MCP verified: ${server.name}`, answer.message, "success");
        else this.deps().pushToast(`MCP unreachable: ${server.name}`, answer.message, "warning");
      },
      () => {},
    );
  }
}

/** The window's servers over the controller: one object per controller. */
export function mcpOf(c: SessionActions): McpServers {
  return mcpServersFor(c, () => ({
    servers: () => c.getState().mcpServers,
    setServers: (fn) => c.set("mcpServers", fn),
    probe: mcpProbeServer,
    pushToast: c.pushToast,
    now: () => Date.now(),
  }));
}
