// The bridge's HTTP side played by Node for tests: requests go to a real loopback server and
// the reply comes back as `frim-llm-stream` events, line by line, the way the native relay
// sends them (lines, then the status, then the end event, then the command's answer).
import type { HttpJsonResponse, LlmStreamEvent } from "../../../native/records";
import type { ModelListTransport, StreamTransport } from "../../providers/transport";

export interface RelayLog {
  posts: { url: string; headers: [string, string][]; body: string; key: string }[];
  cancels: string[];
}

/** Tests talk to loopback only; a request anywhere else is a fault of the test. */
function loopbackOnly(url: string): string {
  const host = new URL(url).hostname;
  if (!["127.0.0.1", "localhost", "[::1]"].includes(host))
    throw new Error(`test transport refuses non-loopback address ${url}`);
  return url;
}

export interface RelayOptions {
  /** false: behave like the page outside the shell (one plain request). */
  native?: boolean;
  now?: () => number;
  /** Points fixed provider addresses (the Messages endpoint) at the test's server. */
  rewriteUrl?: (url: string) => string;
}

export function nodeRelayTransport(options: RelayOptions = {}): StreamTransport & { log: RelayLog } {
  const target = (url: string) => loopbackOnly(options.rewriteUrl ? options.rewriteUrl(url) : url);
  let handlers: ((event: LlmStreamEvent) => void)[] = [];
  const running = new Map<string, AbortController>();
  const log: RelayLog = { posts: [], cancels: [] };
  const emit = (event: LlmStreamEvent) => {
    for (const handler of [...handlers]) handler(event);
  };
  return {
    log,
    isNative: () => options.native ?? true,
    waitTimeoutMs: 5_000,
    now: options.now ?? (() => Date.now()),
    async listen(handler) {
      handlers.push(handler);
      return () => {
        handlers = handlers.filter((h) => h !== handler);
      };
    },
    async post(url, headers, body, key) {
      log.posts.push({ url, headers: headers.map(([n, v]) => [n, v] as [string, string]), body, key });
      const address = target(url);
      const controller = new AbortController();
      running.set(key, controller);
      try {
        const response = await fetch(address, {
          method: "POST",
          headers: [...headers] as [string, string][],
          body,
          signal: controller.signal,
        });
        const reader = response.body!.getReader();
        const decoder = new TextDecoder();
        let pending = "";
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          pending += decoder.decode(value, { stream: true });
          let at: number;
          while ((at = pending.indexOf("\n")) >= 0) {
            emit({ key, kind: "line", line: pending.slice(0, at).replace(/\r$/, "") });
            pending = pending.slice(at + 1);
          }
        }
        if (pending) emit({ key, kind: "line", line: pending });
        emit({ key, kind: "status", code: String(response.status) });
        emit({ key, kind: "end", exitCode: 0, cancelled: false, stderr: "" });
      } catch {
        emit({ key, kind: "end", exitCode: -1, cancelled: controller.signal.aborted, stderr: "" });
      } finally {
        running.delete(key);
      }
      return null;
    },
    async cancel(key) {
      log.cancels.push(key);
      const controller = running.get(key);
      controller?.abort();
      return controller !== undefined;
    },
    async plainPost(url, headers, body): Promise<HttpJsonResponse> {
      const response = await fetch(target(url), { method: "POST", headers: [...headers] as [string, string][], body });
      return { status: response.status, body: await response.text(), error: null };
    },
  };
}

export function nodeModelListTransport(): ModelListTransport {
  const get = async (url: string, headers: readonly (readonly [string, string])[]) => {
    const response = await fetch(loopbackOnly(url), { headers: headers.map(([n, v]) => [n, v] as [string, string]) });
    return { status: response.status, body: await response.text() };
  };
  return {
    isNative: () => true,
    httpGet: async (url, headers) => ({ ...(await get(url, headers)), error: null }),
    pageGet: get,
  };
}
