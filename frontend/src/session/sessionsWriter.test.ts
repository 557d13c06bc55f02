import { describe, expect, it } from "vitest";
import type { Message, Session } from "../model/types";
import { answerWorkerRequest, type SaveReply, type TextCache, type WorkerRequest } from "./sessionsDocument";
import {
  SessionsWriter,
  saveSliceMs,
  textsAheadChars,
  workerIdleMs,
  type BodyWorker,
  type SessionsWriterDeps,
} from "./sessionsWriter";

const message = (id: string, content: string, extra: Partial<Message> = {}): Message => ({
  id,
  role: "assistant",
  content,
  timestamp: "Now",
  ...extra,
});

function session(id: string, messages: Message[], extra: Partial<Session> = {}): Session {
  return {
    id,
    title: `Title of ${id}`,
    workspaceId: "ws",
    workspaceName: "ws",
    workspaceKind: "local",
    branch: "main",
    status: "idle",
    updatedLabel: "Now",
    modelId: "m",
    reasoning: "medium",
    autonomy: "manual",
    specMode: false,
    tokensUsed: 0,
    costUsd: 0,
    durationLabel: "0s",
    files: [],
    diffComments: [],
    designComments: [],
    messages,
    ...extra,
  };
}

// Text that JSON has to escape, and text that only looks escaped.
const awkward = 'quotes " and \\ backslashes, \\u0000 as text, a real \u0000, a tab\t, line\nbreaks, "}]" and 🙂';

/** A worker that runs the real body builder in this thread, a tick later, and counts what it was sent. */
function inThreadWorker(log: { texts: number; posts: number; batches?: number[] }, failOn?: number): BodyWorker {
  const cache: TextCache = new Map();
  const w: BodyWorker = {
    onmessage: null,
    onerror: null,
    terminate: () => {},
    postMessage(request: WorkerRequest) {
      if ("texts" in request) {
        log.texts += request.texts.length;
        log.batches?.push(request.texts.reduce((n, t) => n + t.text.length, 0));
      } else {
        log.posts++;
        for (const s of request.sessions)
          for (const m of "messages" in s ? s.messages : []) if (m.text !== undefined) log.texts++;
      }
      const restarted = !("texts" in request) && log.posts === failOn;
      setTimeout(() => {
        if (restarted) cache.clear(); // the worker was restarted and lost its texts
        const reply = answerWorkerRequest(cache, request);
        if (reply) w.onmessage?.({ data: reply } as MessageEvent<SaveReply>);
      });
    },
  };
  return w;
}

function writer(worker: BodyWorker | null, extra: Partial<SessionsWriterDeps> = {}) {
  const saved: { via: "body" | "text"; list: unknown }[] = [];
  const w = new SessionsWriter({
    ...extra,
    makeWorker: () => worker,
    saveBody: async (body) => {
      const args = JSON.parse(new TextDecoder().decode(body)) as { data: string };
      saved.push({ via: "body", list: JSON.parse(args.data) });
    },
    saveText: async (text) => void saved.push({ via: "text", list: JSON.parse(text) }),
  });
  return { w, saved };
}

