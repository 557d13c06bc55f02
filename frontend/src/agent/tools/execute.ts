// Runs one tool call on the local workspace or on the session's SSH host and words the result
// for the model. Failures of the commands are left to reject: the loop reports them as tool
// errors, so the model sees what went wrong.
import type { FileTab } from "../../model/types";
import * as native from "../../native/commands";
import type { ShellCommandResult, SshTarget } from "../../native/records";
import { localWorkspace, remoteWorkspace, type WorkspaceClient, type WorkspaceCommands } from "../../workspace/client";
import { commandOutputCharCap, gitDiffCharCap, isChangingTool, toolGrepMaxResults } from "./definitions";
import { buildFileTab } from "./diff";
import { argText, type ToolArgs } from "./display";
import { readFileWindow, resolveToolPath } from "./text";

/** The command-client wrappers the tools use; tests hand in fakes with the same shape. */
export type ToolCommands = WorkspaceCommands;

export const nativeToolCommands: ToolCommands = native;

export interface ToolOutcome {
  output: string;
  fileTabId?: string;
}

/**
 * Receives the tab of a file a tool wrote. It may answer the id under which the tab was really
 * filed (a tab of the same path keeps its id), and the tool reports that id.
 */
export type FileModifiedHandler = (tab: FileTab) => string | void;

export interface ExecuteToolOptions {
  commands?: ToolCommands;
  /** With Spec Mode on, tools that change the workspace are refused without running. */
  specMode?: boolean;
}

export function specModeRefusal(toolName: string): string {
  return (
    `Spec Mode is active: ${toolName} was not run because it changes the workspace. ` +
    "Only inspect the workspace and present the implementation specification."
  );
}

export const missingCreateContent = "Missing content argument for create_file.";

/** The last segment of the model's path, as the tab's name. */
function fileNameOf(path: string): string {
  const segments = path.split(/[/\\]/);
  return segments[segments.length - 1] || path;
}

/**
 * The command result for the model. When it is too long, standard output gives way first: the
 * error text and the exit code are what the model most needs to see.
 */
export function formatCommandOutput(result: ShellCommandResult, cap = commandOutputCharCap): string {
  const stdout = (result.stdout ?? "").trim();
  const stderr = (result.stderr ?? "").trim();
  const exitLine = `Exit code: ${result.exitCode} (${result.durationMs}ms)`;
  const stderrPart = stderr ? `[stderr]\n${stderr}` : "";
  const whole = [stdout, stderrPart, exitLine].filter(Boolean).join("\n");
  if (whole.length <= cap) return whole;

  const tail = [stderrPart, exitLine].filter(Boolean).join("\n");
  if (tail.length + 1 < cap && stdout) return stdout.slice(0, cap - tail.length - 1) + "\n" + tail;
  if (tail.length <= cap) return tail;
  // Even the error text alone is too long: keep its head, its marker and the exit line.
  const room = Math.max(0, cap - exitLine.length - "[stderr]\n".length - 1);
  return `[stderr]\n${stderr.slice(0, room)}\n${exitLine}`;
}

export async function executeTool(
  toolName: string,
  args: ToolArgs,
  workspaceRoot: string,
  onFileModified: FileModifiedHandler,
  remote: SshTarget | null,
  options: ExecuteToolOptions = {},
): Promise<ToolOutcome> {
  const cmd = options.commands ?? nativeToolCommands;
  if (options.specMode && isChangingTool(toolName)) return { output: specModeRefusal(toolName) };
  // The turn runner signed in before the first tool ran; every call of the turn uses that target.
  const ws: WorkspaceClient = remote ? remoteWorkspace(async () => remote, cmd) : localWorkspace(cmd);
  const root = workspaceRoot;
  const resolve = (key: string, missing = "") => resolveToolPath(root, argText(args, key, missing));

  switch (toolName) {
    case "list_dir": {
      const path = resolve("path", ".");
      const rows = (await ws.list(path, root)).map((e) => (e.isDir ? "[dir] " : "      ") + e.name);
      return { output: rows.length ? rows.join("\n") : "(empty directory)" };
    }
    case "grep": {
      const pattern = argText(args, "pattern");
      const matches = await ws.grep(root, pattern, toolGrepMaxResults);
      if (matches.length === 0) return { output: `No matches found for "${pattern}".` };
      return { output: matches.map((m) => `${m.file}:${m.line}: ${m.text}`).join("\n") };
    }
    case "read_file": {
      const path = resolve("path");
      const text = await ws.read(path, root);
      const lineArg = (key: string) => (typeof args[key] === "number" ? (args[key] as number) : undefined);
      return { output: readFileWindow(text, lineArg("start_line"), lineArg("end_line")) };
    }
    case "git_status": {
      const status = await ws.gitStatus(root);
      if (!status.isRepo) return { output: "Not a git repository." };
      const lines = [`Branch: ${status.branch}`, `Worktrees: ${status.worktrees.join(", ")}`];
      for (const file of status.files) lines.push(`${file.status} ${file.path}`);
      return { output: lines.join("\n") };
    }
    case "git_diff": {
      const path = argText(args, "path").trim();
      if (!path) return { output: "Missing path argument for git_diff." };
      const diff = await ws.gitDiff(root, path);
      if (!diff.trim()) return { output: `No git diff for ${path}.` };
      return { output: diff.slice(0, gitDiffCharCap) };
    }
    case "create_file": {
      // Without content the call is a mistake of the model, not a request to empty the file.
      if (args.content === undefined || args.content === null) return { output: missingCreateContent };
      const content = argText(args, "content");
      const modelPath = argText(args, "path");
      const path = resolveToolPath(root, modelPath);
      let oldText: string;
      try {
        oldText = await ws.read(path, root);
      } catch {
        oldText = ""; // a new file
      }
      await ws.write(root, path, content);
      const tab = buildFileTab(fileNameOf(modelPath), path, oldText, content);
      const filedAs = onFileModified(tab) || tab.id;
      return { output: `Wrote ${content.split("\n").length} lines to ${path}`, fileTabId: filedAs };
    }
    case "edit_file": {
      const modelPath = argText(args, "path");
      const path = resolveToolPath(root, modelPath);
      const oldStr = argText(args, "old_str");
      const newStr = argText(args, "new_str");
      // Only a real yes replaces every match: a model's "false" is a non-empty text, not a yes.
      const replaceAll = args.replace_all === true || args.replace_all === "true";
      const oldText = await ws.read(path, root);
      const reply = await ws.edit(root, path, oldStr, newStr, replaceAll);
      const tab = buildFileTab(fileNameOf(modelPath), path, oldText, reply.newContent);
      const filedAs = onFileModified(tab) || tab.id;
      const summary = replaceAll
        ? `replaced all ${reply.replacements} occurrence(s)`
        : reply.replacements > 1
          ? `updated 1st of ${reply.replacements} matches (pass replace_all=true or include more surrounding context to target another)`
          : "1 unique match updated";
      return { output: `Applied surgical edit to ${path} (${summary}).`, fileTabId: filedAs };
    }
    case "execute_command": {
      const command = argText(args, "command");
      const result = await ws.run(root, command);
      return { output: formatCommandOutput(result) };
    }
    default:
      return { output: `Unknown tool: ${toolName}` };
  }
}
