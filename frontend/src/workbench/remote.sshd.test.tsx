// @vitest-environment jsdom
// The pane's remote paths against a real sshd, through the real native commands (the headless
// command runner), with the turn runner's resolver answering stored credentials: a folder with
// a space and a quote listed, a file opened and saved, the remote diff loaded, the terminal run
// in the folder, and a missing folder keeping every command of a list from running.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { useState } from "react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { act, click, mount, typeInto } from "../layout/testRender";
import type { Session, WorkbenchMode } from "../model/types";
import * as native from "../native/commands";
import type { SshTarget } from "../native/records";
import { remoteWorkspace } from "../workspace";
import { installInvokeBridge, invokeMissing, type InvokeBridge } from "./testing/invokeBridge";
import { sshdMissing, startSshd, testPassword, testUser, type RunningSshd } from "./testing/sshd";
import { openExternalFile, updateFileContent } from "./tabs";
import { WorkbenchPane } from "./WorkbenchPane";
import { loadWorkbenchModes } from "./modes";

const skip = sshdMissing() || invokeMissing();

async function until(what: string, check: () => boolean, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 25));
    });
  }
}

// The modes are fetched on first showing; here they are all in from the start.
beforeAll(() => loadWorkbenchModes());

describe.skipIf(skip)("the workbench on an SSH host", () => {
  let sshd: RunningSshd;
  let bridge: InvokeBridge;
  let localHome: string;
  let base: string;
  let folder: string;
  let target: SshTarget;
  const notes: string[] = [];

  beforeAll(async () => {
    sshd = await startSshd();
    localHome = mkdtempSync(join(tmpdir(), "frim-wb-local-"));
    bridge = installInvokeBridge(localHome);
    base = join(sshd.home, `wb-${process.pid}`);
    folder = join(base, `dir with 'quote`);
    rmSync(base, { recursive: true, force: true });
    execFileSync("mkdir", ["-p", folder]);
    writeFileSync(join(folder, "notes.txt"), "one\ntwo\n");
    const g = (...args: string[]) =>
      execFileSync("git", ["-C", folder, "-c", "user.email=t@example.invalid", "-c", "user.name=t", ...args]);
    g("init", "-q", "-b", "main");
    g("add", "-A");
    g("commit", "-qm", "base");
    writeFileSync(join(folder, "notes.txt"), "one\ntwo changed\n");
    execFileSync("chown", ["-R", `${testUser}:`, base]);
    rmSync(join(sshd.home, "MARK"), { force: true });
    target = { host: "127.0.0.1", port: sshd.port, user: testUser, authType: "password", password: testPassword };
  }, 60_000);

  afterAll(async () => {
    bridge?.close();
    await sshd?.stop();
    if (base) rmSync(base, { recursive: true, force: true });
    if (localHome) rmSync(localHome, { recursive: true, force: true });
  });

  const client = remoteWorkspace(async () => target, native);

  function Harness({ workspacePath, mode: initial }: { workspacePath: string; mode: WorkbenchMode }) {
    const [session, setSession] = useState<Session>({
      id: "s-remote",
      title: "Remote",
      files: [],
      diffComments: [],
      designComments: [],
      messages: [],
    } as unknown as Session);
    const [mode, setMode] = useState(initial);
    return (
      <WorkbenchPane
        session={session}
        workspacePath={workspacePath}
        contextKey={`s-remote|ssh|${workspacePath}`}
        shellName="bash"
        remoteMode
        remoteLabel={`${testUser}@127.0.0.1`}
        client={client}
        mode={mode}
        onModeChange={setMode}
        onSelectFile={(id) => setSession((s) => ({ ...s, activeFileId: id }))}
        onOpenExternalFile={(name, path, content) =>
          setSession((s) => openExternalFile(s, name, path, content, Date.now()))
        }
        onUpdateFileContent={(id, text) => setSession((s) => updateFileContent(s, id, text))}
        onAddDiffComment={() => {}}
        onAddDesignComment={() => {}}
        onNotify={(title, description) => notes.push(`${title}: ${description ?? ""}`)}
      />
    );
  }

  it("lists a folder with a space and a quote, opens and saves a file in it, and loads its diff", async () => {
    const view = mount(<Harness workspacePath={folder} mode="files" />);
    click(view.button("Connect & Load Remote Files"));
    await until("the listing", () => view.container.textContent?.includes("notes.txt") ?? false);
    expect(view.get(".wb-git-summary").textContent).toContain("1 changed");

    click(view.all(".wb-entry").find((b) => b.textContent?.includes("notes.txt")) as HTMLElement);
    await until("the opened file", () => view.all("[data-testid=code-lines]").length > 0 || notes.length > 0);
    expect(notes).toEqual(["Opened file: notes.txt"]);
    expect(view.get("[data-testid=code-lines]").textContent).toContain("two changed");

    click(view.button("Edit file"));
    typeInto(view.get("textarea"), "one\ntwo changed\nthree from the pane\n");
    click(view.button("Save file"));
    await until("the save", () => view.all("textarea").length === 0);
    expect(notes.at(-1)).toBe(`Saved remote file via SSH: ${join(folder, "notes.txt")}`);
    expect(readFileSync(join(folder, "notes.txt"), "utf8")).toBe("one\ntwo changed\nthree from the pane\n");

    click(view.button("Diff"));
    click(view.button("Load Remote Git Diff"));
    await until("the remote diff", () => view.container.textContent?.includes("Live SSH git diff") ?? false);
    const rows = view
      .all("[data-diff-row]")
      .map((r) => `${r.dataset.diffRow}:${r.querySelector(".code-line-content")?.textContent}`);
    expect(rows).toEqual(["context:one", "del:two", "add:two changed", "add:three from the pane"]);
    view.unmount();
  }, 60_000);

  it("runs pwd in the folder, and a missing folder keeps every command of a list from running", async () => {
    const view = mount(<Harness workspacePath={folder} mode="terminal" />);
    click(view.button("pwd"));
    await until("pwd", () => view.all(".wb-term-record").length === 1);
    expect(view.get(".wb-term-stdout").textContent?.trim()).toBe(folder);
    view.unmount();

    const missing = join(base, "gone");
    const second = mount(<Harness workspacePath={missing} mode="terminal" />);
    typeInto(second.get<HTMLInputElement>(".wb-term-input input"), "ls; touch MARK");
    await act(async () => {
      second.get("form.wb-term-input").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    });
    await until("the refused command", () => second.all(".wb-term-record").length === 1);
    expect(second.get(".wb-term-cmd").textContent).toBe("ls; touch MARK");
    expect(second.get("[data-exit-code]").dataset.exitCode).toBe("1");
    expect(existsSync(join(sshd.home, "MARK"))).toBe(false);
    expect(existsSync(join(base, "MARK"))).toBe(false);
    second.unmount();
  }, 60_000);
});
