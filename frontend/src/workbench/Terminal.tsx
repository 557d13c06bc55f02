// The Term mode: a command runner, one command at a time in the workspace folder, each in a
// fresh shell (locally a login shell, remotely a new SSH connection). Not a terminal emulator.
import { AlertTriangle, Play, Server, SquareTerminal, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { ShellCommandResult } from "../native/records";
import { SignInCancelled, type WorkbenchAccess } from "./access";
import { browseHistory, pushHistory, terminalQuickCommands } from "./paths";

export interface TerminalProps {
  workspacePath: string;
  shellName?: string;
  access: WorkbenchAccess;
  remoteLabel: string;
  /** Its input takes the keyboard as it appears. */
  focusOnOpen?: boolean;
}

export function Terminal({ workspacePath, shellName = "Shell", access, remoteLabel, focusOnOpen }: TerminalProps) {
  const remote = access.remote;
  const [input, setInput] = useState("");
  // The command running, and the one typed meanwhile that runs when it ends: the field stays
  // open while a command runs, so nothing typed is lost (and the keyboard stays there).
  const [running, setRunning] = useState<string | null>(null);
  const runningRef = useRef(false);
  const [queued, setQueued] = useState<string | null>(null);
  const queuedRef = useRef<string | null>(null);
  const queue = (command: string | null) => {
    queuedRef.current = command;
    setQueued(command);
  };
  const [history, setHistory] = useState<string[]>([]);
  const [position, setPosition] = useState(-1);
  const [records, setRecords] = useState<ShellCommandResult[]>([]);
  const output = useRef<HTMLDivElement | null>(null);
  const field = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (focusOnOpen) field.current?.focus();
  }, [focusOnOpen]);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  /** Runs `text`; while a command runs, a typed one (`typed`) waits for it, a quick one is not taken. */
  const runCommand = async (text: string, typed = false): Promise<void> => {
    const command = text.trim();
    if (command === "" || (runningRef.current && !typed)) return;
    setInput("");
    setPosition(-1);
    if (runningRef.current) {
      queue(command);
      return;
    }
    setHistory((h) => pushHistory(h, command));
    runningRef.current = true;
    setRunning(command);
    let record: ShellCommandResult;
    try {
      record = await access.run(workspacePath, command);
    } catch (failure) {
      const message =
        failure instanceof SignInCancelled
          ? "Error: SSH sign-in cancelled."
          : failure instanceof Error
            ? `Error: ${failure.message}`
            : String(failure);
      record = {
        command,
        cwd: workspacePath,
        cwdFallbackWarning: null,
        stdout: "",
        stderr: message,
        exitCode: 1,
        durationMs: 0,
      };
    }
    runningRef.current = false;
    if (!alive.current) return;
    setRecords((r) => [...r, record]);
    setRunning(null);
    setTimeout(() => {
      const el = output.current;
      if (el) el.scrollTop = el.scrollHeight;
    }, 30);
    const next = queuedRef.current;
    queue(null);
    if (next !== null) await runCommand(next);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      // Escape empties this field only; it must not stop the running turn.
      e.preventDefault();
      e.stopPropagation();
      setInput("");
      setPosition(-1);
      return;
    }
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    const next = browseHistory(history, position, e.key);
    if (!next) return;
    e.preventDefault();
    setPosition(next.position);
    setInput(next.text);
  };

  const location = remote ? `${remoteLabel || "SSH"}:${workspacePath}` : workspacePath;

  return (
    <div className="wb-terminal">
      <div className="wb-toolbar">
        {remote ? <Server size={13} /> : <SquareTerminal size={13} />}
        <span className="wb-term-location" title={workspacePath}>
          {location}
        </span>
        {terminalQuickCommands.map((q) => (
          <button key={q} type="button" className="composer-pill" onClick={() => void runCommand(q)}>
            {q}
          </button>
        ))}
        <button
          type="button"
          className="icon-btn"
          title="Clear terminal output"
          aria-label="Clear terminal output"
          onClick={() => setRecords([])}
        >
          <Trash2 size={13} />
        </button>
      </div>
      <div className="wb-term-output" ref={output}>
        {records.length === 0 ? (
          <div className="wb-term-greeting">
            <div>
              {remote
                ? `Remote SSH terminal ready on ${remoteLabel || "SSH host"} in ${workspacePath}.`
                : `Integrated ${shellName} terminal ready in ${workspacePath}.`}
            </div>
            <div>
              Run a command below or click a quick command above (e.g. <code className="inline-code">git status</code>).
            </div>
          </div>
        ) : (
          records.map((r, i) => (
            <div key={i} className="wb-term-record" data-exit-code={r.exitCode}>
              {r.cwdFallbackWarning && (
                <div className="wb-term-warning">
                  <AlertTriangle size={12} /> {r.cwdFallbackWarning}
                </div>
              )}
              <div className="wb-term-command">
                <span className="wb-prompt">{remote ? "ssh$" : "$"}</span>{" "}
                <span className="wb-term-cmd">{r.command}</span>
                <span className="wb-spacer" />
                <span className={r.exitCode === 0 ? "wb-ok" : "wb-fail"}>
                  exit {r.exitCode} · {r.durationMs}ms
                </span>
              </div>
              {r.stdout !== "" && <pre className="wb-term-stdout">{r.stdout}</pre>}
              {r.stderr !== "" && <pre className="wb-term-stderr">{r.stderr}</pre>}
            </div>
          ))
        )}
        {running !== null && (
          <div className="wb-term-running" role="status">
            <div className="wb-term-command">
              <span className="wb-prompt">{remote ? "ssh$" : "$"}</span> <span className="wb-term-cmd">{running}</span>
              <span className="wb-spacer" />
              <span className="wb-term-state">running...</span>
            </div>
            {queued !== null && (
              <div className="wb-term-next">
                next: <span className="wb-term-cmd">{queued}</span>
              </div>
            )}
          </div>
        )}
      </div>
      <form
        className="wb-term-input"
        onSubmit={(e) => {
          e.preventDefault();
          void runCommand(input, true);
        }}
      >
        <span className="wb-prompt">&gt;</span>
        <input
          ref={field}
          className="frim-input"
          aria-label="Terminal command"
          value={input}
          placeholder={
            remote ? `Run SSH command on ${remoteLabel || "host"}...` : `Run ${shellName} command in workspace...`
          }
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKey}
        />
        <button type="submit" className="btn-primary" disabled={input.trim() === ""}>
          <Play size={12} /> Run
        </button>
      </form>
    </div>
  );
}