describe("SessionsWriter", () => {
  const a1 = message("m1", awkward, {
    steps: [{ id: "s1", title: "t", status: "done", expanded: true, notes: [awkward], tools: [] }],
  });
  const a2 = message("m2", "second");
  const list = [session("s-a", [a1, a2]), session("s-b", [], { title: awkward })];

  it.each([
    ["through a worker", true],
    ["on the main thread", false],
  ])("stores the same list as serialising it whole, %s", async (_name, withWorker) => {
    const { w, saved } = writer(withWorker ? inThreadWorker({ texts: 0, posts: 0 }) : null);
    await w.save(list);
    expect(saved).toHaveLength(1);
    expect(saved[0].via).toBe(withWorker ? "body" : "text");
    expect(saved[0].list).toEqual(JSON.parse(JSON.stringify(list)));
    await w.save([]);
    expect(saved[1].list).toEqual([]);
  });

  it.each([
    ["through a worker", true],
    ["on the main thread", false],
  ])("writes entries it cannot show exactly as they were stored, twice in a row, %s", async (_name, withWorker) => {
    const { w, saved } = writer(withWorker ? inThreadWorker({ texts: 0, posts: 0 }) : null);
    const stored = [
      session("s-null", [null as unknown as Message, a2, message("m4", "x", { steps: [null as never] })]),
      42,
      "text",
      null,
      [1, 2, 3],
      { ...session("s-obj", []), messages: { a: awkward } },
      { title: "no id", messages: [a1] },
    ];
    await w.save(stored);
    await w.save(stored);
    expect(saved.map((s) => s.list)).toEqual([JSON.parse(JSON.stringify(stored)), JSON.parse(JSON.stringify(stored))]);
  });

  it("sends the worker only the messages that changed since the last save", async () => {
    const log = { texts: 0, posts: 0 };
    const { w, saved } = writer(inThreadWorker(log));
    await w.save(list);
    expect(log.texts).toBe(2);
    const changed = message("m2", "second, edited");
    const next = [session("s-a", [a1, changed, message("m3", "new")]), list[1]];
    await w.save(next);
    expect(log.texts).toBe(4);
    expect(saved[1].list).toEqual(JSON.parse(JSON.stringify(next)));
    // a message moved to another session is another message there
    const moved = [session("s-b", [a1])];
    await w.save(moved);
    expect(log.texts).toBe(5);
    expect(saved[2].list).toEqual(JSON.parse(JSON.stringify(moved)));
  });

  it("saves on the main thread when the worker lost its texts, then gives the worker every text again", async () => {
    const log = { texts: 0, posts: 0 };
    const { w, saved } = writer(inThreadWorker(log, 2));
    await w.save(list);
    await w.save(list); // the worker answers that it has no text for m1
    expect(saved.map((s) => s.via)).toEqual(["body", "text"]);
    expect(saved[1].list).toEqual(JSON.parse(JSON.stringify(list)));
    await w.save(list);
    expect(saved[2]).toEqual({ via: "body", list: JSON.parse(JSON.stringify(list)) });
    expect(log.texts).toBe(4);
  });

  it.each([
    ["through a worker", true],
    ["on the main thread", false],
  ])("serialises a long list in slices with the page's turn between them, %s", async (_name, withWorker) => {
    const long = Array.from({ length: 40 }, (_, i) => session(`s-${i}`, [message(`m-${i}`, `text ${i}`)]));
    let clock = 0;
    let pauses = 0;
    const { w, saved } = writer(withWorker ? inThreadWorker({ texts: 0, posts: 0 }) : null, {
      now: () => (clock += 2), // every session takes about 2 ms
      pause: async () => void pauses++,
    });
    await w.save(long);
    expect(pauses).toBeGreaterThanOrEqual(10);
    expect(saved).toEqual([{ via: withWorker ? "body" : "text", list: JSON.parse(JSON.stringify(long)) }]);
  });

  it.each([
    ["through a worker", true],
    ["on the main thread", false],
  ])("pauses inside one session of many messages, %s", async (_name, withWorker) => {
    const one = [
      session(
        "s-long",
        Array.from({ length: 60 }, (_, i) => message(`m-${i}`, `text ${i}`)),
      ),
    ];
    let clock = 0;
    let pauses = 0;
    const { w, saved } = writer(withWorker ? inThreadWorker({ texts: 0, posts: 0 }) : null, {
      now: () => clock++, // the clock is read once a message, and every message takes about 1 ms
      pause: async () => void pauses++,
    });
    await w.save(one);
    expect(pauses).toBeGreaterThanOrEqual(60 / saveSliceMs - 1);
    expect(saved).toEqual([{ via: withWorker ? "body" : "text", list: JSON.parse(JSON.stringify(one)) }]);
  });

  it("saves on the main thread when the worker is stopped between two slices", async () => {
    const log = { texts: 0, posts: 0 };
    let clock = 0;
    let stop = () => {};
    const { w, saved } = writer(inThreadWorker(log), { now: () => (clock += 10), pause: async () => stop() });
    stop = () => w.dispose();
    await w.save(list);
    expect(log.posts).toBe(0);
    expect(saved).toEqual([{ via: "text", list: JSON.parse(JSON.stringify(list)) }]);
  });

  it("sends new texts to the worker ahead of the request, in batches, and the request names them by key", async () => {
    const long = "x".repeat(40_000);
    const many = [
      session(
        "s-long",
        Array.from({ length: 20 }, (_, i) => message(`m-${i}`, `${i} ${long}`)),
      ),
    ];
    const log = { texts: 0, posts: 0, batches: [] as number[] };
    const worker = inThreadWorker(log);
    const sentInline: number[] = [];
    const post = worker.postMessage.bind(worker);
    worker.postMessage = (request) => {
      if (!("texts" in request))
        for (const s of request.sessions) if ("messages" in s) sentInline.push(s.messages.filter((m) => m.text).length);
      post(request);
    };
    const { w, saved } = writer(worker);
    await w.save(many);
    expect(log.batches.length).toBeGreaterThan(2);
    expect(Math.max(...log.batches)).toBeLessThan(textsAheadChars + 50_000);
    expect(log.texts).toBe(20);
    expect(sentInline).toEqual([0]);
    expect(saved).toEqual([{ via: "body", list: JSON.parse(JSON.stringify(many)) }]);
  });

  it("keeps two different messages stored under one id apart", async () => {
    const twice = [session("s-twice", [message("same", "the first"), message("same", "the second")])];
    const { w, saved } = writer(inThreadWorker({ texts: 0, posts: 0 }));
    await w.save(twice);
    await w.save(twice);
    const contents = saved.map((s) => (s.list as Session[])[0].messages.map((m) => m.content));
    expect(saved.map((s) => s.via)).toEqual(["body", "body"]);
    expect(contents).toEqual([
      ["the first", "the second"],
      ["the first", "the second"],
    ]);
  });

  it("lets a worker go once idle; the next save starts another and sends it every text again", async () => {
    const log = { texts: 0, posts: 0 };
    let made = 0;
    let stopped = 0;
    const idle: { run: (() => void) | null; cancelled: number } = { run: null, cancelled: 0 };
    const saved: unknown[] = [];
    const w = new SessionsWriter({
      makeWorker: () => {
        made++;
        const worker = inThreadWorker(log);
        worker.terminate = () => void stopped++;
        return worker;
      },
      saveBody: async (body) => void saved.push(JSON.parse(JSON.parse(new TextDecoder().decode(body)).data)),
      saveText: async () => {
        throw new Error("saved on the main thread");
      },
      whenIdle: (run) => {
        idle.run = run;
        return () => void idle.cancelled++;
      },
    });
    await w.save(list);
    await w.save(list); // within the idle time: the same worker, nothing sent again
    expect([made, stopped, log.texts, idle.cancelled]).toEqual([1, 0, 2, 1]);

    // A release that comes late, with a save under way, leaves that save its worker.
    const stale = idle.run!;
    const during = w.save(list);
    stale();
    await during;
    expect([made, stopped]).toEqual([1, 0]);

    idle.run!();
    expect(stopped).toBe(1);
    await w.save(list);
    expect([made, log.texts]).toEqual([2, 4]);
    expect(saved).toHaveLength(4);
    for (const list_ of saved) expect(list_).toEqual(JSON.parse(JSON.stringify(list)));
    expect(workerIdleMs).toBeGreaterThan(3000); // longer than the wait before a save while a turn streams
  });

  it("stops asking a worker that failed", async () => {
    let posts = 0;
    const broken: BodyWorker = {
      onmessage: null,
      onerror: null,
      terminate: () => {},
      postMessage(request) {
        if ("texts" in request) return;
        posts++;
        setTimeout(() => broken.onerror?.(new Event("error")));
      },
    };
    const { w, saved } = writer(broken);
    await w.save(list);
    await w.save(list);
    expect(posts).toBe(1);
    expect(saved.map((s) => s.via)).toEqual(["text", "text"]);
  });
});
