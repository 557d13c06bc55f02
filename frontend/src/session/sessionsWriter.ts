// Saves the session list without stalling the page. Each message is serialised once, when it
// is new or replaced; a worker keeps those texts and builds the request body, so a save of a
// long history costs the page's main thread only the messages that changed since the last one.
// Without a worker (or when it fails) the texts are kept here and joined on the main thread.
import type { Message, Session } from "../model/types";
import { isNativeRuntime, savePersistedSessionsBody, savePersistedSessionsText } from "../native";
import {
  hasMessageList,
  joinDocument,
  sessionHead,
  type MessageRef,
  type SaveReply,
  type SaveRequest,
  type TextsAhead,
  type WorkerRequest,
} from "./sessionsDocument";

/** What the writer needs of a worker; tests hand in one that runs in the same thread. */
export interface BodyWorker {
  postMessage(request: WorkerRequest): void;
  onmessage: ((event: MessageEvent<SaveReply>) => void) | null;
  onerror: ((event: Event) => void) | null;
  terminate(): void;
}

export interface SessionsWriterDeps {
  /** Null: no worker here. */
  makeWorker(): BodyWorker | null;
  saveBody(body: ArrayBuffer): Promise<void>;
  saveText(text: string): Promise<void>;
  /** The clock that ends a slice of work, and the pause between slices; tests hand in their own. */
  now?(): number;
  pause?(): Promise<void>;
  /** Runs `run` once the worker has been idle for workerIdleMs; answers the cancel. Tests hand in their own. */
  whenIdle?(run: () => void): () => void;
}

/**
 * The longest stretch of a save's work on the page's main thread (ms). The first save after
 * a start serialises every message, tens of milliseconds for a long history: it is done in
 * slices with the page drawing its frames between them.
 */
export const saveSliceMs = 6;

/**
 * New message texts go to the worker in batches of about this many characters while a save
 * is being put together: a message to a worker is copied on the sending thread, a few
 * milliseconds a megabyte.
 */
export const textsAheadChars = 256 * 1024;

/**
 * A worker idle this long after a save is let go, and a new one started by the next save is
 * sent every text again, in batches as after a start. An idle worker's engine collects nothing
 * (it collects as it allocates), so what its last saves left behind would stay for as long as
 * the page: their request bodies and the superseded texts of a streamed answer, about 10 MiB
 * after one long answer, on top of its copy of every text.
 */
export const workerIdleMs = 5000;

const afterIdle = (run: () => void) => {
  const timer = setTimeout(run, workerIdleMs);
  return () => clearTimeout(timer);
};

function defaultWorker(): BodyWorker | null {
  if (typeof Worker === "undefined" || !isNativeRuntime()) return null;
  try {
    return new Worker(new URL("./sessionsWriter.worker.ts", import.meta.url), {
      type: "module",
    }) as unknown as BodyWorker;
  } catch {
    return null;
  }
}

const defaults: SessionsWriterDeps = {
  makeWorker: defaultWorker,
  saveBody: savePersistedSessionsBody,
  saveText: savePersistedSessionsText,
};

const messageKey = (session: Session, message: Message) => `${session.id}\n${message.id}`;

/** A message that is not an object, kept as it was stored: written anew with every save. */
const isPlainMessage = (message: unknown): message is Message =>
  typeof message === "object" && message !== null && !Array.isArray(message);

export class SessionsWriter {
  private worker: BodyWorker | null | undefined;
  /** The message object whose text the worker holds, by key. */
  private readonly sent = new Map<string, Message>();
  /** Texts for the main-thread path. */
  private readonly texts = new WeakMap<Message, string>();
  private seq = 0;
  private pending: { seq: number; resolve: (body: ArrayBuffer) => void; reject: (error: Error) => void } | null = null;
  private saving = 0;
  private cancelIdle: (() => void) | null = null;

  constructor(private readonly deps: SessionsWriterDeps = defaults) {}

  /** Entries that are not sessions with a message list are written as they are. */
  save = async (sessions: readonly unknown[]): Promise<void> => {
    this.cancelIdle?.();
    this.cancelIdle = null;
    this.saving++;
    try {
      const worker = this.ensureWorker();
      if (worker) {
        let body: ArrayBuffer | null = null;
        try {
          body = await this.bodyFromWorker(worker, sessions);
        } catch {
          // the worker lost its texts or failed: this save is made here, the next asks it again
          this.sent.clear();
        }
        if (body) return await this.deps.saveBody(body);
      }
      return await this.deps.saveText(await this.documentHere(sessions));
    } finally {
      if (--this.saving === 0 && this.worker) this.cancelIdle = (this.deps.whenIdle ?? afterIdle)(this.letWorkerGo);
    }
  };

