import { blankSessionPart } from "./defaults";
import { frozen } from "./frozen";
import type { Computer, Connector, McpServer, ModelEntry, Session, Workspace } from "./types";

// Demonstration content shown until stored data replaces it (workspaces, sessions) or for
// the whole run (models, computers, MCP servers, connectors).

const demoLanAddress = "192.168.1.40";

export const seedModels: readonly ModelEntry[] = frozen([
  {
    id: "velmar-1.5",
    name: "Velmar 1.5 (9B Agentic)",
    shortName: "Velmar 1.5",
    provider: "Local",
    contextWindow: "256K",
    badge: "Default",
  },
  { id: "opus-4.5", name: "Claude Opus 4.5", shortName: "Opus 4.5", provider: "Anthropic", contextWindow: "200K" },
  {
    id: "opus-4.6",
    name: "Claude Opus 4.6",
    shortName: "Opus 4.6",
    provider: "Anthropic",
    contextWindow: "200K",
    badge: "New",
  },
  {
    id: "sonnet-4.6",
    name: "Claude Sonnet 4.6",
    shortName: "Sonnet 4.6",
    provider: "Anthropic",
    contextWindow: "200K",
  },
  { id: "gpt-5.3-codex", name: "GPT-5.3-Codex", shortName: "GPT-5.3-Codex", provider: "OpenAI", contextWindow: "256K" },
  { id: "gpt-5.4", name: "GPT-5.4", shortName: "GPT-5.4", provider: "OpenAI", contextWindow: "256K" },
  {
    id: "gemini-3.1-pro",
    name: "Gemini 3.1 Pro",
    shortName: "Gemini 3.1 Pro",
    provider: "Google",
    contextWindow: "1M",
  },
  {
    id: "deepseek-chat",
    name: "DeepSeek V3.2 (Chat)",
    shortName: "DeepSeek V3.2",
    provider: "DeepSeek",
    contextWindow: "128K",
    badge: "Tools",
  },
  {
    id: "nvidia-llama-70b",
    name: "Llama 3.3 70B (NIM)",
    shortName: "Llama 3.3 70B",
    provider: "NVIDIA",
    contextWindow: "128K",
  },
  { id: "nvidia-qwen3", name: "Qwen3 235B (NIM)", shortName: "Qwen3 235B", provider: "NVIDIA", contextWindow: "128K" },
  {
    id: "frim-core",
    name: "Frim Core Agent",
    shortName: "Frim Core",
    provider: "Local",
    contextWindow: "256K",
    badge: "Fast",
  },
]);

// The first row starts under "/workspace/", so start-up re-points it at the current directory.
export const seedWorkspaces: readonly Workspace[] = frozen([
  { id: "ws-frim", name: "frim-desktop", kind: "local", path: "/workspace/frim-desktop" },
  { id: "ws-site", name: "frim-site", kind: "local", path: "/home/dev/sites/frim-site" },
  { id: "ws-projects", name: "projects", kind: "local", path: "/home/dev/projects" },
  { id: "ws-server", name: "frim-server", kind: "cloud", path: "/srv/frim", region: demoLanAddress },
]);

const welcomeWorkspace = seedWorkspaces[0];

export const seedSessions: readonly Session[] = frozen([
  {
    id: "sess-welcome-frim",
    title: "Welcome to Frim Desktop",
    workspaceId: welcomeWorkspace.id,
    workspaceName: welcomeWorkspace.name,
    workspaceKind: welcomeWorkspace.kind,
    branch: "main",
    status: "idle",
    updatedLabel: "Just now",
    modelId: "velmar-1.5",
    reasoning: "medium",
    autonomy: "medium",
    specMode: false,
    ...blankSessionPart(),
    messages: [
      {
        id: "msg-welcome-1",
        role: "assistant",
        content:
          "Welcome to Frim Desktop. The local model runtime (http://127.0.0.1:11434) and the cluster node " +
          `frim-server-01 (${demoLanAddress}) are connected.\n\n` +
          "Type your instructions or choose a workspace above to begin.",
        timestamp: "Just now",
      },
    ],
  },
]);

export const seedComputers: readonly Computer[] = frozen([
  {
    id: "comp-local",
    name: "DESKTOP-LINUX",
    kind: "local",
    status: "running",
    os: "Arch Linux · Kernel 6.12 · Frim Runtime",
    specs: "Local Node · Ollama 11434 · GPU Accelerated",
    region: "Local Machine",
    cpuPercent: 14,
    ramUsedGb: 8.2,
    ramTotalGb: 32,
    activeSessions: 1,
    lastCheckpoint: "Synced live",
  },
  {
    id: "comp-frim-server",
    name: "frim-server-01",
    kind: "byo",
    status: "running",
    os: "Ubuntu 24.04 LTS · Frim Node Agent",
    specs: `Dedicated Server · ${demoLanAddress}`,
    region: "LAN Rack",
    cpuPercent: 24,
    ramUsedGb: 16,
    ramTotalGb: 64,
    activeSessions: 2,
    lastCheckpoint: "Just now",
    endpoint: `http://${demoLanAddress}:8080`,
  },
]);

export const seedMcpServers: readonly McpServer[] = frozen([
  {
    id: "mcp-github",
    name: "github",
    transport: "stdio",
    command: "npx -y @modelcontextprotocol/server-github",
    enabled: true,
    status: "connected",
    toolsCount: 18,
  },
  {
    id: "mcp-linear",
    name: "linear",
    transport: "http",
    command: "https://mcp.linear.app/sse",
    enabled: false,
    status: "disconnected",
    toolsCount: 12,
  },
  {
    id: "mcp-postgres",
    name: "postgres-staging",
    transport: "stdio",
    command: "npx -y @modelcontextprotocol/server-postgres",
    enabled: false,
    status: "disconnected",
    toolsCount: 6,
  },
  {
    id: "mcp-sentry",
    name: "sentry",
    transport: "http",
    command: "https://mcp.sentry.dev/mcp",
    enabled: false,
    status: "disconnected",
    toolsCount: 9,
  },
]);

export const seedConnectors: readonly Connector[] = frozen([
  {
    id: "conn-github",
    name: "GitHub",
    category: "Code & PRs",
    description: "Pull repositories, PR review comments, and CI check logs.",
    connected: true,
    account: "dev@frim.dev",
  },
  {
    id: "conn-linear",
    name: "Linear",
    category: "Issue Tracking",
    description: "Turn issues into Frim sessions and update ticket states.",
    connected: true,
    account: "Frim Engineering",
  },
  {
    id: "conn-slack",
    name: "Slack",
    category: "Messaging",
    description: "Pull incident threads and delegate tasks from channels.",
    connected: false,
  },
  {
    id: "conn-sentry",
    name: "Sentry",
    category: "Observability",
    description: "Attach stack traces and release regressions to sessions.",
    connected: false,
  },
  {
    id: "conn-notion",
    name: "Notion",
    category: "Knowledge",
    description: "Reference RFCs, product specs, and architecture runbooks.",
    connected: true,
    account: "Frim Workspace",
  },
  {
    id: "conn-confluence",
    name: "Confluence",
    category: "Knowledge",
    description: "Search internal engineering documentation and policies.",
    connected: false,
  },
]);
