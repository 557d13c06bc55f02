// Records and enumerations the whole front-end shares. Records are plain JSON objects:
// they are replaced with changed copies, never mutated, so React can compare them by identity.

export type Theme = "dark" | "light";

export type SessionStatus = "idle" | "running" | "needs_review" | "completed";
export type StepStatus = "running" | "done";
export type ToolRowStatus = "running" | "done" | "error";
export type ToolRowType = "grep" | "read" | "create" | "edit" | "execute" | "screenshot";
export type DiffLineType = "context" | "add" | "del" | "hunk";
export type ReasoningLevel = "off" | "low" | "medium" | "high" | "max";
export type AutonomyLevel = "manual" | "low" | "medium" | "high";
export type ProviderKind = "anthropic" | "openai" | "deepseek" | "nvidia" | "ollama" | "cli" | "demo";
export type AppView = "new_session" | "session" | "computers";
export type WorkbenchMode = "code" | "diff" | "browser" | "files" | "terminal" | "document";
export type SettingsTabId =
  | "appearance"
  | "accent"
  | "session-defaults"
  | "keybindings"
  | "usage"
  | "custom-models"
  | "connectors"
  | "skills"
  | "system-runtime";
export type SidebarFilter = "all" | "running" | "needs_review" | "completed" | "archived";
export type SidebarGrouping = "workspace" | "status" | "recent";
export type ToastVariant = "info" | "success" | "warning" | "error";
/** How a pane tells the user something: the window shows it as a toast. */
export type Notify = (title: string, description?: string, variant?: ToastVariant) => void;
export type McpTransport = "stdio" | "http";
export type McpServerStatus = "connected" | "disconnected" | "error";
export type ComputerKind = "local" | "byo" | "cloud";
export type ComputerStatus = "running" | "sleeping";
export type WorkspaceKind = "local" | "cloud";
export type SkillScope = "Global" | "Workspace";
export type SshAuthType = "key" | "password";
export type BrowserControlMode = "user" | "agent";

export interface AvailableModel {
  id: string;
  name?: string;
  contextWindow?: number;
}

export type ProviderMap<T> = Partial<Record<ProviderKind, T>>;

export interface Settings {
  theme: Theme;
  accentColor: string;
  translucentSidebar: boolean;
  compactDensity: boolean;
  fontSize: number;
  codeLigatures: boolean;
  defaultModelId: string;
  defaultReasoning: ReasoningLevel;
  defaultAutonomy: AutonomyLevel;
  defaultSpecMode: boolean;
  isolateWorktrees: boolean;
  soundEffects: boolean;
  agentProvider: ProviderKind;
  apiKey: string;
  apiBaseUrl: string;
  customModelOverride: string;
  cliBridgeCommand: string;
  localModelEndpoint: string;
  localModelEnabled: boolean;
  apiKeys?: ProviderMap<string>;
  customModelOverrides?: ProviderMap<string>;
  endpointOverrides?: ProviderMap<string>;
  availableModels?: ProviderMap<AvailableModel[]>;
}

export interface SummaryPoint {
  lead: string;
  code?: string;
  body: string;
}

export interface ToolRow {
  id: string;
  type: ToolRowType;
  label: string;
  target: string;
  status: ToolRowStatus;
  durationMs: number;
  output?: string;
  fileTabId?: string;
}

export interface Step {
  id: string;
  title: string;
  status: StepStatus;
  expanded: boolean;
  notes?: string[];
  tools: ToolRow[];
}

export interface Message {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp: string;
  isStreaming?: boolean;
  steps?: Step[];
  summaryTitle?: string;
  summaryPoints?: SummaryPoint[];
}

export interface DiffLine {
  type: DiffLineType;
  oldNum?: number;
  newNum?: number;
  text: string;
}

export type FileLang = "tsx" | "json" | "proto" | "md" | "ts";

