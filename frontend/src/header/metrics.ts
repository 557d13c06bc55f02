// The info pop-over's figures. Sessions stored by older builds, or edited by hand, may lack
// their counters: a missing or malformed counter reads as 0 rather than failing the header.
import type { Session } from "../model/types";

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export interface SessionMetrics {
  workspace: string;
  branch: string;
  tokens: string;
  cost: string;
  elapsed: string;
  worktree?: string;
}

/** The fields of a session the header draws; a streamed token changes none of them. */
export type HeaderSession = Pick<
  Session,
  | "id"
  | "title"
  | "workspaceName"
  | "pinned"
  | "archived"
  | "branch"
  | "tokensUsed"
  | "costUsd"
  | "durationLabel"
  | "worktreePath"
>;

export function headerSessionOf(s: Session): HeaderSession {
  const { id, title, workspaceName, pinned, archived, branch, tokensUsed, costUsd, durationLabel, worktreePath } = s;
  return { id, title, workspaceName, pinned, archived, branch, tokensUsed, costUsd, durationLabel, worktreePath };
}

export function sessionMetrics(session: HeaderSession, locale?: string): SessionMetrics {
  const metrics: SessionMetrics = {
    workspace: String(session.workspaceName ?? ""),
    branch: String(session.branch ?? ""),
    tokens: `${count(session.tokensUsed).toLocaleString(locale)} / 200K`,
    cost: `$${count(session.costUsd).toFixed(2)}`,
    elapsed: typeof session.durationLabel === "string" && session.durationLabel !== "" ? session.durationLabel : "0s",
  };
  if (typeof session.worktreePath === "string" && session.worktreePath !== "") metrics.worktree = session.worktreePath;
  return metrics;
}
