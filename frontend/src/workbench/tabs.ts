// How the pane's callbacks change the session: pure, so the rules are tested without a window.
import { fileLangOf } from "../model/format";
import type { FileTab, Session } from "../model/types";

/** A file opened from the explorer: its tab when one has the path, else a new one with every line as context. */
export function openExternalFile(session: Session, name: string, path: string, content: string, now: number): Session {
  const existing = session.files.find((f) => f.path === path);
  if (existing) return { ...session, activeFileId: existing.id };
  const lines = content.split("\n");
  const tab: FileTab = {
    id: `file-fs-${now}`,
    name,
    path,
    lang: fileLangOf(name),
    content,
    diffLines: lines.map((text, i) => ({ type: "context", oldNum: i + 1, newNum: i + 1, text })),
    additions: lines.length,
    deletions: 0,
  };
  return { ...session, files: [...session.files, tab], activeFileId: tab.id };
}

export function updateFileContent(session: Session, fileId: string, text: string): Session {
  return { ...session, files: session.files.map((f) => (f.id === fileId ? { ...f, content: text } : f)) };
}

export function addDiffComment(
  session: Session,
  fileId: string,
  lineNumber: number,
  text: string,
  now: number,
): Session {
  return {
    ...session,
    diffComments: [
      ...session.diffComments,
      { id: `dc-${now}`, fileId, lineNumber, author: "You", text, timestamp: "Just now" },
    ],
  };
}

export function addDesignComment(
  session: Session,
  elementId: string,
  elementLabel: string,
  xPercent: number,
  yPercent: number,
  text: string,
  now: number,
): Session {
  return {
    ...session,
    designComments: [
      ...session.designComments,
      { id: `des-${now}`, elementId, elementLabel, xPercent, yPercent, text, timestamp: "Just now" },
    ],
  };
}