export interface FileTab {
  id: string;
  name: string;
  path: string;
  lang: FileLang;
  content: string;
  diffLines: DiffLine[];
  additions: number;
  deletions: number;
}

export interface DiffComment {
  id: string;
  fileId: string;
  lineNumber: number;
  author: string;
  text: string;
  timestamp: string;
}

export interface DesignComment {
  id: string;
  elementId: string;
  elementLabel: string;
  xPercent: number;
  yPercent: number;
  text: string;
  timestamp: string;
}

export interface Session {
  id: string;
  title: string;
  workspaceId: string;
  workspaceName: string;
  workspaceKind: WorkspaceKind;
  remoteHostId?: string;
  remoteWorkspacePath?: string;
  branch: string;
  worktreePath?: string;
  status: SessionStatus;
  updatedLabel: string;
  modelId: string;
  reasoning: ReasoningLevel;
  autonomy: AutonomyLevel;
  specMode: boolean;
  tokensUsed: number;
  costUsd: number;
  durationLabel: string;
  activeFileId?: string;
  files: FileTab[];
  diffComments: DiffComment[];
  designComments: DesignComment[];
  messages: Message[];
  pinned?: boolean;
  archived?: boolean;
}

export interface Workspace {
  id: string;
  name: string;
  kind: WorkspaceKind;
  path: string;
  region?: string;
  collapsed?: boolean;
}

export interface SshHost {
  id: string;
  name: string;
  host: string;
  port: number;
  user: string;
  authType: SshAuthType;
  keyPath?: string;
  remotePath?: string;
}

export interface SshCredentials {
  password?: string;
  keyPassphrase?: string;
}

export interface SshSignInRequest {
  host: SshHost;
  resolve: (credentials: SshCredentials | null) => void;
}

export interface ApprovalRequest {
  id: string;
  toolName: string;
  summary: string;
  argsPreview: string;
  resolve: (approved: boolean) => void;
}

export interface Toast {
  id: string;
  title: string;
  description?: string;
  variant: ToastVariant;
}

export interface SessionMenuAnchor {
  x: number;
  y: number;
  sessionId: string;
}

export interface Skill {
  id: string;
  name: string;
  scope: SkillScope;
  description: string;
  enabled: boolean;
  instructions: string;
}

export type ModelBadge = "Default" | "New" | "Tools" | "Fast";

export interface ModelEntry {
  id: string;
  name: string;
  shortName: string;
  provider: string;
  contextWindow: string;
  badge?: ModelBadge;
}

export interface McpServer {
  id: string;
  name: string;
  transport: McpTransport;
  command: string;
  enabled: boolean;
  status: McpServerStatus;
  toolsCount: number;
  /** In memory only: the probe of a newly added server has not answered yet. */
  probing?: boolean;
}

export interface Connector {
  id: string;
  name: string;
  category: string;
  description: string;
  connected: boolean;
  account?: string;
}

export interface Computer {
  id: string;
  name: string;
  kind: ComputerKind;
  status: ComputerStatus;
  os: string;
  specs: string;
  region: string;
  cpuPercent: number;
  ramUsedGb: number;
  ramTotalGb: number;
  activeSessions: number;
  lastCheckpoint: string;
  endpoint?: string;
}

/** What the native URL probe answers; the browser preview keeps the last one per tab. */
export interface UrlProbeResult {
  url: string;
  reachable: boolean;
  statusCode: number;
  title: string;
  frameBlocked: boolean;
  latencyMs: number;
  error?: string | null;
}

export interface BrowserTab {
  id: string;
  title: string;
  url: string;
  history: string[];
  historyIndex: number;
  muted: boolean;
  controlMode: BrowserControlMode;
  reloadKey: number;
  probe: UrlProbeResult | null;
  loading: boolean;
}

export interface SlashCommand {
  cmd: string;
  desc: string;
}

export interface StarterPrompt {
  title: string;
  prompt: string;
}
