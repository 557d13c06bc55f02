// Remote commands against a real sshd through the native command runner: a command list sent
// for a workspace folder that does not exist on the host must not run any part of it in the
// remote home, whether the agent's execute_command or the command-line agent sends it.
import { existsSync, mkdirSync, rmSync, chownSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { defaultSettings } from "../../model/defaults";
import type { ShellCommandResult, SshTarget } from "../../native/records";
import { runAgentLoop } from "../loop/loop";
import { turnHarness } from "../loop/testing/harness";
import { executeTool } from "./execute";
import { FakeWorkspace } from "./testing/fakeCommands";
import { sshdUnavailable, startSshd, testUserHome, type TestSshd } from "./testing/sshd";

const unavailable = sshdUnavailable();

describe.skipIf(unavailable)("remote commands on a real sshd", () => {
  let sshd: TestSshd;
  const tag = `${process.pid}-${Date.now().toString(36)}`;
  const made: string[] = [];
  const mark = (name: string) => {
    const path = join(testUserHome, `${name}-${tag}`);
    made.push(path);
    return path;
  };

  beforeAll(async () => {
    sshd = await startSshd();
  }, 30_000);
  afterAll(async () => {
    for (const path of made) rmSync(path, { recursive: true, force: true });
    await sshd?.stop();
  });

  const commands = () => ({
    ...new FakeWorkspace().commands,
    sshExecCommand: (target: SshTarget, command: string, timeoutMs?: number | null) =>
      sshd.invoke<ShellCommandResult>("ssh_exec_command", { target, command, timeoutMs: timeoutMs ?? null }),
  });

  it("execute_command in a missing folder runs nothing, not even after a semicolon", async () => {
    const marker = mark("MARK");
    const name = marker.split("/").pop()!;
    const missing = join(testUserHome, `no-such-folder-${tag}`);
    const outcome = await executeTool(
      "execute_command",
      { command: `ls; touch ${name}` },
      missing,
      () => {},
      sshd.target(),
      { commands: commands() },
    );
    expect(outcome.output).toMatch(/Exit code: 1 \(\d+ms\)$/);
    expect(outcome.output).toContain("[stderr]");
    expect(existsSync(marker)).toBe(false);

    // the same command in a folder that exists runs there, every part of it
    const folder = mark("ws");
    mkdirSync(folder);
    const { uid, gid } = statSync(testUserHome);
    chownSync(folder, uid, gid);
    const ran = await executeTool(
      "execute_command",
      { command: `ls; touch ${name}` },
      folder,
      () => {},
      sshd.target(),
      { commands: commands() },
    );
    expect(ran.output).toMatch(/Exit code: 0/);
    expect(existsSync(join(folder, name))).toBe(true);
    expect(existsSync(marker)).toBe(false);
  }, 60_000);

  it("the command-line agent in a missing folder runs nothing either", async () => {
    const marker = mark("CLIMARK");
    const name = marker.split("/").pop()!;
    const h = turnHarness({
      prompt: "go",
      workspacePath: join(testUserHome, `no-such-folder-${tag}`),
      remote: sshd.target(),
      settings: { ...defaultSettings, agentProvider: "cli", cliBridgeCommand: `touch ${name}; echo` },
    });
    await runAgentLoop(h.request, { commands: commands() });
    expect(h.message.content).toMatch(/^CLI exited with code 1:/);
    expect(existsSync(marker)).toBe(false);
  }, 60_000);
});
