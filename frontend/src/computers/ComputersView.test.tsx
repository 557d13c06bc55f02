// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, click, mount, typeInto, unmountAll } from "../layout/testRender";
import { seedComputers } from "../model/seeds";
import type { Computer, SshHost } from "../model/types";
import { ComputersView, type ComputersViewProps } from "./ComputersView";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
});

const web1: SshHost = {
  id: "ssh-1",
  name: "web1",
  host: "10.0.0.5",
  port: 2222,
  user: "deploy",
  authType: "password",
  remotePath: "/srv/app",
};
const bare: SshHost = { id: "ssh-2", name: "bare", host: "10.0.0.6", port: 0, user: "ops", authType: "key" };

function render(over: Partial<ComputersViewProps> = {}) {
  const calls = {
    added: [] as Omit<SshHost, "id">[],
    removed: [] as string[],
    notes: [] as [string, string | undefined][],
    results: [] as [string, string, string][],
    power: [] as string[],
    checkpoints: [] as string[],
    provisioned: [] as [string, string][],
  };
  const props: ComputersViewProps = {
    computers: seedComputers as Computer[],
    localStats: null,
    sshHosts: [],
    onAddSshHost: (fields) => void calls.added.push(fields),
    onRemoveSshHost: (id) => void calls.removed.push(id),
    onTestSshHost: async () => "Connected as deploy@web1 — Linux",
    onTogglePower: (id) => void calls.power.push(id),
    onCheckpoint: (id) => void calls.checkpoints.push(id),
    onProvisionCloud: (name, region) => void calls.provisioned.push([name, region]),
    onNotify: (title, description) => void calls.notes.push([title, description]),
    onTestResult: (title, description, variant) => void calls.results.push([title, description, variant]),
    ...over,
  };
  const view = mount(<ComputersView {...props} />);
  return { view, calls };
}

const field = (view: ReturnType<typeof mount>, label: string) => {
  const found = view
    .all("label.computers-field")
    .find((l) => l.querySelector(".computers-field-label")?.textContent === label);
  if (!found) throw new Error(`no field ${label}`);
  return found.querySelector("input, select") as HTMLInputElement;
};

function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

