// An in-memory workspace behind the command-client wrappers the agent uses, for tests. It
// answers like the native commands (texts, rejections with the native error texts) and logs
// every call so tests can see exactly what was sent, locally or over SSH.
import type {
  EditFileResult,
  FsEntry,
  GitWorkspaceStatus,
  GrepMatch,
  ShellCommandResult,
  SshEditResult,
  SshFsEntry,
  SshTarget,
} from "../../../native/records";
import type { ToolCommands } from "../execute";

export interface FakeCall {
  name: string;
  args: unknown[];
}

export interface FakeWorkspaceOptions {
  files?: Record<string, string>;
  git?: GitWorkspaceStatus;
  diffs?: Record<string, string>;
  shell?: (cwd: string, command: string) => Partial<ShellCommandResult>;
}

function countOccurrences(text: string, needle: string): number {
  let n = 0;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) n++;
  return n;
}

export class FakeWorkspace {
  readonly files: Map<string, string>;
  readonly calls: FakeCall[] = [];
  git: GitWorkspaceStatus;
  diffs: Record<string, string>;
  shell: (cwd: string, command: string) => Partial<ShellCommandResult>;

  constructor(options: FakeWorkspaceOptions = {}) {
    this.files = new Map(Object.entries(options.files ?? {}));
    this.git = options.git ?? { isRepo: true, branch: "main", files: [], worktrees: ["/w"] };
    this.diffs = options.diffs ?? {};
    this.shell = options.shell ?? (() => ({ stdout: "", stderr: "", exitCode: 0, durationMs: 5 }));
  }

  /** Names of the commands called, in order. */
  get names(): string[] {
    return this.calls.map((c) => c.name);
  }

  private log(name: string, args: unknown[]) {
    this.calls.push({ name, args });
  }

  private read(path: string): string {
    const text = this.files.get(path);
    if (text === undefined) throw `Failed to read ${path}: No such file or directory (os error 2)`;
    return text;
  }

  private entries(dir: string): { name: string; path: string; isDir: boolean; size: number }[] {
    const prefix = dir.replace(/\/\.(?=\/|$)/g, "").replace(/\/+$/, "") + "/";
    const seen = new Map<string, { name: string; path: string; isDir: boolean; size: number }>();
    for (const [path, text] of this.files) {
      if (!path.startsWith(prefix)) continue;
      const rest = path.slice(prefix.length);
      const name = rest.split("/")[0];
      const isDir = rest.includes("/");
      if (!seen.has(name)) seen.set(name, { name, path: prefix + name, isDir, size: isDir ? 0 : text.length });
    }
    return [...seen.values()].sort((a, b) => Number(b.isDir) - Number(a.isDir) || a.name.localeCompare(b.name));
  }

