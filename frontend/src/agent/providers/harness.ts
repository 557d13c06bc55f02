// The provider settings' "test connection": one tiny request with the settings in force.
import type { Settings } from "../../model/types";
import {
  anthropicMessagesUrl,
  anthropicVersion,
  defaultProviderModels,
  type HarnessTestResult,
  resolveApiKey,
  resolveBaseUrl,
  resolveModelOverride,
} from "./config";
import { nativeHarnessTransport, type HarnessTransport } from "./transport";

function probeBody(model: string): string {
  return JSON.stringify({ model, max_tokens: 16, messages: [{ role: "user", content: "Reply OK" }] });
}

function failure(status: number, error: string | null, body: string): HarnessTestResult {
  return { ok: false, message: `HTTP ${status}: ${error || body.slice(0, 180)}` };
}

const ok = (status: number) => status >= 200 && status <= 299;

export async function testHarnessConnection(
  settings: Settings,
  transport: HarnessTransport = nativeHarnessTransport,
): Promise<HarnessTestResult> {
  const kind = settings.agentProvider;
  if (kind === "demo") return { ok: true, message: "Demo simulation harness ready (no API key required)." };

  if (kind === "cli") {
    const command = typeof settings.cliBridgeCommand === "string" ? settings.cliBridgeCommand : "";
    const word = command.trim().split(/\s+/)[0] || "frim";
    const result = await transport.runShellCommand(".", `${word} --version`);
    if (result.exitCode === 0) return { ok: true, message: result.stdout.trim() || `${word} ready` };
    return { ok: false, message: result.stderr.trim() || `Exit ${result.exitCode}` };
  }

  const key = resolveApiKey(settings);
  const override = resolveModelOverride(settings);

  if (kind === "anthropic") {
    if (!key) return { ok: false, message: "Anthropic API key is empty." };
    const model = override || "claude-sonnet-4-6";
    const reply = await transport.llmHttpPost(
      anthropicMessagesUrl,
      [
        ["content-type", "application/json"],
        ["x-api-key", key],
        ["anthropic-version", anthropicVersion],
      ],
      probeBody(model),
    );
    if (ok(reply.status)) return { ok: true, message: `Anthropic connected (${model} · HTTP ${reply.status})` };
    return failure(reply.status, reply.error, reply.body);
  }

  const base = resolveBaseUrl(settings);
  if (!key && (kind === "openai" || kind === "deepseek" || kind === "nvidia")) {
    return { ok: false, message: "API key is empty — add your key above and retest." };
  }
  const headers: [string, string][] = [["content-type", "application/json"]];
  if (key) headers.push(["authorization", `Bearer ${key}`]);
  const model = override || defaultProviderModels[kind] || "gpt-4.1-mini";
  const reply = await transport.llmHttpPost(`${base}/chat/completions`, headers, probeBody(model));
  if (ok(reply.status)) return { ok: true, message: `Connected to ${base} (${model})` };
  return failure(reply.status, reply.error, reply.body);
}
