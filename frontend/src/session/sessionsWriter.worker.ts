// Puts the sessions document's request body together off the page's main thread.
import { buildSaveBody, type SaveReply, type SaveRequest } from "./sessionsDocument";

const cache = new Map<string, string>();

self.onmessage = (event: MessageEvent<SaveRequest>) => {
  const { seq } = event.data;
  let reply: SaveReply;
  try {
    const body = buildSaveBody(cache, event.data);
    (self as unknown as Worker).postMessage({ seq, body } satisfies SaveReply, [body]);
    return;
  } catch (error) {
    cache.clear();
    reply = { seq, error: String(error) };
  }
  (self as unknown as Worker).postMessage(reply);
};
