import { describe, expect, it } from "vitest";
import { formatUptime } from "../model/format";
import { seedComputers } from "../model/seeds";
import type { Computer } from "../model/types";
import { cardFigures, memoryText } from "./figures";
import {
  canRegister,
  emptyHostForm,
  hostCardLine,
  hostFieldsFromForm,
  hostFormAfterRegister,
  portFromText,
  portRangeMessage,
  portTextProblem,
  type HostFormValues,
} from "./hostForm";
import { checkpoint, provisionCloud, togglePower } from "./machines";

const form = (over: Partial<HostFormValues>): HostFormValues => ({
  ...emptyHostForm,
  host: "10.0.0.7",
  user: "deploy",
  ...over,
});

describe("the SSH host form", () => {
  it.each([
    ["22", 22],
    ["2222x", 2222],
    ["  2200", 2200],
    ["+2201", 2201],
    ["0", 22],
    ["", 22],
    ["abc", 22],
    ["x22", 22],
    ["65535", 65535],
  ])("reads the port text %j as %i", (text, port) => {
    expect(portFromText(text)).toBe(port);
    expect(portTextProblem(text)).toBeNull();
    expect(hostFieldsFromForm(form({ portText: text }))?.port).toBe(port);
  });

  it.each(["70000", "65536", "-5", " -1x"])("refuses the port text %j instead of storing it", (text) => {
    expect(portTextProblem(text)).toBe(portRangeMessage);
    expect(hostFieldsFromForm(form({ portText: text }))).toBeNull();
  });

  it.each([
    ["blank host", { host: "   " }, false],
    ["blank user", { user: " \t" }, false],
    ["empty both", { host: "", user: "" }, false],
    ["host and user", {}, true],
  ] as const)("offers Register with %s: %s", (_name, over, offered) => {
    expect(canRegister(form(over))).toBe(offered);
    if (!offered) expect(hostFieldsFromForm(form(over))).toBeNull();
  });

  it("trims, names the host after user@host and leaves out what is empty", () => {
    const fields = hostFieldsFromForm(form({ host: "  10.0.0.7 ", user: " deploy ", displayName: "   " }));
    expect(fields).toEqual({
      name: "deploy@10.0.0.7",
      host: "10.0.0.7",
      port: 22,
      user: "deploy",
      authType: "key",
      keyPath: "~/.ssh/id_ed25519",
    });
    expect(hostCardLine({ id: "ssh-1", ...fields! })).toBe("deploy@10.0.0.7:22 · / (unconfined)");
  });

  it("keeps a display name and remote workspace, trimmed", () => {
    const fields = hostFieldsFromForm(
      form({ displayName: " build ", remoteWorkspace: " /srv/app ", keyPath: " ~/.ssh/build " }),
    );
    expect(fields).toMatchObject({ name: "build", remotePath: "/srv/app", keyPath: "~/.ssh/build" });
    expect(hostCardLine({ id: "ssh-1", ...fields!, port: 0 })).toBe("deploy@10.0.0.7:22 · /srv/app");
  });

  it("stores a password host without the hidden key path, and a key host without a blank one", () => {
    expect(hostFieldsFromForm(form({ authMethod: "password", keyPath: "~/.ssh/id_rsa" }))).not.toHaveProperty(
      "keyPath",
    );
    expect(hostFieldsFromForm(form({ authMethod: "key", keyPath: "  " }))).not.toHaveProperty("keyPath");
  });

  it("empties the address after registering and keeps the key path and workspace", () => {
    const typed = form({
      displayName: "x",
      portText: "2222",
      authMethod: "password",
      keyPath: "~/k",
      remoteWorkspace: "/w",
    });
    expect(hostFormAfterRegister(typed)).toEqual({
      displayName: "",
      host: "",
      portText: "22",
      user: "",
      authMethod: "key",
      keyPath: "~/k",
      remoteWorkspace: "/w",
    });
  });
});

describe("computer cards", () => {
  const [local, byo] = seedComputers as Computer[];

  it.each([
    [90_000, "1d 1h"],
    [3_660, "1h 1m"],
    [59, "0m"],
  ])("formats an uptime of %i s as %j", (secs, text) => {
    expect(formatUptime(secs)).toBe(text);
  });

  it("shows the local machine's live figures, each falling back on its own", () => {
    expect(cardFigures(local, { cpuPercent: 37.6, memUsedGb: 5.25, memTotalGb: 15.6, uptimeSecs: 90_000 })).toEqual({
      cpu: 38,
      memUsed: 5.25,
      memTotal: 15.6,
      checkpoint: "Up 1d 1h",
    });
    const partial = cardFigures(local, { memTotalGb: 16 });
    expect(partial).toEqual({
      cpu: local.cpuPercent,
      memUsed: local.ramUsedGb,
      memTotal: 16,
      checkpoint: local.lastCheckpoint,
    });
    expect(memoryText(partial)).toBe("8.2 / 16 GB");
  });

  it.each([
    ["no statistics", null],
    ["a failed request", {}],
    ["null fields", { cpuPercent: null, uptimeSecs: null }],
    ["not a number", { cpuPercent: Number.NaN, uptimeSecs: Number.NaN, memUsedGb: Number.POSITIVE_INFINITY }],
  ])("falls back to the seed figures and the last checkpoint with %s", (_name, stats) => {
    const f = cardFigures(local, stats);
    expect(f).toEqual({
      cpu: local.cpuPercent,
      memUsed: local.ramUsedGb,
      memTotal: local.ramTotalGb,
      checkpoint: local.lastCheckpoint,
    });
    expect(`${f.cpu}% ${memoryText(f)} ${f.checkpoint}`).not.toMatch(/NaN|undefined|Infinity/);
  });

  it("never gives another machine the local statistics", () => {
    expect(cardFigures(byo, { cpuPercent: 99, uptimeSecs: 90_000 })).toMatchObject({
      cpu: byo.cpuPercent,
      checkpoint: byo.lastCheckpoint,
    });
  });

  it("sleeps and wakes a machine, checkpoints it and provisions a new one", () => {
    const asleep = togglePower(seedComputers, byo.id)!;
    expect(asleep.computers[1]).toMatchObject({ status: "sleeping", cpuPercent: 0, ramUsedGb: 0 });
    expect(asleep.toast).toEqual({
      title: `Sleeping ${byo.name}`,
      description: `${byo.region} · ${byo.specs}`,
      variant: "info",
    });
    const awake = togglePower(asleep.computers, byo.id)!;
    expect(awake.computers[1]).toMatchObject({ status: "running", cpuPercent: 12, ramUsedGb: 6.2 });
    expect(awake.toast.title).toBe(`Waking ${byo.name}`);
    expect(checkpoint(awake.computers, byo.id)!.computers[1].lastCheckpoint).toBe("Just now");
    expect(togglePower(seedComputers, "comp-gone")).toBeNull();

    const made = provisionCloud(seedComputers, "gpu-box", "eu-central-1", 1234);
    expect(made.computers).toHaveLength(3);
    expect(made.computers[2]).toMatchObject({
      id: "comp-1234",
      name: "gpu-box",
      kind: "cloud",
      status: "running",
      region: "eu-central-1",
      lastCheckpoint: "Initial snapshot",
    });
    expect(made.toast).toEqual({
      title: "Cloud Computer provisioned",
      description: "gpu-box is ready in eu-central-1",
      variant: "success",
    });
  });
});
