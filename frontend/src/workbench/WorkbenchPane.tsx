// The pane beside the conversation: six modes over the open session's files and workspace.
import { Check, Copy, FileText, Pen, RefreshCw, Save } from "lucide-react";
import { Suspense, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { writeClipboard } from "../native/clipboard";
import { MarkdownView } from "../markdown";
import type { FileTab, Notify, WorkbenchMode } from "../model/types";
import type { WorkspaceClient } from "../workspace";
import { workbenchAccess } from "./access";
import { CodeText, LazyRows } from "./CodeText";
import { BrowserPreview, DiffView, FileExplorer, Terminal, workbenchModeViews } from "./modes";
import { editableText, withOriginalLineBreaks } from "./paths";
import "./workbench.css";
import { errorNotice } from "../model/errorText";
import { useWorkbenchDiff } from "./useWorkbenchDiff";
import { useShownWhenLoaded } from "../ui";
import { activeFileOf, diffCommentPrompt, documentOf, workbenchModes, type WorkbenchSession } from "./paneRules";

export type { WorkbenchSession } from "./paneRules";

export interface WorkbenchPaneProps {
  session: WorkbenchSession;
  workspacePath: string;
  /** Changes with the session, its workspace or its host: the pane's remote state starts over. */
  contextKey: string;
  shellName: string;
  remoteMode: boolean;
  remoteLabel: string;
  /** The session's workspace, local or over SSH (the sign-in is asked for when needed). */
  client: WorkspaceClient;
  mode: WorkbenchMode;
  onModeChange: (mode: WorkbenchMode) => void;
  onSelectFile: (fileId: string) => void;
  onOpenExternalFile: (name: string, path: string, content: string) => void;
  onUpdateFileContent: (fileId: string, text: string) => void;
  /** A review comment; `prompt` is the turn's prompt, naming the file and the line. */
  onAddDiffComment: (fileId: string, lineNumber: number, text: string, prompt: string) => void;
  onAddDesignComment: (
    elementId: string,
    elementLabel: string,
    xPercent: number,
    yPercent: number,
    text: string,
  ) => void;
  onNotify: Notify;
}

export function WorkbenchPane(props: WorkbenchPaneProps) {
  const { session, workspacePath, remoteMode, remoteLabel, onNotify, contextKey } = props;
  // A mode shown the first time replaces the one before once its code has arrived.
  const mode = useShownWhenLoaded(props.mode, workbenchModeViews);
  // The Term mode opened from another mode is asked for to type in: its input takes the keyboard.
  // Drawn with the pane (a session opened, the window started), it leaves the composer its focus.
  const [modeSeen, setModeSeen] = useState({ mode, contextKey, termOpened: false });
  if (modeSeen.mode !== mode || modeSeen.contextKey !== contextKey)
    setModeSeen({ mode, contextKey, termOpened: modeSeen.contextKey === contextKey && mode === "terminal" });
  const activeFile = activeFileOf(session);
  const access = useMemo(() => workbenchAccess(props.client), [props.client]);

  // The tab just written (an agent's edit, a save): a tab that was not among the session's tabs
  // before they changed. The Diff mode shows that file's live diff, not the first changed file.
  const [seenFiles, setSeenFiles] = useState(session.files);
  const [written, setWritten] = useState<FileTab | null>(null);
  if (seenFiles !== session.files) {
    setSeenFiles(session.files);
    if (activeFile && Array.isArray(seenFiles) && !seenFiles.includes(activeFile)) setWritten(activeFile);
  }

  const { diff, loadDiff, loadStatus, inspectFolder, clearLive } = useWorkbenchDiff({
    contextKey,
    access,
    mode,
    workspacePath,
    remoteMode,
    written,
  });

  // ---- code mode: edit buffers per file, one save at a time ----
  const [buffers, setBuffers] = useState<ReadonlyMap<string, string>>(new Map());
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const bufferKey = activeFile ? `${session.id}\n${activeFile.id}` : null;
  const buffer = bufferKey !== null ? buffers.get(bufferKey) : undefined;
  const editing = buffer !== undefined;
  const setBuffer = (key: string, value: string | undefined) =>
    setBuffers((old) => {
      const next = new Map(old);
      if (value === undefined) next.delete(key);
      else next.set(key, value);
      return next;
    });

  // The editor goes once its file is saved: the keyboard then goes to the edit button, which
  // opened it (and is where a next edit starts), never to the page's body.
  const editButton = useRef<HTMLButtonElement | null>(null);
  const focusEditButton = useRef(false);
  // The editor opened by its button is there to type in.
  const editorField = useRef<HTMLTextAreaElement | null>(null);
  const focusEditor = useRef(false);
  useEffect(() => {
    if (!focusEditor.current || !editing) return;
    focusEditor.current = false;
    editorField.current?.focus();
  });
  useEffect(() => {
    if (!focusEditButton.current || saving || editing) return;
    focusEditButton.current = false;
    const now = document.activeElement;
    if (!now || now === document.body) editButton.current?.focus();
  });

  const save = async () => {
    if (savingRef.current || !activeFile || bufferKey === null || buffer === undefined) return;
    focusEditButton.current = true;
    const file = activeFile;
    const key = bufferKey;
    const content = withOriginalLineBreaks(file.content, buffer);
    savingRef.current = true;
    setSaving(true);
    props.onUpdateFileContent(file.id, content);
    try {
      await access.write(workspacePath, file.path, content);
      onNotify(remoteMode ? "Saved remote file via SSH" : "Saved file to disk", file.path, "success");
    } catch (error) {
      onNotify("Saved in session buffer only", errorNotice(error), "warning");
    }
    setBuffers((old) => {
      const next = new Map(old);
      next.delete(key);
      return next;
    });
    savingRef.current = false;
    setSaving(false);
  };

  const onEditorKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
      e.preventDefault();
      void save();
    }
  };

  // ---- copy ----
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);

  const liveShown = diff.liveDiff !== null && diff.liveDiff.lines.length > 0;
  const showTabs = (mode === "code" || mode === "diff") && session.files.length > 0;

  const inspectFromExplorer = (path: string, folder: string) => {
    props.onModeChange("diff");
    void inspectFolder(folder, path);
  };

  const contentLines = useMemo(() => (activeFile ? activeFile.content.split("\n") : []), [activeFile]);

  let body;
  if (mode === "code") {
    if (!activeFile) {
      body = (
        <div className="wb-empty">
          <div>No file opened yet.</div>
          <div>
            Open any file from the <b>Files</b> tab or let Frim Agent create/edit files to preview them here.
          </div>
        </div>
      );
    } else if (editing) {
      body = (
        <textarea
          className="wb-editor"
          aria-label="File editor"
          spellCheck={false}
          readOnly={saving}
          value={buffer}
          ref={editorField}
          onChange={(e) => bufferKey !== null && setBuffer(bufferKey, e.target.value)}
          onKeyDown={onEditorKey}
        />
      );
    } else {
      body = (
        <div className="code-viewer" data-testid="code-lines">
          <LazyRows
            count={contentLines.length}
            resetKey={activeFile.id}
            version={[contentLines]}
            renderRow={(i) => (
              <div key={i} className="code-line">
                <span className="code-line-num">{i + 1}</span>
                <span className="code-line-content">
                  <CodeText line={contentLines[i]} />
                </span>
              </div>
            )}
          />
        </div>
      );
    }
  } else if (mode === "diff") {
    body = (
      <DiffView
        activeFile={activeFile}
        diffComments={session.diffComments}
        workspacePath={workspacePath}
        remoteMode={remoteMode}
        remoteLabel={remoteLabel}
        status={diff.status}
        inspectedPath={diff.inspectedPath}
        liveDiff={diff.liveDiff}
        loading={diff.loading}
        onLoadStatus={() => void loadStatus(workspacePath)}
        onInspect={(path) => void loadDiff(path, diff.folder ?? workspacePath)}
        onSendComment={(fileId, line, text, path) =>
          props.onAddDiffComment(fileId, line.number, text, diffCommentPrompt(path, line, text))
        }
      />
    );
  } else if (mode === "browser") {
    body = (
      <BrowserPreview
        designComments={session.designComments}
        onAddDesignComment={props.onAddDesignComment}
        onNotify={onNotify}
      />
    );
  } else if (mode === "files") {
    body = (
      <FileExplorer
        key={contextKey}
        initialPath={workspacePath}
        access={access}
        remoteLabel={remoteLabel}
        onOpenFileContent={(name, path, content) => {
          props.onOpenExternalFile(name, path, content);
          props.onModeChange("code");
        }}
        onInspectGitDiff={inspectFromExplorer}
        onNotify={onNotify}
      />
    );
  } else if (mode === "terminal") {
    body = (
      <Terminal
        key={contextKey}
        workspacePath={workspacePath}
        shellName={props.shellName}
        access={access}
        remoteLabel={remoteLabel}
        focusOnOpen={modeSeen.termOpened}
      />
    );
  } else {
    const doc = documentOf(session, activeFile);
    body = (
      <div className="wb-doc-scroll">
        <div className="wb-doc-card">
          <div className="wb-doc-title">
            <FileText size={14} />
            <span>{doc.title}</span>
            {doc.text !== null && (
              <button
                type="button"
                className="btn-secondary"
                onClick={() => {
                  writeClipboard(doc.text ?? "");
                  onNotify("Copied Markdown document", doc.title, "success");
                }}
              >
                Copy MD
              </button>
            )}
          </div>
          {doc.text !== null ? (
            <div className="assistant-lead">
              <MarkdownView text={doc.text} />
            </div>
          ) : (
            <div className="wb-empty-text">
              Open any <code className="inline-code">.md</code> file from the <b>Files</b> tab or run a <b>Spec Mode</b>{" "}
              prompt to preview formatted documentation here.
            </div>
          )}
        </div>
      </div>
    );
  }

  return (
    <div className="wb-pane" data-mode={mode}>
      <div className="preview-tabs-bar">
        <div className="preview-mode-pills" role="tablist" aria-label="Output preview mode">
          {workbenchModes.map(([m, label]) => (
            <button
              key={m}
              type="button"
              role="tab"
              aria-selected={m === mode}
              className={`preview-mode-btn${m === mode ? " active" : ""}`}
              onClick={() => props.onModeChange(m)}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="wb-spacer" />
        {mode === "diff" && (
          <button
            type="button"
            className="icon-btn"
            title={remoteMode ? "Load / refresh remote SSH Git diff" : "Refresh live Git diff"}
            aria-label="Refresh Git diff"
            onClick={() => void loadStatus(workspacePath)}
          >
            <RefreshCw size={14} className={diff.loading ? "spin-icon" : undefined} />
          </button>
        )}
        {mode === "code" && activeFile && (
          <button
            ref={editButton}
            type="button"
            className={`icon-btn${editing ? " active" : ""}`}
            title={editing ? "Save edits (Ctrl+S)" : "Edit file inline"}
            aria-label={editing ? "Save file" : "Edit file"}
            disabled={saving}
            onClick={() => {
              if (editing) void save();
              else if (bufferKey !== null) {
                focusEditor.current = true;
                setBuffer(bufferKey, editableText(activeFile.content));
              }
            }}
          >
            {editing ? <Save size={14} color="var(--accent-text)" /> : <Pen size={14} />}
          </button>
        )}
        {(mode === "code" || mode === "diff") && activeFile && (
          <button
            type="button"
            className="icon-btn"
            title="Copy file contents"
            aria-label="Copy code"
            onClick={() => {
              writeClipboard(activeFile.content);
              setCopied(true);
              onNotify("Copied file contents", activeFile.path);
            }}
          >
            {copied ? <Check size={14} /> : <Copy size={14} />}
          </button>
        )}
      </div>
      {showTabs && (
        <div className="preview-tabs-bar wb-file-tabs">
          <div className="file-tabs-list">
            {session.files.map((f) => (
              <button
                key={f.id}
                type="button"
                title={f.path}
                className={`file-tab-btn${f.id === activeFile?.id && !(mode === "diff" && liveShown) ? " active" : ""}`}
                onClick={() => {
                  clearLive();
                  props.onSelectFile(f.id);
                }}
              >
                <span className="ts-badge">{f.lang.toUpperCase()}</span>
                {f.name}
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="wb-body">
        {/* Only a pane first drawn in a mode whose code has not arrived waits here, empty. */}
        <Suspense fallback={null}>{body}</Suspense>
      </div>
    </div>
  );
}
