import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionSaver } from "./saver";

describe("SessionSaver", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    let list = 0;
    const started: number[] = [];
    const startedAt: number[] = [];
    const t0 = Date.now();
    let finished = 0;
    const finishers: ((ok: boolean) => void)[] = [];
    const saver = new SessionSaver<number>(
      (value) =>
        new Promise<void>((resolve, reject) => {
          started.push(value);
          startedAt.push(Date.now() - t0);
          finishers.push((ok) => (ok ? resolve() : reject(new Error("disk full"))));
        }),
      () => list,
    );
    return {
      saver,
      started,
      startedAt,
      get finished() {
        return finished;
      },
      change: (value: number) => {
        list = value;
        saver.schedule();
      },
      finish: async (ok = true) => {
        finished++;
        finishers.shift()!(ok);
        await vi.advanceTimersByTimeAsync(0);
      },
    };
  }

  it("saves a list that never stays quiet at least every 3 s", async () => {
    const t = setup();
    // a change every 90 ms, as a streaming answer makes them, for 10 s
    for (let i = 1; i <= 111; i++) {
      t.change(i);
      await vi.advanceTimersByTimeAsync(90);
      if (t.started.length > 0 && t.started.length > t.finished) await t.finish();
    }
    expect(t.started.length).toBeGreaterThanOrEqual(3);
    const times = t.startedAt;
    expect(times[0]).toBeLessThanOrEqual(3_000);
    for (let k = 1; k < times.length; k++) expect(times[k] - times[k - 1]).toBeLessThanOrEqual(3_000 + 90);
  });

  it("saves what is pending at once when asked, and answers once that save and one in flight have ended", async () => {
    const t = setup();
    t.change(1);
    await vi.advanceTimersByTimeAsync(800);
    expect(t.started).toEqual([1]);
    t.change(2); // made while the first save runs
    let done = false;
    const now = t.saver.saveNow().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await t.finish();
    expect(t.started).toEqual([1, 2]);
    expect(done).toBe(false);
    await t.finish();
    await now;
    expect(done).toBe(true);
    // nothing pending: nothing saved
    await t.saver.saveNow();
    expect(t.started).toEqual([1, 2]);
  });

  it("waits for 800 ms of quiet and saves the latest list once", async () => {
    const t = setup();
    t.change(1);
    await vi.advanceTimersByTimeAsync(500);
    t.change(2);
    await vi.advanceTimersByTimeAsync(799);
    expect(t.started).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.started).toEqual([2]);
  });

  it("never runs two saves at once, and saves once more after a change made meanwhile", async () => {
    const t = setup();
    t.change(1);
    await vi.advanceTimersByTimeAsync(800);
    t.change(2);
    await vi.advanceTimersByTimeAsync(800);
    t.change(3);
    await vi.advanceTimersByTimeAsync(800);
    expect(t.started).toEqual([1]); // the first is still writing
    await t.finish();
    expect(t.started).toEqual([1, 3]); // one more, with the newest list
    await t.finish();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.started).toEqual([1, 3]);
  });

  it("leaves a change still in its quiet spell to its own timer", async () => {
    const t = setup();
    t.change(1);
    await vi.advanceTimersByTimeAsync(800);
    t.change(2);
    await t.finish();
    expect(t.started).toEqual([1]);
    await vi.advanceTimersByTimeAsync(800);
    expect(t.started).toEqual([1, 2]);
  });

  it("ignores a failed save; the next change tries again", async () => {
    const t = setup();
    t.change(1);
    await vi.advanceTimersByTimeAsync(800);
    await t.finish(false);
    t.change(2);
    await vi.advanceTimersByTimeAsync(800);
    expect(t.started).toEqual([1, 2]);
  });

  it("drops a pending save when disposed", async () => {
    const t = setup();
    t.change(1);
    t.saver.dispose();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(t.started).toEqual([]);
  });
});
