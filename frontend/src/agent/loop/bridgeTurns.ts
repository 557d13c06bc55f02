// The turns that call no model: the CLI bridge runs its command in the workspace, and the demo
// searches the workspace for the prompt's first word.
import type { ToolRow } from "../../model/types";
import type { SshTarget } from "../../native/records";
import { shellQuote } from "../tools/text";
import { demoDelayMs, remoteCliTimeoutMs, type Turn } from "./turn";

export const demoNote =
  "Demo mode active — configure Anthropic, OpenAI, DeepSeek, NVIDIA NIM, Ollama, or CLI Bridge in Settings → Agent Harness & BYOK for live AI execution.";

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export async function runCli(turn: Turn): Promise<void> {
  const { request, env, writer } = turn;
  const remote: SshTarget | null = request.remote;
  const stepId = `cli-${env.now()}`;
  const command = str(request.settings.cliBridgeCommand).trim() || "frim exec";
  const quoted =
    !remote && /^[A-Za-z]:\\/.test(request.workspacePath)
      ? `'${request.prompt.replace(/'/g, "''")}'`
      : shellQuote(request.prompt);
  const full = `${command} ${quoted}`;
  const rowId = `tl-${stepId}`;
  writer.addStep({
    id: stepId,
    title: `Running CLI agent (${command})`,
    status: "running",
    expanded: false,
    tools: [
      {
        id: rowId,
        type: "execute",
        label: "Execute",
        target: `${command} "${request.prompt.slice(0, 60)}"`,
        status: "running",
        durationMs: 0,
      },
    ],
  });
  const result = await turn.workspace().run(request.workspacePath, full, remoteCliTimeoutMs);
  const stdout = result.stdout ?? "";
  const stderr = result.stderr ?? "";
  writer.patchStep(stepId, (s) => ({
    ...s,
    status: "done",
    tools: s.tools.map((t) =>
      t.id === rowId
        ? {
            ...t,
            status: result.exitCode === 0 ? "done" : "error",
            durationMs: result.durationMs,
            output: [stdout, stderr].filter((p) => p !== "").join("\n") || `Exit code ${result.exitCode}`,
          }
        : t,
    ),
  }));
  writer.finish(
    result.exitCode === 0
      ? stdout.trim() || "CLI agent completed successfully."
      : `CLI exited with code ${result.exitCode}:\n${stderr.trim() ? stderr : stdout}`,
  );
}

export async function runDemo(turn: Turn): Promise<void> {
  const { request, env, writer } = turn;
  const stepId = `demo-${env.now()}`;
  const row: ToolRow = {
    id: "tl-demo-1",
    type: "grep",
    label: "Grep",
    target: `("${request.prompt.slice(0, 30)}")`,
    status: "running",
    durationMs: 0,
  };
  writer.addStep({
    id: stepId,
    title: request.specMode ? "Drafting implementation spec (Demo)" : "Inspecting workspace & applying update (Demo)",
    status: "running",
    expanded: false,
    notes: [demoNote],
    tools: [row],
  });
  await env.sleep(demoDelayMs, request.signal);
  if (turn.aborted) return;
  const word = request.prompt.trim().split(/\s+/)[0] || "auth";
  const matches = await turn.workspace().grep(request.workspacePath, word, 8);
  const output = matches.length
    ? matches.map((m) => `${m.file}:${m.line}: ${m.text}`).join("\n")
    : "Workspace scanned cleanly.";
  writer.patchStep(stepId, (s) => ({
    ...s,
    status: "done",
    tools: [{ ...row, status: "done", durationMs: 74, output }],
  }));
  writer.patch({
    isStreaming: false,
    summaryTitle: "Demo Harness Output:",
    summaryPoints: [
      {
        lead: "Live tools are ready",
        body: "Open Settings (Ctrl+,) → Agent Harness & BYOK to connect Anthropic, OpenAI/OpenRouter, DeepSeek, NVIDIA NIM, local Ollama, or a local CLI agent.",
      },
    ],
  });
}
