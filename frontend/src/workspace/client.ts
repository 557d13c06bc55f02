// One way to reach a workspace, wherever it is: the local implementation speaks the workspace
// commands, the remote one the SSH commands, asking for the SSH target on every operation (the
// user may be asked to sign in, or may cancel). Callers never branch on local versus remote;
// the arguments each operation sends are the ones the two command families take.
import type * as native from "../native/commands";
import type {
  EditFileResult,
  FsEntry,
  GitWorkspaceStatus,
  GrepMatch,
  ShellCommandResult,
  SshFsEntry,
  SshTarget,
} from "../native/records";

/** The time limit of a command run on an SSH host (the local runner has its own default). */
export const remoteCommandTimeoutMs = 120_000;

/** POSIX single-quoting: safe for any text inside a remote shell command. */
export function shellQuote(text: string): string {
  return "'" + text.replace(/'/g, "'\\''") + "'";
}

/**
 * The text a remote command is sent as: change into the folder, or stop there. The command
 * follows on its own line, so every part of a list ("ls; rm -rf dist") runs only after the
 * change succeeded, never in the remote home.
 */
export function remoteCommandIn(folder: string, command: string): string {
  return `cd ${shellQuote(folder)} || exit 1\n${command}`;
}

/** The command-client wrappers the two implementations use; tests hand in fakes. */
export type WorkspaceCommands = Pick<
  typeof native,
  | "listDirectory"
  | "grepWorkspace"
  | "readWorkspaceFile"
  | "writeWorkspaceFile"
  | "editWorkspaceFile"
  | "gitWorkspaceStatus"
  | "gitFileDiff"
  | "runShellCommand"
  | "sshListDirectory"
  | "sshGrepWorkspace"
  | "sshReadWorkspaceFile"
  | "sshWriteWorkspaceFile"
  | "sshEditWorkspaceFile"
  | "sshExecCommand"
  | "sshGitStatus"
  | "sshGitFileDiff"
>;

/** The SSH target for one operation, or null when the user cancelled the sign-in. */
export type SshTargetResolver = () => Promise<SshTarget | null>;

/** Thrown by a remote operation whose sign-in was cancelled; each caller words it its own way. */
export class SshSignInCancelled extends Error {
  constructor() {
    super("SSH sign-in cancelled");
    this.name = "SshSignInCancelled";
  }
}

export type EditReply = Pick<EditFileResult, "replacements" | "newContent">;

export interface WorkspaceClient {
  readonly remote: boolean;
  /** A folder's entries. With `root`, an SSH listing is confined beneath it; a local one never is. */
  list(path: string, root?: string | null): Promise<FsEntry[]>;
  /** A file's text; with `root`, confined beneath it. */
  read(path: string, root?: string | null): Promise<string>;
  write(root: string, path: string, content: string): Promise<void>;
  edit(root: string, path: string, oldStr: string, newStr: string, replaceAll: boolean): Promise<EditReply>;
  grep(root: string, pattern: string, maxResults: number): Promise<GrepMatch[]>;
  gitStatus(path: string): Promise<GitWorkspaceStatus>;
  gitDiff(root: string, relPath: string): Promise<string>;
  /** Runs a command in `cwd` (remotely: "cd" there first, unless `cwd` is empty). */
  run(cwd: string, command: string, timeoutMs?: number): Promise<ShellCommandResult>;
}

export function localWorkspace(cmd: WorkspaceCommands): WorkspaceClient {
  return {
    remote: false,
    list: (path) => cmd.listDirectory(path),
    read: (path, root) => cmd.readWorkspaceFile(path, root),
    write: (root, path, content) => cmd.writeWorkspaceFile(root, path, content),
    edit: (root, path, oldStr, newStr, replaceAll) => cmd.editWorkspaceFile(root, path, oldStr, newStr, replaceAll),
    grep: (root, pattern, maxResults) => cmd.grepWorkspace(root, pattern, maxResults),
    gitStatus: (path) => cmd.gitWorkspaceStatus(path),
    gitDiff: (root, relPath) => cmd.gitFileDiff(root, relPath),
    run: (cwd, command) => cmd.runShellCommand(cwd, command),
  };
}

/** An SSH listing entry as the local listing gives it. */
export function fsEntryOfRemote(entry: SshFsEntry): FsEntry {
  const dot = entry.name.lastIndexOf(".");
  return {
    name: entry.name,
    path: entry.path,
    isDir: entry.kind === "directory",
    size: entry.sizeBytes,
    extension: dot >= 0 ? entry.name.slice(dot + 1) : "",
  };
}

export function remoteWorkspace(resolveTarget: SshTargetResolver, cmd: WorkspaceCommands): WorkspaceClient {
  const target = async () => {
    const answer = await resolveTarget();
    if (!answer) throw new SshSignInCancelled();
    return answer;
  };
  return {
    remote: true,
    list: async (path, root) => (await cmd.sshListDirectory(await target(), root ?? null, path)).map(fsEntryOfRemote),
    read: async (path, root) => cmd.sshReadWorkspaceFile(await target(), root ?? null, path),
    write: async (root, path, content) => void (await cmd.sshWriteWorkspaceFile(await target(), root, path, content)),
    edit: async (root, path, oldStr, newStr, replaceAll) =>
      cmd.sshEditWorkspaceFile(await target(), root, path, oldStr, newStr, replaceAll),
    grep: async (root, pattern, maxResults) => cmd.sshGrepWorkspace(await target(), root, root, pattern, maxResults),
    gitStatus: async (path) => cmd.sshGitStatus(await target(), path),
    gitDiff: async (root, relPath) => cmd.sshGitFileDiff(await target(), root, relPath),
    run: async (cwd, command, timeoutMs = remoteCommandTimeoutMs) =>
      cmd.sshExecCommand(await target(), cwd ? remoteCommandIn(cwd, command) : command, timeoutMs),
  };
}

/** A client that picks the local or the remote implementation again for every operation. */
export function pickedWorkspace(pick: () => WorkspaceClient): WorkspaceClient {
  return {
    get remote() {
      return pick().remote;
    },
    list: (...a) => pick().list(...a),
    read: (...a) => pick().read(...a),
    write: (...a) => pick().write(...a),
    edit: (...a) => pick().edit(...a),
    grep: (...a) => pick().grep(...a),
    gitStatus: (...a) => pick().gitStatus(...a),
    gitDiff: (...a) => pick().gitDiff(...a),
    run: (...a) => pick().run(...a),
  };
}