  dispose(): void {
    this.cancelIdle?.();
    this.worker?.terminate();
    this.worker = null;
    this.sent.clear();
  }

  private letWorkerGo = () => {
    this.cancelIdle = null;
    if (this.saving || !this.worker) return;
    this.worker.terminate();
    this.worker = undefined;
    this.sent.clear();
  };

  private ensureWorker(): BodyWorker | null {
    if (this.worker !== undefined) return this.worker;
    const worker = this.deps.makeWorker();
    this.worker = worker;
    if (worker) {
      worker.onmessage = (event) => {
        const reply = event.data;
        const p = this.pending;
        if (!p || p.seq !== reply.seq) return;
        this.pending = null;
        if ("body" in reply) p.resolve(reply.body);
        else p.reject(new Error(reply.error));
      };
      worker.onerror = () => {
        // a worker that cannot start (or broke) is not asked again
        this.worker = null;
        worker.terminate();
        const p = this.pending;
        this.pending = null;
        p?.reject(new Error("the save worker failed"));
      };
    }
    return worker;
  }

  /**
   * Each session's head and its messages as `message` turns them, in slices of at most about
   * saveSliceMs with a pause between them.
   */
  private async pieces<T>(
    sessions: readonly unknown[],
    message: (session: Session, message: Message) => T,
    plain: (session: Session, message: unknown, index: number) => T,
  ): Promise<({ head: string; messages: T[] } | { whole: string })[]> {
    const now = this.deps.now ?? (() => performance.now());
    const pause = this.deps.pause ?? (() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
    const out: ({ head: string; messages: T[] } | { whole: string })[] = [];
    let start = now();
    // The clock is read after every message, not every session: one session of a few hundred
    // long messages is tens of milliseconds of work on its own.
    const due = () => now() - start >= saveSliceMs;
    const breathe = async () => {
      await pause();
      start = now();
    };
    for (const session of sessions) {
      if (!hasMessageList(session)) {
        out.push({ whole: JSON.stringify(session) });
      } else {
        const messages: T[] = [];
        out.push({ head: sessionHead(session), messages });
        const list = session.messages as unknown[];
        for (let k = 0; k < list.length; k++) {
          const m = list[k];
          messages.push(isPlainMessage(m) ? message(session, m) : plain(session, m, k));
          if (due()) await breathe();
        }
      }
      if (due()) await breathe();
    }
    return out;
  }

  private async bodyFromWorker(worker: BodyWorker, sessions: readonly unknown[]): Promise<ArrayBuffer> {
    const names = new Set<string>();
    let ahead: TextsAhead = { texts: [] };
    let aheadChars = 0;
    const sendAhead = () => {
      if (ahead.texts.length) worker.postMessage(ahead);
      ahead = { texts: [] };
      aheadChars = 0;
    };
    const parts = await this.pieces(
      sessions,
      (session, message): MessageRef => {
        const key = messageKey(session, message);
        const repeated = names.has(key);
        names.add(key);
        if (this.sent.get(key) === message) return { key };
        this.sent.set(key, message);
        const text = JSON.stringify(message);
        // The worker keeps one text a key: another message under a key this save has named
        // already goes in the request, where its place in the document is.
        if (repeated) return { key, text };
        ahead.texts.push({ key, text });
        aheadChars += text.length;
        if (aheadChars >= textsAheadChars) sendAhead();
        return { key };
      },
      (session, message, index): MessageRef => ({
        key: `${session.id}\n\u0000${index}`,
        text: JSON.stringify(message),
      }),
    );
    sendAhead();
    // stopped meanwhile (dispose, or it broke): the caller saves on this thread
    if (this.worker !== worker) throw new Error("the save worker stopped");
    const seq = ++this.seq;
    const request: SaveRequest = { seq, sessions: parts };
    for (const key of [...this.sent.keys()]) if (!names.has(key)) this.sent.delete(key);
    return new Promise((resolve, reject) => {
      this.pending?.reject(new Error("superseded"));
      this.pending = { seq, resolve, reject };
      worker.postMessage(request);
    });
  }

  private async documentHere(sessions: readonly unknown[]): Promise<string> {
    const parts = await this.pieces(
      sessions,
      (_session, message) => {
        let text = this.texts.get(message);
        if (text === undefined) this.texts.set(message, (text = JSON.stringify(message)));
        return text;
      },
      (_session, message) => JSON.stringify(message),
    );
    return joinDocument(parts);
  }
}
