// The Diff mode's state: the workspace's git status and the live diff shown, started over
// whenever the session, workspace or host changes, replies of an earlier place dropped.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { WorkbenchMode } from "../model/types";
import type { GitWorkspaceStatus } from "../native/records";
import { SignInCancelled, type WorkbenchAccess } from "./access";
import type { LiveGitDiff } from "./DiffView";
import { fetchLiveDiff } from "./liveDiff";

/** A path under the workspace as git status names it, relative to the workspace. */
function pathInWorkspace(path: string, workspacePath: string): string {
  const root = workspacePath.replace(/[/\\]+$/, "");
  return path.startsWith(root + "/") ? path.slice(root.length + 1) : path;
}

interface DiffState {
  key: string;
  status: GitWorkspaceStatus | null;
  inspectedPath: string | null;
  liveDiff: LiveGitDiff | null;
  loading: boolean;
  /** The folder the live diff was taken in: the workspace, or where the explorer was. */
  folder: string | null;
}

const freshDiff: Omit<DiffState, "key"> = {
  status: null,
  inspectedPath: null,
  liveDiff: null,
  loading: false,
  folder: null,
};

export function useWorkbenchDiff({
  contextKey,
  access,
  mode,
  workspacePath,
  remoteMode,
  written = null,
}: {
  contextKey: string;
  access: WorkbenchAccess;
  mode: WorkbenchMode;
  workspacePath: string;
  remoteMode: boolean;
  /** The file tab last written, by the agent or a save. */
  written?: { readonly path: string } | null;
}) {
  // ---- diff state, started over whenever the session, workspace or host changes ----
  // The state carries the place it belongs to; under another key it reads as fresh, so nothing
  // of the previous machine or folder is drawn, not even for one frame.
  const [diffState, setDiffState] = useState<DiffState>(() => ({ ...freshDiff, key: contextKey }));
  const diff = diffState.key === contextKey ? diffState : { ...freshDiff, key: contextKey };
  const diffRun = useRef(0);
  const currentKey = useRef(contextKey);
  const inspected = useRef<{ key: string; path: string } | null>(null);
  useLayoutEffect(() => {
    if (currentKey.current === contextKey) return;
    // Replies still on their way belong to the previous place: drop them.
    currentKey.current = contextKey;
    diffRun.current++;
  }, [contextKey]);

  const changeDiff = useCallback((key: string, patch: (d: DiffState) => Partial<DiffState>) => {
    if (key !== currentKey.current) return;
    setDiffState((old) => {
      const base = old.key === key ? old : { ...freshDiff, key };
      return { ...base, ...patch(base) };
    });
  }, []);

  const loadDiff = useCallback(
    async (statusPath: string, folder: string) => {
      const key = contextKey;
      const run = ++diffRun.current;
      inspected.current = { key, path: statusPath };
      changeDiff(key, () => ({ loading: true, inspectedPath: statusPath, folder }));
      let live: LiveGitDiff | null | undefined;
      try {
        live = await fetchLiveDiff(access, folder, statusPath);
      } catch (error) {
        live = error instanceof SignInCancelled ? undefined : null;
      }
      if (run !== diffRun.current) return;
      changeDiff(key, () => ({ loading: false, ...(live !== undefined ? { liveDiff: live } : {}) }));
    },
    [access, contextKey, changeDiff],
  );

  const loadStatus = useCallback(
    async (folder: string, preferred?: string) => {
      const key = contextKey;
      const run = ++diffRun.current;
      changeDiff(key, () => ({ loading: true, folder }));
      let status: GitWorkspaceStatus | null;
      try {
        status = await access.gitStatus(folder);
      } catch (error) {
        if (run !== diffRun.current) return;
        if (error instanceof SignInCancelled) changeDiff(key, () => ({ loading: false }));
        else changeDiff(key, () => ({ loading: false, status: null, liveDiff: null }));
        return;
      }
      if (run !== diffRun.current) return;
      const files = status?.isRepo ? status.files : [];
      const last = inspected.current?.key === key ? inspected.current.path : null;
      const wanted = [preferred, last].find((p) => p && files.some((f) => f.path === p));
      const next = files.length > 0 ? (wanted ?? files[0].path) : null;
      changeDiff(key, () => (next ? { status } : { status, liveDiff: null, loading: false }));
      if (next) await loadDiff(next, folder);
    },
    [access, contextKey, changeDiff, loadDiff],
  );

  // A local workspace's status is loaded whenever the Diff mode is shown: on entering it and when
  // the workspace changes meanwhile. A request from the explorer has its own folder.
  // A file just written is shown once, as the mode opens for it or while it is open; after that
  // the file last inspected is shown again as before.
  const explorerRequest = useRef(false);
  const writtenShown = useRef<{ readonly path: string } | null>(null);
  useEffect(() => {
    if (mode !== "diff" || remoteMode) return;
    if (explorerRequest.current) {
      explorerRequest.current = false;
      return;
    }
    const fresh = written !== null && writtenShown.current !== written ? written : null;
    writtenShown.current = written;
    void loadStatus(workspacePath, fresh === null ? undefined : pathInWorkspace(fresh.path, workspacePath));
  }, [mode, workspacePath, remoteMode, contextKey, loadStatus, written]);

  // A file's tab shown in place of the live diff: a diff still on its way is dropped.
  const clearLive = () => {
    diffRun.current++;
    changeDiff(contextKey, () => ({ liveDiff: null, loading: false }));
  };

  // A file inspected from the explorer, in the explorer's folder: the Diff mode, shown for it
  // now, loads that folder's status and not the workspace's.
  const inspectFolder = (folder: string, path: string) => {
    explorerRequest.current = mode !== "diff";
    return loadStatus(folder, path);
  };

  return { diff, loadDiff, loadStatus, inspectFolder, clearLive };
}
