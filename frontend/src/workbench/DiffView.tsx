// The Diff mode: the agent's recorded change of the active file, or the live git diff of a
// changed file, with review comments on its lines.
import { GitBranch, Send } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { DiffComment, DiffLine, FileTab } from "../model/types";
import type { GitWorkspaceStatus } from "../native/records";
import { CodeText, LazyRows } from "./CodeText";
import { tipUnlessOpen } from "../ui";
import { displayGitPath } from "./diff";

export interface LiveGitDiff {
  filePath: string;
  lines: DiffLine[];
  additions: number;
  deletions: number;
}

/** The comment box's line: its number and whether it was opened on a removed row. */
export interface CommentLine {
  number: number;
  old: boolean;
}

export interface DiffViewProps {
  activeFile: FileTab | null;
  diffComments: readonly DiffComment[];
  workspacePath: string;
  remoteMode: boolean;
  remoteLabel: string;
  status: GitWorkspaceStatus | null;
  inspectedPath: string | null;
  liveDiff: LiveGitDiff | null;
  loading: boolean;
  onLoadStatus: () => void;
  onInspect: (path: string) => void;
  onSendComment: (fileId: string, line: CommentLine, text: string, shownPath: string) => void;
}

export function shownDiff(activeFile: FileTab | null, liveDiff: LiveGitDiff | null, workspacePath: string) {
  const live = liveDiff !== null && liveDiff.lines.length > 0 ? liveDiff : null;
  return {
    live,
    lines: live ? live.lines : (activeFile?.diffLines ?? []),
    path: live ? live.filePath : (activeFile?.path ?? workspacePath),
    fileId: live ? `git:${live.filePath}` : (activeFile?.id ?? null),
    additions: live ? live.additions : (activeFile?.additions ?? 0),
    deletions: live ? live.deletions : (activeFile?.deletions ?? 0),
  };
}

function rowNumber(line: DiffLine, index: number): number {
  return line.newNum ?? line.oldNum ?? index + 1;
}

function CommentBox({
  number,
  onSend,
  onClose,
}: {
  number: number;
  onSend: (text: string) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState("");
  const inputRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => inputRef.current?.focus(), []);
  const send = () => {
    const trimmed = text.trim();
    if (trimmed !== "") onSend(trimmed);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      send();
    } else if (e.key === "Escape") {
      // The box's own Escape: it closes the box and must not reach the window (which would stop
      // the running turn).
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };
  return (
    <div className="wb-comment-box">
      <input
        ref={inputRef}
        className="frim-input"
        value={text}
        placeholder={`Review comment for line ${number} (sent to Frim Agent)...`}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKey}
      />
      <button type="button" className="btn-secondary" onClick={onClose}>
        Cancel
      </button>
      <button type="button" className="btn-primary" onClick={send}>
        <Send size={12} /> Send to Agent
      </button>
    </div>
  );
}

