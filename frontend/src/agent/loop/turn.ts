// One turn's state, shared by every way a turn runs: its request and environment, the wire
// model it sends, the writer of its assistant message, its workspace, the throttle of its
// streamed text, and the one way each tool call goes through the approval gate.
import type { Message, Step, ToolRow } from "../../model/types";
import { errorTextForm } from "../../model/errorText";
import type { StreamDelta } from "../providers/config";
import { resolveModelOverride, wireModelName } from "../providers/config";
import { isChangingTool } from "../tools/definitions";
import { describeToolCall, needsApproval, type ToolArgs } from "../tools/display";
import { executeTool, specModeRefusal } from "../tools/execute";
import { localWorkspace, remoteWorkspace, type WorkspaceClient } from "../../workspace/client";
import type { AgentLoopEnv, AgentTurnRequest } from "./types";

export const maxToolIterations = 40;
export const streamUiThrottleMs = 90;
export const approvalPreviewChars = 400;
export const demoDelayMs = 900;
export const remoteCliTimeoutMs = 300_000;

export const iterationLimitText =
  "Reached maximum tool iterations for this turn. Ask Frim Agent to continue if needed.";
export const deniedText = "Denied by user via Autonomy approval gate.";
export const truncatedMark = "… (truncated)";

/** The arguments as the user sees them before approving; a cut is marked so nothing hides. */
export function approvalPreview(args: ToolArgs): string {
  const text = JSON.stringify(args, null, 2) ?? "";
  return text.length > approvalPreviewChars ? `${text.slice(0, approvalPreviewChars)}\n${truncatedMark}` : text;
}

/** The model name sent for this kind, from the override, the picker id or the kind's default. */
export function resolveWireModel(request: AgentTurnRequest): string {
  const { settings, modelId } = request;
  const override = resolveModelOverride(settings);
  if (override) return override;
  return wireModelName(settings.agentProvider, modelId);
}

/** Bound helpers that write into the turn's assistant message. */
class MessageWriter {
  constructor(private readonly update: (updater: (m: Message) => Message) => void) {}

  patch(fields: Partial<Message>): void {
    this.update((m) => ({ ...m, ...fields }));
  }

  finish(content?: string): void {
    this.update((m) => (content === undefined ? { ...m, isStreaming: false } : { ...m, isStreaming: false, content }));
  }

  addStep(step: Step): void {
    this.update((m) => ({ ...m, steps: [...(m.steps ?? []), step] }));
  }

  patchStep(id: string, change: (step: Step) => Step): void {
    this.update((m) => ({ ...m, steps: (m.steps ?? []).map((s) => (s.id === id ? change(s) : s)) }));
  }

  patchRow(stepId: string, rowId: string, fields: Partial<ToolRow>): void {
    this.patchStep(stepId, (s) => ({ ...s, tools: s.tools.map((t) => (t.id === rowId ? { ...t, ...fields } : t)) }));
  }
}

export class Turn {
  readonly writer: MessageWriter;
  readonly model: string;

  constructor(
    readonly request: AgentTurnRequest,
    readonly env: AgentLoopEnv,
  ) {
    this.writer = new MessageWriter((u) => request.callbacks.onUpdateMessage(u));
    this.model = resolveWireModel(request);
  }

  /** The session's workspace, on this machine or on its SSH host. */
  workspace(): WorkspaceClient {
    const { remote } = this.request;
    return remote ? remoteWorkspace(async () => remote, this.env.commands) : localWorkspace(this.env.commands);
  }

  get aborted(): boolean {
    return this.request.signal.aborted;
  }

  /**
   * Progress of one request, shown at most every 90 ms. `flush` shows what the throttle held
   * back, so the text before a tool call is whole while the approval card waits.
   */
  liveText(): { onProgress: (delta: StreamDelta) => void; flush: () => void } {
    let shownAt: number | null = null;
    let held: StreamDelta | null = null;
    const show = (delta: StreamDelta) =>
      this.writer.patch({ content: delta.text || `Thinking…\n\n${delta.reasoning}` });
    return {
      onProgress: (delta) => {
        if (!delta.text && !delta.reasoning) return;
        const now = this.env.now();
        if (shownAt !== null && now - shownAt <= streamUiThrottleMs) {
          held = delta;
          return;
        }
        shownAt = now;
        held = null;
        show(delta);
      },
      flush: () => {
        if (held && !this.aborted) show(held);
        held = null;
      },
    };
  }

  /** One tool call through the gate; null when the turn was aborted before it ran. */
  async runTool(stepId: string, callId: string, name: string, args: ToolArgs): Promise<string | null> {
    if (this.aborted) return null;
    const { request, env, writer } = this;
    const display = describeToolCall(name, args);
    writer.patchStep(stepId, (s) => ({
      ...s,
      title: `Running ${display.label} ${display.target.slice(0, 42)}`,
      tools: [
        ...s.tools,
        {
          id: callId,
          type: display.type,
          label: display.label,
          target: display.target,
          status: "running",
          durationMs: 0,
        },
      ],
    }));

    // Spec Mode withholds the changing tools; a model that calls one anyway is told so.
    if (request.specMode && isChangingTool(name)) {
      const output = specModeRefusal(name);
      writer.patchRow(stepId, callId, { status: "error", durationMs: 0, output });
      return output;
    }

    const approved = needsApproval(name, request.autonomy)
      ? await request.callbacks.onRequestApproval(name, `${display.label} ${display.target}`, approvalPreview(args))
      : true;
    const started = env.now();
    let output: string;
    let status: ToolRow["status"];
    let fileTabId: string | undefined;
    if (!approved) {
      output = deniedText;
      status = "error";
    } else {
      try {
        const outcome = await executeTool(
          name,
          args,
          request.workspacePath,
          (tab) => request.callbacks.onFileModified(tab),
          request.remote,
          {
            commands: env.commands,
            specMode: request.specMode,
          },
        );
        output = outcome.output;
        fileTabId = outcome.fileTabId;
        status = "done";
      } catch (error) {
        output = `Tool error: ${errorTextForm(error)}`;
        status = "error";
      }
    }
    const fields: Partial<ToolRow> = { status, durationMs: Math.round(env.now() - started), output };
    if (fileTabId !== undefined) fields.fileTabId = fileTabId;
    writer.patchRow(stepId, callId, fields);
    return output;
  }
}
