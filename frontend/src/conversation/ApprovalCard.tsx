import type { ApprovalRequest } from "../model/types";

/** The approval gate's question: the tool, what it would do, and its arguments. */
export function ApprovalCard({ request }: { request: ApprovalRequest }) {
  return (
    <div className="approval-card" role="group" aria-label="Tool approval">
      <div className="approval-card-head">
        <span className="approval-card-title">Autonomy Approval Required · {request.toolName}</span>
        <span className="approval-card-summary" title={request.summary}>
          {request.summary}
        </span>
      </div>
      <pre className="approval-card-args">{request.argsPreview}</pre>
      <div className="approval-card-actions">
        <button type="button" className="btn-secondary" onClick={() => request.resolve(false)}>
          Deny
        </button>
        <button type="button" className="btn-primary" onClick={() => request.resolve(true)}>
          Approve &amp; Run Tool
        </button>
      </div>
    </div>
  );
}
