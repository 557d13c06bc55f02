// The demonstration machines' buttons: they change the in-memory list and say so in a toast;
// nothing reaches the native side or any service.
import type { Computer, ToastVariant } from "../model/types";

export interface MachineChange {
  computers: Computer[];
  toast: { title: string; description: string; variant: ToastVariant };
}

export const byoRegisterCommand = "frim computer register --name local-runner --allow-local-models";

export function togglePower(computers: readonly Computer[], id: string): MachineChange | null {
  const computer = computers.find((c) => c.id === id);
  if (!computer) return null;
  const running = computer.status === "running";
  const next: Computer = running
    ? { ...computer, status: "sleeping", cpuPercent: 0, ramUsedGb: 0 }
    : { ...computer, status: "running", cpuPercent: 12, ramUsedGb: 6.2 };
  return {
    computers: computers.map((c) => (c.id === id ? next : c)),
    toast: {
      title: `${running ? "Sleeping" : "Waking"} ${computer.name}`,
      description: `${computer.region} · ${computer.specs}`,
      variant: "info",
    },
  };
}

export function checkpoint(computers: readonly Computer[], id: string): MachineChange | null {
  if (!computers.some((c) => c.id === id)) return null;
  return {
    computers: computers.map((c) => (c.id === id ? { ...c, lastCheckpoint: "Just now" } : c)),
    toast: {
      title: "Snapshot saved",
      description: "Filesystem and running services checkpointed.",
      variant: "success",
    },
  };
}

export function provisionCloud(
  computers: readonly Computer[],
  name: string,
  region: string,
  now: number,
): MachineChange {
  const machine: Computer = {
    id: `comp-${now}`,
    name,
    kind: "cloud",
    status: "running",
    os: "Ubuntu 24.04 LTS · Frim Node Agent",
    specs: "8 vCPU · 32 GB RAM · 200 GB NVMe",
    region,
    cpuPercent: 8,
    ramUsedGb: 3.1,
    ramTotalGb: 32,
    activeSessions: 0,
    lastCheckpoint: "Initial snapshot",
  };
  return {
    computers: [...computers, machine],
    toast: { title: "Cloud Computer provisioned", description: `${name} is ready in ${region}`, variant: "success" },
  };
}
