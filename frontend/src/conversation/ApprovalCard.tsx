import { useEffect, useRef, type CSSProperties, type KeyboardEvent } from "react";
import type { ApprovalRequest } from "../model/types";
import { focusHome } from "../ui/focus";

const card: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  gap: 10,
  padding: 12,
  border: "1px solid var(--accent-fill)",
  borderRadius: "var(--radius-surface)",
  background: "var(--bg-surface)",
};
const head: CSSProperties = {
  display: "flex",
  alignItems: "baseline",
  justifyContent: "space-between",
  gap: 12,
  fontSize: 12,
};
// the title keeps its line; the summary takes what room is left and cuts itself short
const summary: CSSProperties = {
  flex: "1 1 0",
  textAlign: "right",
  minWidth: 0,
  overflow: "hidden",
  textOverflow: "ellipsis",
  whiteSpace: "nowrap",
  fontFamily: "var(--font-mono)",
  fontSize: 11.5,
  color: "var(--text-secondary)",
};
// the tool-output box, lower and in the body colour; long lines (a command, a file's content)
// wrap inside the card instead of pushing past its edge
const args: CSSProperties = {
  maxHeight: 130,
  overflowY: "auto",
  minWidth: 0,
  whiteSpace: "pre-wrap",
  overflowWrap: "anywhere",
  color: "var(--text-body)",
};

/**
 * The approval gate's question: the tool, what it would do, and its arguments. Its buttons are
 * the next Tab stops after the composer (Shift+Tab from the first goes back there), and either
 * answer hands the keyboard back to the composer, as the card that held it goes away.
 */
export function ApprovalCard({ request }: { request: ApprovalRequest }) {
  const answer = (approved: boolean) => {
    request.resolve(approved);
    focusHome();
  };
  const backToComposer = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "Tab" && event.shiftKey && focusHome()) event.preventDefault();
  };
  // The turn waits for this answer: a user scrolled up to read earlier output would not know
  // it. The card comes into view as it appears (scrolled to, never focused).
  const shown = useRef<HTMLDivElement>(null);
  useEffect(() => {
    shown.current?.scrollIntoView?.({ block: "nearest" });
  }, [request]);
  return (
    <div
      ref={shown}
      className="approval-card"
      style={card}
      role="group"
      aria-label="Tool approval"
      data-focus-after-home=""
    >
      <div style={head}>
        <span
          className="approval-card-title"
          style={{ flex: "0 1 auto", fontWeight: 600, color: "var(--accent-text)" }}
        >
          Autonomy Approval Required · {request.toolName}
        </span>
        <span style={summary} title={request.summary}>
          {request.summary}
        </span>
      </div>
      <pre className="tool-call-output approval-card-args" style={args}>
        {request.argsPreview}
      </pre>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <button type="button" className="btn-secondary" onClick={() => answer(false)} onKeyDown={backToComposer}>
          Deny
        </button>
        <button type="button" className="btn-primary" onClick={() => answer(true)}>
          Approve &amp; Run Tool
        </button>
      </div>
    </div>
  );
}
