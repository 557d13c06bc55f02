import { blankSessionPart } from "../model/defaults";
import type { Session, Settings, SshHost, StarterPrompt, Workspace } from "../model/types";

export const starterPrompts: readonly StarterPrompt[] = Object.freeze([
  {
    title: "Map codebase & architecture",
    prompt: "Analyze this codebase and explain the architecture, key entry points, and test setup.",
  },
  {
    title: "Add error handling with diff review",
    prompt: "Add structured error handling to the auth token validation flow and show me the diff before applying.",
  },
  {
    title: "Build interactive dashboard & preview",
    prompt: "Create a live latency dashboard for gRPC endpoints so I can refine it in Design Mode.",
  },
]);

export const homeWorkspaceId = "home";
const titleChars = 44;

/** The pseudo workspace of a session that runs in the home folder. */
export function homeWorkspace(homeDir: string): Workspace {
  return { id: homeWorkspaceId, name: "Home", kind: "local", path: homeDir };
}

/** A folder's name from a typed path: its last non-empty part, or "workspace". */
export function workspaceNameFromPath(text: string): string {
  const parts = text.split(/[/\\]/).filter((p) => p !== "");
  return parts.at(-1) ?? "workspace";
}

export function sessionTitle(prompt: string): string {
  const chars = [...prompt];
  return chars.length <= titleChars ? prompt : chars.slice(0, titleChars).join("") + "...";
}

export interface NewSessionChoice {
  prompt: string;
  workspace: Workspace;
  host: SshHost | undefined;
  worktree: boolean;
  settings: Pick<Settings, "defaultModelId" | "defaultReasoning" | "defaultAutonomy" | "defaultSpecMode">;
  now: number;
}

export function buildSession({ prompt, workspace, host, worktree, settings, now }: NewSessionChoice): Session {
  const digits = String(now).slice(-4).padStart(4, "0");
  const session: Session = {
    id: `sess-${now}`,
    title: sessionTitle(prompt),
    workspaceId: workspace.id,
    workspaceName: host ? `${workspace.name} → ${host.name}` : workspace.name,
    workspaceKind: workspace.kind,
    branch: worktree ? `frim/${digits}` : "main",
    status: "running",
    updatedLabel: "Now",
    modelId: settings.defaultModelId,
    reasoning: settings.defaultReasoning,
    autonomy: settings.defaultAutonomy,
    specMode: settings.defaultSpecMode,
    ...blankSessionPart(),
  };
  if (host) {
    session.remoteHostId = host.id;
    session.remoteWorkspacePath = host.remotePath || "/";
  }
  if (worktree) session.worktreePath = `${workspace.path}/.worktrees/session-${digits}`;
  return session;
}
