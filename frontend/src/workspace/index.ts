export {
  SshSignInCancelled,
  fsEntryOfRemote,
  localWorkspace,
  pickedWorkspace,
  remoteCommandTimeoutMs,
  remoteWorkspace,
  shellQuote,
} from "./client";
export type { EditReply, SshTargetResolver, WorkspaceClient, WorkspaceCommands } from "./client";
