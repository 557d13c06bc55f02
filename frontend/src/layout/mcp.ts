// The window's MCP servers: adding one (the add dialog) and switching one (composer, new-session
// view, settings) go through one object per controller.
import { mcpServersFor, type McpServers } from "../dialogs/mcpServers";
import { mcpProbeServer } from "../native/commands";
import type { SessionActions } from "../session";

export function mcpOf(c: SessionActions): McpServers {
  return mcpServersFor(c, () => ({
    servers: () => c.getState().mcpServers,
    setServers: (fn) => c.set("mcpServers", fn),
    probe: mcpProbeServer,
    pushToast: c.pushToast,
    now: () => Date.now(),
  }));
}
