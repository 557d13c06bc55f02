// Types of the loopback fake provider (fakeProvider.mjs) for the tests that start it.
export interface FakeToolCall {
  name: string;
  arguments?: Record<string, unknown> | string;
  id?: string;
}

export interface FakeReply {
  text?: string;
  reasoning?: string;
  toolCalls?: FakeToolCall[];
  usage?: { input?: number; output?: number };
  status?: number;
  errorMessage?: string;
  delayMs?: number;
  chunkSize?: number;
  cut?: boolean;
  noDone?: boolean;
  streamError?: { message: string; type?: string };
}

export interface FakeRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: Record<string, unknown>;
}

export interface FakeProvider {
  port: number;
  baseUrl: string;
  requests: FakeRequest[];
  enqueue(...replies: FakeReply[]): void;
  reset(): void;
  close(): Promise<void>;
}

export function startFakeProvider(options?: {
  port?: number;
  host?: string;
  /** What GET /v1/models lists, in place of its small default list. */
  models?: Record<string, unknown>[];
}): Promise<FakeProvider>;
export function defaultReply(format: "chat" | "anthropic", body: Record<string, unknown>): FakeReply;
