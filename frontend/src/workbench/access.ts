// What the workbench needs of the session's workspace client, in the form its views use: the
// explorer reads and lists with no workspace root (viewing is not confined; writing is), a
// remote git status that fails counts as none, and a remote command's record keeps the text
// the user typed rather than the guarded form sent to the host.
import type { FsEntry, GitWorkspaceStatus, ShellCommandResult } from "../native/records";
import { SshSignInCancelled, type WorkspaceClient } from "../workspace";

export { SshSignInCancelled as SignInCancelled };

export interface WorkbenchAccess {
  readonly remote: boolean;
  list(path: string): Promise<FsEntry[]>;
  /** The status of a folder; a remote failure counts as no status. */
  gitStatus(folder: string): Promise<GitWorkspaceStatus | null>;
  read(path: string): Promise<string>;
  /** Writes a file confined to `root`. */
  write(root: string, path: string, content: string): Promise<void>;
  gitDiff(folder: string, relPath: string): Promise<string>;
  run(cwd: string, command: string): Promise<ShellCommandResult>;
}

export function workbenchAccess(client: WorkspaceClient): WorkbenchAccess {
  return {
    get remote() {
      return client.remote;
    },
    list: (path) => client.list(path, null),
    gitStatus: (folder) =>
      client.remote
        ? client.gitStatus(folder).catch((error: unknown) => {
            if (error instanceof SshSignInCancelled) throw error;
            return null;
          })
        : client.gitStatus(folder),
    read: (path) => client.read(path, null),
    write: (root, path, content) => client.write(root, path, content),
    gitDiff: (folder, relPath) => client.gitDiff(folder, relPath),
    run: async (cwd, command) => ({ ...(await client.run(cwd, command)), command }),
  };
}
