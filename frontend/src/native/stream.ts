// The bridge pieces the model clients build on: the stream event, the streamed POST and its
// cancel, and the plain GET. Inside the shell only; the clients decide what to do outside it.
import type { HeaderPairs, HttpJsonResponse, LlmStreamEvent } from "./records";
import { internals, invoke } from "./runtime";

export const llmStreamEvent = "frim-llm-stream";

/** Resolves once the subscription stands, with the function that ends it. */
export async function listenLlmStream(handler: (event: LlmStreamEvent) => void): Promise<() => void> {
  const shell = internals();
  const id = shell.listen(llmStreamEvent, (e) => handler(e.payload as LlmStreamEvent));
  return () => shell.unlisten(id);
}

/** Answers after the stream's end event has been sent. */
export function llmHttpStreamPost(
  url: string,
  headers: HeaderPairs,
  body: string,
  streamKey: string,
): Promise<unknown> {
  return invoke("llm_http_stream_post", { url, headers, body, streamKey });
}

export function llmHttpStreamCancel(streamKey: string): Promise<boolean> {
  return invoke("llm_http_stream_cancel", { streamKey });
}

export function httpGet(url: string, headers: HeaderPairs): Promise<HttpJsonResponse> {
  return invoke("http_get", { url, headers });
}
