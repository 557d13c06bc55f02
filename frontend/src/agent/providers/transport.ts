// What the model clients need from the outside world, gathered so tests can hand in fakes.
import { llmHttpPost, pageRequest, runShellCommand } from "../../native/commands";
import type { HeaderPairs, HttpJsonResponse, LlmStreamEvent, ShellCommandResult } from "../../native/records";
import { isNativeRuntime } from "../../native/runtime";
import { httpGet, listenLlmStream, llmHttpStreamCancel, llmHttpStreamPost } from "../../native/stream";
import { streamWaitTimeoutMs } from "./config";

export interface StreamTransport {
  isNative(): boolean;
  /** Resolves once the subscription stands, with the function that ends it. */
  listen(handler: (event: LlmStreamEvent) => void): Promise<() => void>;
  post(url: string, headers: HeaderPairs, body: string, streamKey: string): Promise<unknown>;
  cancel(streamKey: string): Promise<unknown>;
  /** One non-streamed request (the page's own outside the shell). */
  plainPost(url: string, headers: HeaderPairs, body: string): Promise<HttpJsonResponse>;
  waitTimeoutMs: number;
  now(): number;
}

export const nativeStreamTransport: StreamTransport = {
  isNative: isNativeRuntime,
  listen: listenLlmStream,
  post: llmHttpStreamPost,
  cancel: llmHttpStreamCancel,
  plainPost: llmHttpPost,
  waitTimeoutMs: streamWaitTimeoutMs,
  now: () => Date.now(),
};

export interface ModelListTransport {
  isNative(): boolean;
  httpGet(url: string, headers: HeaderPairs): Promise<HttpJsonResponse>;
  pageGet(url: string, headers: HeaderPairs): Promise<{ status: number; body: string }>;
}

export const nativeModelListTransport: ModelListTransport = {
  isNative: isNativeRuntime,
  httpGet,
  pageGet: (url, headers) => pageRequest("GET", url, headers),
};

export interface HarnessTransport {
  runShellCommand(cwd: string, command: string): Promise<ShellCommandResult>;
  llmHttpPost(url: string, headers: HeaderPairs, body: string): Promise<HttpJsonResponse>;
}

export const nativeHarnessTransport: HarnessTransport = { runShellCommand, llmHttpPost };
