// The procedure both stream clients share: subscribe, send, collect the relayed lines of one
// request and answer in the shape of the provider's non-streamed reply.
import type { HeaderPairs, HttpJsonResponse, LlmStreamEvent } from "../../native/records";
import type { StreamTransport } from "./transport";

/**
 * A stream client's answer. `failed` marks a reply that is not a finished answer although an
 * HTTP success status arrived (an error inside the stream, a reply cut short); its `status` is
 * the one the provider sent, 0 when none came.
 */
export interface StreamReply extends HttpJsonResponse {
  failed?: boolean;
}

/** One wire format's reading of the relayed lines. */
export abstract class StreamFormat {
  /** Set by the first data line; without one the reply is the provider's plain answer. */
  dataSeen = false;
  /** The format's own end marker arrived: the provider finished the reply. */
  markerSeen = false;
  /** Lines that were not data lines, for a plain (usually error) reply. */
  readonly rawLines: string[] = [];
  /** The provider said it finished (a finish reason) without the format's end marker. */
  finishSeen = false;
  /** An error the provider reported inside the stream. */
  streamError: string | null = null;
  onMarker: () => void = () => {};

  abstract readonly keyPrefix: string;
  /** Body keys a plain, non-streamed request must not carry. */
  abstract readonly streamOnlyKeys: readonly string[];
  abstract onLine(line: string): void;
  abstract assemble(streamKey: string): unknown;

  protected markFinished(): void {
    this.markerSeen = true;
    this.onMarker();
  }

  /** The JSON payload of a data line, or undefined for an ignored line. */
  protected dataPayload(line: string): Record<string, unknown> | undefined {
    const payload = line.slice("data:".length).trim();
    if (!payload) return undefined;
    this.dataSeen = true;
    try {
      const parsed: unknown = JSON.parse(payload);
      return isRecord(parsed) ? parsed : undefined;
    } catch {
      return undefined;
    }
  }

  protected noteProviderError(error: unknown): void {
    if (typeof error === "string" && error.trim()) {
      this.streamError = error.trim();
      return;
    }
    if (!isRecord(error)) return;
    const message = typeof error.message === "string" ? error.message : "";
    const type = typeof error.type === "string" ? error.type : "";
    const detail = message && type ? `${message} (${type})` : message || type;
    if (detail) this.streamError = detail;
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const aborted = (): StreamReply => ({ status: 0, body: "", error: "Aborted" });
const ignore = () => {};
const ABORTED = Symbol("aborted");
const TIMED_OUT = Symbol("timed out");

function randomBase36(count: number): string {
  let out = "";
  for (let i = 0; i < count; i++) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

function readStatusCode(code: string): number {
  return /^\d+$/.test(code) ? Number.parseInt(code, 10) : 0;
}

function plainBody(body: string, dropKeys: readonly string[]): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (!isRecord(parsed)) return body;
    for (const key of dropKeys) delete parsed[key];
    return JSON.stringify(parsed);
  } catch {
    return body;
  }
}

export async function runStreamCall(
  format: StreamFormat,
  url: string,
  headers: HeaderPairs,
  body: string,
  signal: AbortSignal | undefined,
  transport: StreamTransport,
): Promise<StreamReply> {
  if (signal?.aborted) return aborted();

  // Outside the shell the page cannot read a stream through the bridge; one plain request
  // gives the provider's non-streamed answer, which is already the shape callers read.
  if (!transport.isNative()) return transport.plainPost(url, headers, plainBody(body, format.streamOnlyKeys));

  const streamKey = format.keyPrefix + transport.now().toString(36) + randomBase36(6);
  let status = 0;
  let ended = false;
  let stderr = "";
  let exitCode: number | undefined;
  let cancelled = false;
  let launchError: string | null = null;

  let markFinished!: () => void;
  const finished = new Promise<void>((resolve) => (markFinished = resolve));
  format.onMarker = () => markFinished();

  // An abort answers at once: the native request is cancelled and whatever it still sends,
  // including its late reply, is dropped.
  let onAbort = () => {};
  const abortSeen = new Promise<typeof ABORTED>((resolve) => {
    onAbort = () => {
      transport.cancel(streamKey).catch(ignore);
      markFinished();
      resolve(ABORTED);
    };
  });
  signal?.addEventListener("abort", onAbort, { once: true });

  const handle = (event: LlmStreamEvent) => {
    if (!isRecord(event) || event.key !== streamKey) return;
    if (event.kind === "status") {
      if (typeof event.code === "string" && event.code !== "") status = readStatusCode(event.code);
    } else if (event.kind === "end") {
      ended = true;
      stderr = typeof event.stderr === "string" ? event.stderr : "";
      exitCode = typeof event.exitCode === "number" ? event.exitCode : undefined;
      cancelled = event.cancelled === true;
      launchError = typeof event.error === "string" ? event.error : null;
      markFinished();
    } else if (event.kind === "line" && typeof event.line === "string") {
      format.onLine(event.line);
    }
  };

  let unlisten: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const subscribing = transport.listen(handle);
    const subscribed = await Promise.race([subscribing, abortSeen]);
    if (subscribed === ABORTED) {
      subscribing.then((stop) => stop(), ignore);
      return aborted();
    }
    unlisten = subscribed;

    const posting = transport.post(url, headers, body, streamKey);
    posting.catch(ignore); // once abandoned by an abort, its outcome no longer matters
    if ((await Promise.race([posting, abortSeen])) === ABORTED) return aborted();

    const waited = await Promise.race([
      finished,
      abortSeen,
      new Promise<typeof TIMED_OUT>(
        (resolve) => (timer = setTimeout(() => resolve(TIMED_OUT), transport.waitTimeoutMs)),
      ),
    ]);
    if (waited === ABORTED || signal?.aborted) return aborted();
  } finally {
    if (timer !== undefined) clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
    unlisten?.();
  }

  const curlFailure =
    exitCode !== undefined && exitCode !== 0 && !cancelled
      ? `curl exited with code ${exitCode}${stderr ? `: ${stderr}` : ""}`
      : null;

  if (!format.dataSeen) {
    return {
      status,
      body: format.rawLines.join("\n"),
      error: launchError ?? (stderr || curlFailure || null),
    };
  }

  const assembled = JSON.stringify(format.assemble(streamKey));
  // An error the provider put into the stream decides the call, whatever came after it: the
  // end marker some servers still send does not make the reply a finished one.
  if (format.streamError) return { status, body: assembled, error: format.streamError, failed: true };
  // Servers that end with a finish reason and no marker have finished once curl ended cleanly.
  const complete = format.markerSeen || (format.finishSeen && ended && exitCode === 0);
  // A reply cut short (no end marker, a failed transfer) must not pass for a finished one: it
  // keeps what arrived but answers as a failure.
  if (!complete || curlFailure) {
    const reason = curlFailure ?? (ended ? null : "the stream did not end in time");
    const lead = complete ? "The model stream failed" : "The model stream ended before the provider finished its reply";
    return { status, body: assembled, error: reason ? `${lead}: ${reason}` : lead, failed: true };
  }
  return { status: status || 200, body: assembled, error: stderr || null };
}
