// The sessions document put together from pieces that are serialised once: each message's
// JSON text is kept until the message changes (messages are replaced, never edited, so the
// object itself says whether its text is still good). The text is the same JSON as the whole
// list serialised at once, but for the key order inside a session (its messages come last).
import type { Session } from "../model/types";

/** A session ready to be joined into the document: its other fields, and its messages' texts. */
export type SessionPieces<Text = string> =
  | {
      /** The session's JSON text without its messages. */
      head: string;
      messages: readonly Text[];
    }
  /** An entry written as one text: one the window cannot show, kept as it was stored. */
  | { whole: string };

/** Whether an entry of the list is written as a head and its messages, each kept apart. */
export function hasMessageList(entry: unknown): entry is Session {
  return (
    typeof entry === "object" &&
    entry !== null &&
    !Array.isArray(entry) &&
    typeof (entry as Session).id === "string" &&
    Array.isArray((entry as Session).messages)
  );
}

export function sessionHead(session: Session): string {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  const { messages, ...rest } = session;
  return JSON.stringify(rest);
}

const identity = (s: string) => s;

/**
 * The document's text from its pieces, each passed through `escape` except the message texts,
 * which the caller hands in already escaped (the request body holds the document as a JSON
 * string, so a piece escaped once can be used for every save).
 */
export function joinDocument(sessions: readonly SessionPieces[], escape: (s: string) => string = identity): string {
  return documentParts(sessions, escape).join("");
}

/** The document's text as its pieces in order, message texts as they were handed in. */
function documentParts<Text>(
  sessions: readonly SessionPieces<Text>[],
  escape: (s: string) => string,
): (string | Text)[] {
  const quote = escape('"');
  const parts: (string | Text)[] = ["["];
  sessions.forEach((s, i) => {
    if (i > 0) parts.push(",");
    if ("whole" in s) {
      parts.push(escape(s.whole));
      return;
    }
    const open = s.head.slice(0, -1);
    parts.push(escape(open), open.length > 1 ? "," : "", `${quote}messages${quote}:[`);
    s.messages.forEach((m, k) => {
      if (k > 0) parts.push(",");
      parts.push(m);
    });
    parts.push("]}");
  });
  parts.push("]");
  return parts;
}

/** A text's form inside a JSON string. */
export function escapeJsonText(text: string): string {
  return JSON.stringify(text).slice(1, -1);
}

// ---- the worker's side ----

/** A message as the page sends it: its key, and its text when the worker may not have it. */
export type MessageRef = { key: string; text?: string };

export interface SaveRequest {
  seq: number;
  sessions: ({ head: string; messages: MessageRef[] } | { whole: string })[];
}

/**
 * Message texts sent to the worker ahead of the request that names them by key, a batch at a
 * time: the first save after a start sends every message, and one message to the worker with
 * all of them in it (megabytes) is copied on the page's main thread in one go.
 */
export interface TextsAhead {
  texts: { key: string; text: string }[];
}

export type WorkerRequest = SaveRequest | TextsAhead;

/**
 * Each message's text as it stands in the request body (escaped, as UTF-8), kept between saves.
 * Bytes, not text: a save then copies them into the body and leaves nothing behind in the
 * worker, where a body put together as text left the whole document several times over
 * (the joined text, its encoding) until the worker's next collection.
 */
export type TextCache = Map<string, Uint8Array>;

const encoder = new TextEncoder();
const bodyText = (text: string) => encoder.encode(escapeJsonText(text));

/** Keeps texts sent ahead until the request that names them (which drops those it does not). */
export function cacheTexts(cache: TextCache, { texts }: TextsAhead): void {
  for (const { key, text } of texts) cache.set(key, bodyText(text));
}

export type SaveReply = { seq: number; body: ArrayBuffer } | { seq: number; error: string };

/** What the worker does with one message: keeps texts sent ahead, or answers a request. */
export function answerWorkerRequest(cache: TextCache, request: WorkerRequest): SaveReply | null {
  if ("texts" in request) {
    cacheTexts(cache, request);
    return null;
  }
  try {
    return { seq: request.seq, body: buildSaveBody(cache, request) };
  } catch (error) {
    cache.clear();
    return { seq: request.seq, error: String(error) };
  }
}

/**
 * The request body `{"data": document}` as UTF-8, from a request whose unchanged messages come
 * by key only; `cache` keeps each message's escaped text between saves, and loses the keys a
 * save no longer names.
 */
export function buildSaveBody(cache: TextCache, request: SaveRequest): ArrayBuffer {
  const used = new Set<string>();
  const sessions = request.sessions.map((s): SessionPieces<Uint8Array> =>
    "whole" in s
      ? s
      : {
          head: s.head,
          messages: s.messages.map((m) => {
            const text = m.text === undefined ? cache.get(m.key) : bodyText(m.text);
            if (text === undefined) throw new Error(`no text for message ${m.key}`);
            if (m.text !== undefined) cache.set(m.key, text);
            used.add(m.key);
            return text;
          }),
        },
  );
  for (const key of [...cache.keys()]) if (!used.has(key)) cache.delete(key);
  // The separators recur once per message: each text is encoded once per save.
  const encoded = new Map<string, Uint8Array>();
  const bytes = (part: string | Uint8Array) => {
    if (typeof part !== "string") return part;
    let b = encoded.get(part);
    if (!b) encoded.set(part, (b = encoder.encode(part)));
    return b;
  };
  const parts = ['{"data":"', ...documentParts(sessions, escapeJsonText), '"}'].map(bytes);
  const body = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    body.set(part, at);
    at += part.length;
  }
  return body.buffer;
}
