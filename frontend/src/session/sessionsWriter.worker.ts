// Puts the sessions document's request body together off the page's main thread.
import { answerWorkerRequest, type TextCache, type WorkerRequest } from "./sessionsDocument";

const cache: TextCache = new Map();

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  const reply = answerWorkerRequest(cache, event.data);
  if (!reply) return;
  if ("body" in reply) (self as unknown as Worker).postMessage(reply, [reply.body]);
  else (self as unknown as Worker).postMessage(reply);
};