describe("ComputersView", () => {
  it("registers a host from the form, says so, and keeps the key path and workspace for the next one", () => {
    const { view, calls } = render();
    click(view.button("SSH Server"));
    const register = view.button("Register Host");
    expect(register.disabled).toBe(true);
    typeInto(field(view, "Host / IP"), "  10.1.1.1 ");
    expect(register.disabled).toBe(true);
    typeInto(field(view, "User"), "   ");
    expect(register.disabled).toBe(true);
    typeInto(field(view, "User"), " deploy");
    typeInto(field(view, "Port"), "2222x");
    typeInto(field(view, "Remote Workspace"), "/srv/api");
    click(register);
    expect(calls.added).toEqual([
      {
        name: "deploy@10.1.1.1",
        host: "10.1.1.1",
        port: 2222,
        user: "deploy",
        authType: "key",
        keyPath: "~/.ssh/id_ed25519",
        remotePath: "/srv/api",
      },
    ]);
    expect(calls.notes).toEqual([["SSH host registered", "deploy@10.1.1.1 — test the connection to verify"]]);
    expect(view.all("section.ssh-form")).toHaveLength(0);

    click(view.button("SSH Server"));
    expect(field(view, "Host / IP").value).toBe("");
    expect(field(view, "Port").value).toBe("22");
    expect(field(view, "Remote Workspace").value).toBe("/srv/api");
    expect(field(view, "Private Key Path (on this machine)").value).toBe("~/.ssh/id_ed25519");
  });

  it("refuses a port out of range with a message in the form, and stores nothing", () => {
    const { view, calls } = render();
    click(view.button("SSH Server"));
    typeInto(field(view, "Host / IP"), "h");
    typeInto(field(view, "User"), "u");
    for (const text of ["70000", "-5"]) {
      typeInto(field(view, "Port"), text);
      expect(view.get("[role=alert]").textContent).toBe("Port must be a number from 1 to 65535.");
      click(view.button("Register Host"));
    }
    expect(calls.added).toEqual([]);
    expect(view.all("section.ssh-form")).toHaveLength(1);
    typeInto(field(view, "Port"), "0");
    expect(view.all("[role=alert]")).toHaveLength(0);
    click(view.button("Register Host"));
    expect(calls.added[0].port).toBe(22);
  });

  it("drops the key path field for a password host and stores none", () => {
    const { view, calls } = render();
    click(view.button("SSH Server"));
    choose(field(view, "Auth Method") as unknown as HTMLSelectElement, "password");
    expect(view.container.textContent).not.toContain("Private Key Path");
    typeInto(field(view, "Host / IP"), "h");
    typeInto(field(view, "User"), "u");
    click(view.button("Register Host"));
    expect(calls.added[0]).toEqual({ name: "u@h", host: "h", port: 22, user: "u", authType: "password" });
  });

  it("lists the hosts with their address and workspace, and removes one at once", () => {
    const { view, calls } = render({ sshHosts: [web1, bare] });
    expect(view.get(".computers-hosts-count").textContent).toBe("2 registered");
    expect(view.all(".ssh-host-line").map((e) => e.textContent)).toEqual([
      "deploy@10.0.0.5:2222 · /srv/app",
      "ops@10.0.0.6:22 · / (unconfined)",
    ]);
    expect(view.all(".ssh-host-badge").map((e) => e.textContent)).toEqual(["ssh · PASSWORD", "ssh · KEY"]);
    click(view.button("Remove bare"));
    expect(calls.removed).toEqual(["ssh-2"]);
  });

  it("says there are no hosts yet", () => {
    const { view } = render();
    expect(view.get(".computers-hosts-empty").textContent).toMatch(/^No SSH hosts yet\./);
    expect(view.get(".computers-hosts-count").textContent).toBe("0 registered");
  });

  it("marks the host under test and reports the outcome as the toast the controller shows", async () => {
    let answer!: { resolve: (text: string) => void; reject: (e: unknown) => void };
    const onTestSshHost = vi.fn(() => new Promise<string>((resolve, reject) => (answer = { resolve, reject })));
    const { view, calls } = render({ sshHosts: [web1, bare], onTestSshHost });
    click(view.all<HTMLButtonElement>(".ssh-host-test")[0]);
    const [first, second] = view.all<HTMLButtonElement>(".ssh-host-test");
    expect(first.textContent).toBe(" Testing…");
    expect(first.disabled).toBe(true);
    expect(second.textContent).toBe(" Test Connection");
    await act(async () => answer.resolve("Connected as deploy@web1 — Linux 6.1"));
    expect(calls.results).toEqual([["SSH connection verified", "Connected as deploy@web1 — Linux 6.1", "success"]]);
    expect(view.all<HTMLButtonElement>(".ssh-host-test")[0].disabled).toBe(false);

    // A native rejection is its own text; an error of the page reads "Error: " + message.
    click(view.all(".ssh-host-test")[0]);
    await act(async () =>
      answer.reject(
        "SSH authentication failed for deploy@10.0.0.5 (method: password). Check the credentials and server auth settings.",
      ),
    );
    click(view.all(".ssh-host-test")[0]);
    await act(async () => answer.reject(new Error("Authentication cancelled")));
    expect(calls.results.slice(1)).toEqual([
      [
        "SSH connection failed",
        "SSH authentication failed for deploy@10.0.0.5 (method: password). Check the credentials and server auth settings.",
        "warning",
      ],
      ["SSH connection failed", "Error: Authentication cancelled", "warning"],
    ]);
  });

  it("shows the machines: live local figures, no power button locally, Wake for a sleeping one", () => {
    const sleeping = { ...seedComputers[1], status: "sleeping" as const };
    const { view, calls } = render({
      computers: [seedComputers[0], sleeping],
      localStats: { cpuPercent: 41.4, memUsedGb: 3.04, memTotalGb: 15.6, uptimeSecs: 90_000 },
    });
    const [localCard, serverCard] = view.all("article.computer-card");
    expect([...localCard.querySelectorAll(".computer-figure dd")].map((e) => e.textContent)).toEqual([
      seedComputers[0].specs,
      "41%",
      "3.0 / 16 GB",
      "Up 1d 1h",
    ]);
    expect([...localCard.querySelectorAll("button")].map((b) => b.textContent?.trim())).toEqual(["Checkpoint"]);
    const buttons = [...serverCard.querySelectorAll("button")];
    expect(buttons.map((b) => [b.textContent?.trim(), b.className, b.disabled])).toEqual([
      ["Checkpoint", "btn-secondary", true],
      ["Wake", "btn-primary", false],
    ]);
    click(buttons[1]);
    click(localCard.querySelector("button")!);
    expect(calls.power).toEqual([sleeping.id]);
    expect(calls.checkpoints).toEqual([seedComputers[0].id]);
    expect(serverCard.querySelector(".computer-status")!.textContent).toBe("SLEEPING");
  });

  it("provisions a machine only with a name, and keeps the form's values", () => {
    const { view, calls } = render();
    click(view.button("Provision Cloud Computer"));
    typeInto(field(view, "Machine Name"), "   ");
    click(view.button("Create Machine"));
    expect(calls.provisioned).toEqual([]);
    expect(view.all(".computers-provision")).toHaveLength(1);
    typeInto(field(view, "Machine Name"), " gpu-01 ");
    choose(field(view, "Region") as unknown as HTMLSelectElement, "eu-central-1");
    click(view.button("Create Machine"));
    expect(calls.provisioned).toEqual([["gpu-01", "eu-central-1"]]);
    expect(view.all(".computers-provision")).toHaveLength(0);
    click(view.button("Provision Cloud Computer"));
    expect(field(view, "Machine Name").value).toBe(" gpu-01 ");
  });

  it("copies the bring-your-own command and confirms even without a clipboard", () => {
    const { view, calls } = render();
    click(view.button("Copy BYO Command"));
    expect(calls.notes).toEqual([
      ["Copied BYO registration command", "frim computer register --name local-runner --allow-local-models"],
    ]);
  });
});