export function DiffView(props: DiffViewProps) {
  const { activeFile, diffComments, remoteMode, remoteLabel, status, inspectedPath, loading } = props;
  const shown = shownDiff(activeFile, props.liveDiff, props.workspacePath);
  const [open, setOpen] = useState<(CommentLine & { index: number }) | null>(null);

  // The lines are one Tab stop: the comment button of one line (the one last reached) is in the
  // Tab order, Up and Down move between the lines. A line's button is also where the keyboard
  // goes back to once its comment box closes.
  const firstLine = shown.lines.findIndex((line) => line.type !== "hunk");
  const [cursorAt, setCursor] = useState<{ lines: readonly DiffLine[]; index: number } | null>(null);
  const cursor = cursorAt !== null && cursorAt.lines === shown.lines ? cursorAt.index : firstLine;
  const viewer = useRef<HTMLDivElement | null>(null);
  const focusWanted = useRef<number | null>(null);
  useLayoutEffect(() => {
    const index = focusWanted.current;
    if (index === null) return;
    const button = viewer.current?.querySelector<HTMLElement>(`[data-diff-index="${index}"] .wb-comment-btn`);
    if (!button) return;
    focusWanted.current = null;
    button.focus({ focusVisible: true } as FocusOptions);
    button.scrollIntoView?.({ block: "nearest" });
  });
  const focusLine = (index: number) => {
    focusWanted.current = index;
    setCursor({ lines: shown.lines, index });
  };
  const lineKeys = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const step = event.key === "ArrowDown" ? 1 : event.key === "ArrowUp" ? -1 : 0;
    if (step === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    let next = index + step;
    while (next >= 0 && next < shown.lines.length && shown.lines[next].type === "hunk") next += step;
    if (next >= 0 && next < shown.lines.length) focusLine(next);
  };

  const close = () => {
    if (open !== null) focusLine(open.index);
    setOpen(null);
  };
  const send = (text: string) => {
    if (shown.fileId === null || open === null) return;
    props.onSendComment(shown.fileId, { number: open.number, old: open.old }, text, shown.path);
    close();
  };
  // Drawn rows are memoised by `version`; their buttons reach the latest handler through this.
  const sendRef = useRef(send);
  useLayoutEffect(() => {
    sendRef.current = send;
  });

  const comments = useMemo(
    () => (shown.fileId === null ? [] : diffComments.filter((c) => c.fileId === shown.fileId)),
    [diffComments, shown.fileId],
  );
  const version = [shown.lines, comments, open, shown.fileId, cursor];
  const changed = status?.isRepo ? status.files : [];

  const renderRow = (index: number) => {
    const line = shown.lines[index];
    if (line.type === "hunk") {
      return (
        <div key={index} className="wb-diff-hunk">
          {line.text}
        </div>
      );
    }
    const number = rowNumber(line, index);
    const old = line.type === "del";
    const boxHere = open !== null && open.number === number && open.old === old;
    const numberOpen = open !== null && open.number === number;
    const sign = line.type === "add" ? "+" : line.type === "del" ? "-" : " ";
    const rowComments = comments.filter((c) => c.lineNumber === number);
    return (
      <div key={index} data-diff-row={line.type} data-diff-index={index}>
        <div className={`code-line wb-diff-row ${line.type}`}>
          <button
            type="button"
            className={`wb-comment-btn${numberOpen ? " open" : ""}`}
            title={tipUnlessOpen(numberOpen, `Comment on line ${number}`)}
            aria-label={`Comment on line ${number}`}
            tabIndex={index === cursor ? 0 : -1}
            onFocus={() => {
              if (index !== cursor) setCursor({ lines: shown.lines, index });
            }}
            onKeyDown={(event) => lineKeys(event, index)}
            onClick={() => {
              if (boxHere) close();
              else setOpen({ number, old, index });
            }}
          >
            +
          </button>
          <span className="code-line-num">{number}</span>
          <span className={`wb-diff-sign ${line.type}`}>{sign}</span>
          <span className="code-line-content">
            <CodeText line={line.text} />
          </span>
        </div>
        {rowComments.map((c) => (
          <div key={c.id} className="wb-comment-card" data-diff-comment={c.id}>
            <b>{c.author}</b> <span className="wb-comment-time">{c.timestamp}</span>
            <div>{c.text}</div>
          </div>
        ))}
        {boxHere && (
          <CommentBox
            key={`${number}:${old}`}
            number={number}
            onSend={(text) => sendRef.current(text)}
            onClose={close}
          />
        )}
      </div>
    );
  };

  return (
    <div className="wb-diff">
      {remoteMode && status === null && !loading && (
        <div className="wb-bar">
          <span>Remote SSH repo ({remoteLabel || "SSH"})</span>
          <button type="button" className="btn-secondary" onClick={props.onLoadStatus}>
            Load Remote Git Diff
          </button>
        </div>
      )}
      {changed.length > 0 && status && (
        <div className="wb-bar wb-pills">
          <GitBranch size={12} />
          <span className="wb-branch">{status.branch}:</span>
          {changed.map((f) => (
            <button
              type="button"
              key={f.path}
              className={`composer-pill${f.path === inspectedPath ? " active" : ""}`}
              onClick={() => props.onInspect(f.path)}
            >
              <span className="wb-status">{f.status || "M"}</span>
              {displayGitPath(f.path)}
            </button>
          ))}
        </div>
      )}
      <div className="wb-diff-header">
        <span className="wb-diff-path" title={shown.path}>
          {shown.path}
        </span>
        <span className="wb-badge">
          {shown.live ? (remoteMode ? "Live SSH git diff" : "Live git diff") : "Session snapshot"}
        </span>
        <span className="wb-add">+{shown.additions}</span>
        <span className="wb-del">-{shown.deletions}</span>
      </div>
      {shown.lines.length === 0 ? (
        <div className="wb-empty">No uncommitted diff lines to display for this file.</div>
      ) : (
        <div className="code-viewer" data-testid="diff-lines" ref={viewer}>
          <LazyRows count={shown.lines.length} renderRow={renderRow} resetKey={shown.lines} version={version} />
        </div>
      )}
    </div>
  );
}
