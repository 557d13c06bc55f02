// One message of the conversation: the user's line, or the agent's answer with its steps and
// tool rows, its copy and retry buttons. Memoised: a streamed token draws only the message it
// lands in.
import {
  Camera,
  Check,
  ChevronDown,
  ChevronRight,
  Copy,
  FileCode,
  FilePlus,
  LoaderCircle,
  Pencil,
  RotateCcw,
  Search,
  Terminal,
} from "lucide-react";
import { memo } from "react";
import { MarkdownView } from "../markdown/MarkdownView";
import type { Message, Step, ToolRow } from "../model/types";

const toolIconSize = 12.5;
const durationStyle = {
  flexShrink: 0,
  fontFamily: "var(--font-mono)",
  fontSize: 11,
  color: "var(--text-tertiary)",
} as const;

function ToolIcon({ row }: { row: ToolRow }) {
  const props = { size: toolIconSize, "aria-hidden": true } as const;
  if (row.status === "running") return <LoaderCircle {...props} className="spin-icon" />;
  switch (row.type) {
    case "grep":
      return <Search {...props} />;
    case "execute":
      return <Terminal {...props} />;
    case "create":
      return <FilePlus {...props} />;
    case "edit":
      return <Pencil {...props} />;
    case "screenshot":
      return <Camera {...props} />;
    default:
      return <FileCode {...props} />;
  }
}

export interface Handlers {
  toggleStep: (messageId: string, stepId: string) => void;
  pressTool: (row: ToolRow) => void;
  copy: (message: Message) => void;
  retry: (prompt: string) => void;
}

function ToolRowView({ row, open, handlers }: { row: ToolRow; open: boolean; handlers: Handlers }) {
  return (
    <>
      <button
        type="button"
        className="tool-call-row"
        title="Click to inspect tool output or jump to file"
        onClick={() => handlers.pressTool(row)}
      >
        <ToolIcon row={row} />
        <span className="tool-call-label">{row.label}</span>
        <span className="tool-call-target">{row.target}</span>
        <span className="tool-call-duration" style={durationStyle}>
          {row.status === "running" ? "..." : `${row.durationMs}ms`}
        </span>
      </button>
      {open && row.output ? <pre className="tool-call-output">{row.output}</pre> : null}
    </>
  );
}

function StepView({
  messageId,
  step,
  openOutputs,
  handlers,
}: {
  messageId: string;
  step: Step;
  openOutputs: ReadonlySet<string>;
  handlers: Handlers;
}) {
  return (
    <div className="step-item">
      <button
        type="button"
        className="step-header-btn"
        aria-expanded={step.expanded}
        onClick={() => handlers.toggleStep(messageId, step.id)}
      >
        <span className={step.status === "running" ? "orange-dot pulsing" : "orange-dot"} />
        <span className="step-title">{step.title}</span>
        {step.expanded ? (
          <ChevronDown size={13} className="step-chevron" aria-hidden />
        ) : (
          <ChevronRight size={13} className="step-chevron" aria-hidden />
        )}
      </button>
      {step.expanded && (
        <div className="step-body">
          {(step.notes ?? []).map((note, i) => (
            <div key={i} className="step-note">
              {note}
            </div>
          ))}
          {step.tools.map((row) => (
            <ToolRowView key={row.id} row={row} open={openOutputs.has(row.id)} handlers={handlers} />
          ))}
        </div>
      )}
    </div>
  );
}

interface MessageViewProps {
  message: Message;
  /** The prompt Retry re-sends, when this message shows Retry. */
  retryPrompt: string | undefined;
  copied: boolean;
  openOutputs: ReadonlySet<string>;
  handlers: Handlers;
}

export const MessageView = memo(function MessageView({
  message,
  retryPrompt,
  copied,
  openOutputs,
  handlers,
}: MessageViewProps) {
  if (message.role === "user") {
    return (
      <div className="user-bubble-wrap" data-message-id={message.id}>
        <div className="user-bubble">{message.content}</div>
      </div>
    );
  }
  const steps = message.steps ?? [];
  const points = message.summaryPoints ?? [];
  return (
    <div className="assistant-block" data-message-id={message.id}>
      {steps.length > 0 && (
        <div className="step-list">
          {steps.map((step) => (
            <StepView key={step.id} messageId={message.id} step={step} openOutputs={openOutputs} handlers={handlers} />
          ))}
        </div>
      )}
      {message.content !== "" && (
        <div className="assistant-lead">
          <MarkdownView text={message.content} reveal={message.isStreaming === true} />
        </div>
      )}
      {message.summaryTitle && (
        <>
          <div className="assistant-lead">{message.summaryTitle}</div>
          {points.length > 0 && (
            <ol className="summary-list">
              {points.map((point, i) => (
                <li key={i}>
                  <span className="summary-lead">{point.lead}</span>{" "}
                  {point.code && (
                    <>
                      in <code className="inline-code">{point.code}</code>{" "}
                    </>
                  )}
                  {point.body}
                </li>
              ))}
            </ol>
          )}
        </>
      )}
      {!message.isStreaming && message.content !== "" && (
        <div style={{ display: "flex", gap: 4 }}>
          <button type="button" className="md-pre-copy" title="Copy response" onClick={() => handlers.copy(message)}>
            {copied ? <Check size={11} aria-hidden /> : <Copy size={11} aria-hidden />}
            {copied ? "Copied" : "Copy"}
          </button>
          {retryPrompt !== undefined && (
            <button
              type="button"
              className="md-pre-copy"
              title="Re-run last prompt"
              onClick={() => handlers.retry(retryPrompt)}
            >
              <RotateCcw size={11} aria-hidden />
              Retry
            </button>
          )}
        </div>
      )}
      {message.isStreaming && (
        <div className="streaming-shimmer">
          <span className="orange-dot pulsing" />
          Frim Agent is working... Press Esc to stop
        </div>
      )}
    </div>
  );
});
