import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionSaver } from "./saver";

describe("SessionSaver", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    let list = 0;
    const started: number[] = [];
    const finishers: ((ok: boolean) => void)[] = [];
    const saver = new SessionSaver<number>(
      (value) =>
        new Promise<void>((resolve, reject) => {
          started.push(value);
          finishers.push((ok) => (ok ? resolve() : reject(new Error("disk full"))));
        }),
      () => list,
    );
    return {
      saver,
      started,
      change: (value: number) => {
        list = value;
        saver.schedule();
      },
      finish: async (ok = true) => {
        finishers.shift()!(ok);
        await vi.advanceTimersByTimeAsync(0);
      },
    };
  }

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
