import type { Connector, McpServer } from "../../model/types";
import { Switch } from "../../ui";
import { SectionLabel, TabHeading } from "./TabHeading";

export interface ConnectorsTabProps {
  mcpServers: readonly McpServer[];
  connectors: readonly Connector[];
  onToggleMcpServer: (id: string) => void;
  onOpenAddMcp: () => void;
  onToggleConnector: (id: string) => void;
}

function ServerStatus({ server }: { server: McpServer }) {
  // A new server is not called verified before its probe has answered.
  if (server.probing) return <span style={{ color: "var(--text-tertiary)" }}>handshake pending…</span>;
  if (server.status === "connected")
    return <span style={{ color: "var(--success-fg)" }}>handshake verified · {server.toolsCount} tools</span>;
  if (server.status === "error")
    return <span style={{ color: "var(--error-fg)" }}>probe failed — check command/endpoint</span>;
  return <span style={{ color: "var(--text-disabled)" }}>disabled</span>;
}

export function ConnectorsTab({
  mcpServers,
  connectors,
  onToggleMcpServer,
  onOpenAddMcp,
  onToggleConnector,
}: ConnectorsTabProps) {
  return (
    <div>
      <TabHeading
        title="Connectors & MCP Servers"
        lead="Approved engineering integrations and Model Context Protocol tool servers."
        action={
          <button type="button" className="btn-primary" onClick={onOpenAddMcp}>
            Add MCP Server
          </button>
        }
      />
      <SectionLabel>MCP Servers</SectionLabel>
      <div className="settings-stack">
        {mcpServers.map((server) => (
          <div key={server.id} className="settings-card settings-row" data-mcp-server={server.id}>
            <div className="settings-card-text">
              <div>
                <span className="settings-mono settings-card-name">{server.name}</span>{" "}
                <span className="settings-note">
                  ({server.transport} · {server.toolsCount} tools)
                </span>
              </div>
              <div className="settings-mono settings-note settings-ellipsis">{server.command}</div>
              <div className="settings-small">
                <ServerStatus server={server} />
              </div>
            </div>
            <Switch checked={server.enabled} onToggle={() => onToggleMcpServer(server.id)} label={server.name} />
          </div>
        ))}
      </div>
      <SectionLabel>Workspace Connectors</SectionLabel>
      <div className="settings-grid-2">
        {connectors.map((connector) => (
          <div key={connector.id} className="settings-card" data-connector={connector.id}>
            <div className="settings-row">
              <span className="settings-card-name">{connector.name}</span>
              <span className="settings-note" style={{ marginLeft: "auto", fontSize: 10.5 }}>
                {connector.category}
              </span>
            </div>
            <div className="settings-note" style={{ margin: "4px 0 10px" }}>
              {connector.description}
            </div>
            <button
              type="button"
              className={connector.connected ? "btn-secondary" : "btn-primary"}
              onClick={() => onToggleConnector(connector.id)}
            >
              {connector.connected ? `Connected (${connector.account || "Active"})` : "Connect"}
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}
