// The SSH pill and its pop-over: where the agent runs, this machine or one of the SSH hosts.
import { Monitor, Server } from "lucide-react";
import type { SshHost } from "../../model/types";
import { Popover, PopoverAnchor, popoverButton, type PopoverSwitch } from "../../ui";
import { CheckMark, itemMain, pillClass, PopoverExit } from "./parts";

export interface HostPopoverProps {
  pop: PopoverSwitch;
  sshHosts: readonly SshHost[];
  hostCount: number;
  remoteHostId: string | undefined;
  onSelectRemoteHost?: (hostId: string | undefined) => void;
  onOpenComputers?: () => void;
}

export function HostPopover({
  pop,
  sshHosts,
  hostCount,
  remoteHostId,
  onSelectRemoteHost,
  onOpenComputers,
}: HostPopoverProps) {
  const choose = (hostId: string | undefined) => {
    onSelectRemoteHost?.(hostId);
    pop.close();
  };
  return (
    <PopoverAnchor>
      <button
        type="button"
        className={pillClass(pop.open || (remoteHostId !== undefined && remoteHostId !== ""))}
        {...popoverButton(pop, "Choose where the agent executes (local or SSH host)")}
      >
        <Server size={11} aria-hidden />
        {hostCount > 0 ? `SSH (${hostCount})` : "SSH"}
      </button>
      {pop.open && (
        <Popover width={250} title="Execute On" label="Execute On" onClose={pop.close} onMouseLeave={pop.close}>
          <button
            type="button"
            className={!remoteHostId ? "popover-item selected" : "popover-item"}
            onClick={() => choose(undefined)}
          >
            <span style={{ display: "flex", alignItems: "center", gap: 7 }}>
              <Monitor size={12} aria-hidden />
              Local Machine
            </span>
            <CheckMark on={!remoteHostId} />
          </button>
          {sshHosts.length === 0 ? (
            <div className="popover-item-sub" style={{ padding: "6px 8px" }}>
              No SSH hosts yet — add one in Frim Computers.
            </div>
          ) : (
            sshHosts.map((host) => (
              <button
                key={host.id}
                type="button"
                className={host.id === remoteHostId ? "popover-item selected" : "popover-item"}
                onClick={() => choose(host.id)}
              >
                <span style={{ display: "flex", alignItems: "center", gap: 7, minWidth: 0 }}>
                  <Server size={12} aria-hidden style={{ flexShrink: 0 }} />
                  <span style={itemMain}>
                    <span style={{ fontFamily: "var(--font-mono)" }}>{host.name}</span>
                    <span className="popover-item-sub">
                      {host.user}@{host.host}
                      {host.remotePath ? ` · ${host.remotePath}` : ""}
                    </span>
                  </span>
                </span>
                <CheckMark on={host.id === remoteHostId} />
              </button>
            ))
          )}
          <PopoverExit close={pop.close} onClick={() => onOpenComputers?.()}>
            Manage SSH Hosts &amp; Computers...
          </PopoverExit>
        </Popover>
      )}
    </PopoverAnchor>
  );
}
