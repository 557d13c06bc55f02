// Demonstration values for the page opened in an ordinary browser. They let every screen be
// drawn without the native side; they are never defaults of the native commands. Each answers
// the reply type of its command in the command map.
import type { NativeArgs, NativeReply } from "./commandMap";

export function previewSystemInfo(): NativeReply<"get_system_info"> {
  const agent = typeof navigator === "undefined" ? "" : String(navigator.userAgent ?? "").toLowerCase();
  const platform = agent.includes("win") ? "windows" : agent.includes("mac") ? "macos" : "linux";
  const windows = platform === "windows";
  const home = windows ? "C:\\Users\\user" : "/home/user";
  return {
    platform,
    arch: "x86_64",
    appVersion: "1.15.0",
    hostName: "localhost",
    homeDir: home,
    currentDir: home,
    webviewEngine: "Browser Preview",
    shellName: windows ? "PowerShell" : "bash",
    supportsMica: windows,
  };
}

export function previewLocalhostServices(): NativeReply<"check_localhost_urls"> {
  return [
    { port: 1420, url: "http://localhost:1420", host: "::1", latencyMs: 1, alive: true },
    { port: 5173, url: "http://localhost:5173", host: "127.0.0.1", latencyMs: 2, alive: true },
  ];
}

/** Sites known to refuse being framed; the preview marks them without asking the network. */
export const frameBlockingDomains: readonly string[] = Object.freeze([
  "github.com",
  "google.com",
  "facebook.com",
  "linear.app",
  "slack.com",
]);

export function previewUrlProbe(url: NativeArgs<"probe_url_metadata">["url"]): NativeReply<"probe_url_metadata"> {
  let host: string;
  try {
    host = new URL(url).hostname;
  } catch {
    return {
      url,
      reachable: false,
      statusCode: 0,
      title: url,
      frameBlocked: false,
      latencyMs: 0,
      error: "Invalid URL format",
    };
  }
  const frameBlocked = frameBlockingDomains.some((domain) => host.endsWith(domain));
  return { url, reachable: true, statusCode: 200, title: url, frameBlocked, latencyMs: 18 };
}

export function previewDirectory(path: NativeArgs<"list_directory">["path"]): NativeReply<"list_directory"> {
  return [
    { name: "src", path: path + "/src", isDir: true, size: 0, extension: "" },
    { name: "package.json", path: path + "/package.json", isDir: false, size: 1240, extension: "json" },
    { name: "tsconfig.json", path: path + "/tsconfig.json", isDir: false, size: 512, extension: "json" },
  ];
}

export function previewFileText(path: NativeArgs<"read_workspace_file">["path"]): NativeReply<"read_workspace_file"> {
  return `// Preview loaded from ${path}\nexport const workspaceReady = true;\n`;
}

export function previewMcpProbe(): NativeReply<"mcp_probe_server"> {
  return {
    connected: false,
    toolsCount: 0,
    toolNames: [],
    serverName: null,
    message: "The MCP JSON-RPC handshake requires the Frim desktop runtime.",
  };
}

export function previewGitStatus(cwd: NativeArgs<"git_workspace_status">["cwd"]): NativeReply<"git_workspace_status"> {
  return {
    isRepo: true,
    branch: "main",
    files: [{ status: "M", path: "src/services/auth/index.ts" }],
    worktrees: [cwd],
  };
}

export function previewShellResult({
  cwd,
  command,
}: Pick<NativeArgs<"run_shell_command">, "cwd" | "command">): NativeReply<"run_shell_command"> {
  return {
    command: command.trim(),
    cwd,
    cwdFallbackWarning: null,
    stdout: "[browser preview] Shell execution requires the Frim desktop runtime.\n",
    stderr: "",
    exitCode: 0,
    durationMs: 12,
  };
}

/** The product's hub, the first target of the network diagnostics. */
export const frimHubDomain = "frim.dev";

export function previewNetworkChecks(): NativeReply<"run_network_diagnostics"> {
  return [
    { label: `Frim Hub (${frimHubDomain})`, host: `hub.${frimHubDomain}:443`, reachable: true, latencyMs: 18 },
    { label: "GitHub API", host: "api.github.com:443", reachable: true, latencyMs: 28 },
    { label: "npm Registry", host: "registry.npmjs.org:443", reachable: true, latencyMs: 21 },
    { label: "Local Dev (5173)", host: "127.0.0.1:5173", reachable: true, latencyMs: 2 },
  ];
}