  private grep(pattern: string, max: number): GrepMatch[] {
    const out: GrepMatch[] = [];
    for (const [path, text] of this.files) {
      text.split("\n").forEach((line, i) => {
        if (out.length < max && line.toLowerCase().includes(pattern.toLowerCase())) {
          out.push({ file: path.replace(/^\/w\//, ""), line: i + 1, text: line.slice(0, 180) });
        }
      });
    }
    return out;
  }

  private edit(path: string, oldStr: string, newStr: string, replaceAll: boolean): SshEditResult {
    if (oldStr === "") throw "old_str must not be empty";
    const text = this.read(path);
    const replacements = countOccurrences(text, oldStr);
    if (replacements === 0) throw `old_str not found in ${path}`;
    const newContent = replaceAll ? text.split(oldStr).join(newStr) : text.replace(oldStr, () => newStr);
    this.files.set(path, newContent);
    return { newContent, replacements };
  }

  private run(cwd: string, command: string): ShellCommandResult {
    return {
      command,
      cwd,
      cwdFallbackWarning: null,
      stdout: "",
      stderr: "",
      exitCode: 0,
      durationMs: 5,
      ...this.shell(cwd, command),
    };
  }

  readonly commands: ToolCommands = {
    listDirectory: async (path: string): Promise<FsEntry[]> => {
      this.log("listDirectory", [path]);
      return this.entries(path).map((e) => ({ ...e, extension: e.isDir ? "" : (e.name.split(".").pop() ?? "") }));
    },
    grepWorkspace: async (cwd: string, pattern: string, maxResults = 30) => {
      this.log("grepWorkspace", [cwd, pattern, maxResults]);
      return this.grep(pattern, maxResults);
    },
    readWorkspaceFile: async (path: string, workspaceRoot?: string | null) => {
      this.log("readWorkspaceFile", [path, workspaceRoot]);
      return this.read(path);
    },
    writeWorkspaceFile: async (workspaceRoot: string, path: string, content: string) => {
      this.log("writeWorkspaceFile", [workspaceRoot, path, content]);
      this.files.set(path, content);
    },
    editWorkspaceFile: async (
      workspaceRoot: string,
      path: string,
      oldStr: string,
      newStr: string,
      replaceAll = false,
    ): Promise<EditFileResult> => {
      this.log("editWorkspaceFile", [workspaceRoot, path, oldStr, newStr, replaceAll]);
      return { path, ...this.edit(path, oldStr, newStr, replaceAll) };
    },
    gitWorkspaceStatus: async (cwd: string) => {
      this.log("gitWorkspaceStatus", [cwd]);
      return this.git;
    },
    gitFileDiff: async (cwd: string, relPath: string) => {
      this.log("gitFileDiff", [cwd, relPath]);
      return this.diffs[relPath] ?? "";
    },
    runShellCommand: async (cwd: string, command: string) => {
      this.log("runShellCommand", [cwd, command]);
      return this.run(cwd, command);
    },
    sshListDirectory: async (
      target: SshTarget,
      root: string | null | undefined,
      path: string,
    ): Promise<SshFsEntry[]> => {
      this.log("sshListDirectory", [target, root, path]);
      return this.entries(path).map((e) => ({
        name: e.name,
        path: e.path,
        kind: e.isDir ? "directory" : "file",
        sizeBytes: e.size,
        modifiedAt: "",
      }));
    },
    sshGrepWorkspace: async (
      target: SshTarget,
      root: string | null | undefined,
      cwd: string,
      pattern: string,
      maxResults?: number | null,
    ) => {
      this.log("sshGrepWorkspace", [target, root, cwd, pattern, maxResults]);
      return this.grep(pattern, maxResults ?? 100);
    },
    sshReadWorkspaceFile: async (target: SshTarget, root: string | null | undefined, path: string) => {
      this.log("sshReadWorkspaceFile", [target, root, path]);
      return this.read(path);
    },
    sshWriteWorkspaceFile: async (
      target: SshTarget,
      root: string | null | undefined,
      path: string,
      content: string,
    ) => {
      this.log("sshWriteWorkspaceFile", [target, root, path, content]);
      this.files.set(path, content);
      return null;
    },
    sshEditWorkspaceFile: async (
      target: SshTarget,
      root: string | null | undefined,
      path: string,
      oldStr: string,
      newStr: string,
      replaceAll = false,
    ) => {
      this.log("sshEditWorkspaceFile", [target, root, path, oldStr, newStr, replaceAll]);
      return this.edit(path, oldStr, newStr, replaceAll);
    },
    sshExecCommand: async (target: SshTarget, command: string, timeoutMs?: number | null) => {
      this.log("sshExecCommand", [target, command, timeoutMs]);
      return this.run(target.host, command);
    },
    sshGitStatus: async (target: SshTarget, path: string) => {
      this.log("sshGitStatus", [target, path]);
      return this.git;
    },
    sshGitFileDiff: async (target: SshTarget, path: string, relPath: string) => {
      this.log("sshGitFileDiff", [target, path, relPath]);
      return this.diffs[relPath] ?? "";
    },
  };
}
