// The Files mode: one folder at a time, local or on the SSH host. The explorer keeps its own
// current folder; browsing never changes the session's workspace (which is also the agent's
// write-confinement root).
import { ChevronUp, File, FileDiff, Folder, FolderOpen, GitBranch, RefreshCw, Server } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { Notify } from "../model/types";
import type { FsEntry, GitWorkspaceStatus } from "../native/records";
import { openInVscode, showInFolder } from "../native/commands";
import { EditorLogoIcon } from "../ui";
import { SignInCancelled, type WorkbenchAccess } from "./access";
import { displayGitPath } from "./diff";
import { parentPath, sizeLabel } from "./paths";
import { errorMessage } from "../model/errorText";

export interface FileExplorerProps {
  initialPath: string;
  access: WorkbenchAccess;
  remoteLabel: string;
  onOpenFileContent: (name: string, path: string, content: string) => void;
  /** A changed file's live diff, taken in the folder the explorer shows. */
  onInspectGitDiff: (path: string, folder: string) => void;
  onNotify: Notify;
}

function lastSegment(path: string): string {
  const parts = displayGitPath(path).split("/");
  return parts[parts.length - 1] || path;
}

export function FileExplorer({
  initialPath,
  access,
  remoteLabel,
  onOpenFileContent,
  onInspectGitDiff,
  onNotify,
}: FileExplorerProps) {
  const remote = access.remote;
  const [current, setCurrent] = useState(initialPath);
  const [pathText, setPathText] = useState(initialPath);
  const [entries, setEntries] = useState<FsEntry[]>([]);
  const [status, setStatus] = useState<GitWorkspaceStatus | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const run = useRef(0);
  // Leaving the mode drops every answer still on its way.
  useEffect(() => () => void run.current++, []);

  const load = async (path: string) => {
    const mine = ++run.current;
    setLoading(true);
    setError(null);
    try {
      const [list, git] = await Promise.all([access.list(path), access.gitStatus(path)]);
      if (mine !== run.current) return;
      setEntries(list);
      setStatus(git);
      setCurrent(path);
      setPathText(path);
      setLoaded(true);
    } catch (failure) {
      if (mine !== run.current) return;
      if (failure instanceof SignInCancelled) {
        setError("SSH sign-in required to browse remote files.");
      } else {
        setEntries([]);
        setStatus(null);
        setError(errorMessage(failure));
      }
    }
    setLoading(false);
  };

  // A local folder is listed at once; a remote one waits for the connect button. The pane mounts
  // the explorer anew for another session, folder or host, so this runs once per place.
  const started = useRef(false);
  useEffect(() => {
    if (started.current || remote) return;
    started.current = true;
    void load(initialPath);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const open = async (entry: FsEntry) => {
    const mine = run.current;
    let text: string;
    try {
      text = await access.read(entry.path);
    } catch (failure) {
      if (failure instanceof SignInCancelled) return;
      onNotify("Failed to read file", errorMessage(failure), "error");
      return;
    }
    // The user went elsewhere meanwhile: the file is no longer what they asked for.
    if (mine !== run.current) return;
    onOpenFileContent(entry.name, entry.path, text);
    onNotify("Opened file", entry.name, "success");
  };

  const goUp = () => {
    const parent = parentPath(current, remote);
    if (parent !== null) void load(parent);
  };

  const onPathKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      // Escape resets this field only; it must not stop the running turn.
      e.preventDefault();
      e.stopPropagation();
      setPathText(current);
    }
  };

  const changed = status?.isRepo ? status.files : [];

  return (
    <div className="wb-explorer">
      <div className="wb-toolbar">
        <button
          type="button"
          className="icon-btn"
          title="Parent directory"
          aria-label="Parent directory"
          onClick={goUp}
        >
          <ChevronUp size={14} />
        </button>
        {remote && (
          <span className="composer-pill active" title={`Remote SSH filesystem (${remoteLabel || "SSH"})`}>
            <Server size={11} /> SSH
          </span>
        )}
        <form
          className="wb-path-form"
          onSubmit={(e) => {
            e.preventDefault();
            const trimmed = pathText.trim();
            if (trimmed !== "") void load(trimmed);
          }}
        >
          <input
            className="frim-input"
            aria-label="Folder path"
            value={pathText}
            placeholder={remote ? "Enter remote POSIX path..." : "Enter local workspace path..."}
            onChange={(e) => setPathText(e.target.value)}
            onKeyDown={onPathKey}
          />
        </form>
        <button
          type="button"
          className="icon-btn"
          title={remote ? "Load / refresh remote directory" : "Refresh directory"}
          aria-label={remote ? "Load / refresh remote directory" : "Refresh directory"}
          onClick={() => void load(current)}
        >
          <RefreshCw size={14} className={loading ? "spin-icon" : undefined} />
        </button>
        {!remote && (
          <>
            <button
              type="button"
              className="icon-btn"
              title="Open directory in system file manager"
              aria-label="Open directory in system file manager"
              onClick={() =>
                showInFolder(current).then(
                  () => onNotify("Opened in file manager", current, "info"),
                  (failure) => onNotify("Failed to open folder", errorMessage(failure), "error"),
                )
              }
            >
              <FolderOpen size={14} />
            </button>
            <button
              type="button"
              className="icon-btn"
              title="Open directory in VS Code"
              aria-label="Open directory in VS Code"
              onClick={() =>
                openInVscode(current).then(
                  () => onNotify("Launched VS Code", current, "success"),
                  (failure) => onNotify("Could not launch VS Code", errorMessage(failure), "error"),
                )
              }
            >
              <EditorLogoIcon size={14} />
            </button>
          </>
        )}
      </div>
      {status?.isRepo && (
        <div className="wb-git-summary">
          <div className="wb-git-line">
            <GitBranch size={12} />
            <span className="wb-branch">{status.branch}</span>
            <span className="wb-spacer" />
            <span>
              {changed.length} changed · {status.worktrees.length} worktree(s)
            </span>
          </div>
          {changed.length > 0 && (
            <div className="wb-pills">
              {changed.slice(0, 6).map((f) => (
                <button
                  key={f.path}
                  type="button"
                  className="composer-pill"
                  title={`Open live git diff for ${displayGitPath(f.path)}`}
                  onClick={() => onInspectGitDiff(f.path, current)}
                >
                  <FileDiff size={11} />
                  <span className="wb-status">{f.status || "M"}</span>
                  {lastSegment(f.path)}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      <div className="wb-listing">
        {remote && !loaded && entries.length === 0 && !loading && error === null && (
          <div className="wb-connect">
            <div>
              Browse remote directory <code className="inline-code">{current}</code> over SSH (
              {remoteLabel || "SSH host"}).
            </div>
            <button type="button" className="btn-primary" onClick={() => void load(current)}>
              <Server size={12} /> Connect &amp; Load Remote Files
            </button>
          </div>
        )}
        {error !== null && <div className="wb-error">{error}</div>}
        {entries.map((entry) => (
          <button
            key={entry.path}
            type="button"
            className="popover-item wb-entry"
            data-entry-kind={entry.isDir ? "dir" : "file"}
            onClick={() => (entry.isDir ? void load(entry.path) : void open(entry))}
          >
            {entry.isDir ? <Folder size={13} color="var(--accent-text)" /> : <File size={13} />}
            <span className="wb-entry-name">{entry.name}</span>
            {!entry.isDir && <span className="wb-entry-size">{sizeLabel(entry.size)}</span>}
          </button>
        ))}
      </div>
    </div>
  );
}
