// The workbench pane's plain rules: its modes, the part of a session it reads, the file it
// shows, the Doc mode's document and the prompt of a diff comment.
import type { DesignComment, DiffComment, FileTab, Message, WorkbenchMode } from "../model/types";
import type { CommentLine } from "./DiffView";

/** The part of a session the pane reads. */
export interface WorkbenchSession {
  id: string;
  title: string;
  files: FileTab[];
  activeFileId?: string;
  diffComments: DiffComment[];
  designComments: DesignComment[];
  messages: Message[];
}

export const workbenchModes: ReadonlyArray<readonly [WorkbenchMode, string]> = [
  ["code", "Code"],
  ["diff", "Diff"],
  ["browser", "Browser"],
  ["files", "Files"],
  ["terminal", "Term"],
  ["document", "Doc"],
];

/** The prompt of a diff comment: removed and added rows share numbers, so "old line" tells them apart. */
export function diffCommentPrompt(path: string, line: CommentLine, text: string): string {
  return `Inline diff comment on ${path} ${line.old ? "old line" : "line"} ${line.number}: ${text}`;
}

export function activeFileOf(session: WorkbenchSession): FileTab | null {
  return session.files.find((f) => f.id === session.activeFileId) ?? session.files[0] ?? null;
}

/** The Doc mode's document: a Markdown tab, else the newest non-blank answer. */
export function documentOf(session: WorkbenchSession, active: FileTab | null): { title: string; text: string | null } {
  const md = active?.lang === "md" ? active : session.files.find((f) => f.lang === "md");
  if (md) return { title: md.path, text: md.content };
  for (let i = session.messages.length - 1; i >= 0; i--) {
    const m = session.messages[i];
    if (m.role === "assistant" && m.content.trim() !== "")
      return { title: `${session.title} · Latest Agent Output`, text: m.content };
  }
  return { title: "No Markdown document or spec generated yet", text: null };
}
