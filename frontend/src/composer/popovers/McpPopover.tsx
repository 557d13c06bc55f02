// The MCP pill and its pop-over: each server switched on or off where it is, and the way to
// the settings that configure them.
import type { McpServer } from "../../model/types";
import { Popover, PopoverAnchor, popoverButton, type PopoverSwitch } from "../../ui";
import { dot, pillClass, PopoverExit } from "./parts";

export interface McpPopoverProps {
  pop: PopoverSwitch;
  mcpServers: readonly McpServer[];
  onToggleMcpServer: (serverId: string) => void;
  onOpenSettingsMcp: () => void;
}

export function McpPopover({ pop, mcpServers, onToggleMcpServer, onOpenSettingsMcp }: McpPopoverProps) {
  const enabledServers = mcpServers.filter((s) => s.enabled).length;
  return (
    <PopoverAnchor>
      <button type="button" className={pillClass(pop.open)} {...popoverButton(pop, "Connected MCP Servers")}>
        <span
          style={{
            ...dot,
            width: 5,
            height: 5,
            background: enabledServers > 0 ? "var(--accent-fill)" : "var(--text-disabled)",
          }}
        />
        MCP ({enabledServers})
      </button>
      {pop.open && (
        <Popover width={250} title="MCP Servers" label="MCP Servers" onClose={pop.close} onMouseLeave={pop.close}>
          {mcpServers.map((server) => (
            <button key={server.id} type="button" className="popover-item" onClick={() => onToggleMcpServer(server.id)}>
              <span style={{ display: "flex", alignItems: "center", gap: 7, minWidth: 0 }}>
                <span
                  style={{
                    ...dot,
                    width: 6,
                    height: 6,
                    background: server.enabled ? "var(--success-fill)" : "var(--text-disabled)",
                  }}
                />
                <span style={{ fontFamily: "var(--font-mono)" }}>{server.name}</span>
                <span className="popover-item-sub">{server.toolsCount} tools</span>
              </span>
              <span className="popover-item-sub">{server.enabled ? "On" : "Off"}</span>
            </button>
          ))}
          <PopoverExit close={pop.close} onClick={onOpenSettingsMcp}>
            Configure MCP &amp; Connectors...
          </PopoverExit>
        </Popover>
      )}
    </PopoverAnchor>
  );
}
