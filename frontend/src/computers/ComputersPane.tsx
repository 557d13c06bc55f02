// The computers view bound to the session controller: the slices it draws and the handlers
// behind its buttons. The layout mounts this in place of the view while "computers" is shown.
import { useSessionActions, useSessionStore } from "../session";
import { ComputersView } from "./ComputersView";
import { checkpoint, provisionCloud, togglePower, type MachineChange } from "./machines";

export function ComputersPane() {
  const c = useSessionActions();
  const computers = useSessionStore((s) => s.computers);
  const localStats = useSessionStore((s) => s.localStats);
  const sshHosts = useSessionStore((s) => s.sshHosts);
  const apply = (change: MachineChange | null) => {
    if (!change) return;
    c.set("computers", change.computers);
    c.pushToast(change.toast.title, change.toast.description, change.toast.variant);
  };
  return (
    <ComputersView
      computers={computers}
      localStats={localStats}
      sshHosts={sshHosts}
      onAddSshHost={(fields) => void c.addSshHost(fields)}
      onRemoveSshHost={c.removeSshHost}
      onTestSshHost={c.testSshHost}
      onTogglePower={(id) => apply(togglePower(c.getState().computers, id))}
      onCheckpoint={(id) => apply(checkpoint(c.getState().computers, id))}
      onProvisionCloud={(name, region) => apply(provisionCloud(c.getState().computers, name, region, Date.now()))}
      onNotify={(title, description) => c.pushToast(title, description, "info")}
      onTestResult={(title, description, variant) => c.pushToast(title, description, variant)}
    />
  );
}
