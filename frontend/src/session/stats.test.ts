import { afterEach, describe, expect, it, vi } from "vitest";
import { settle } from "./testing/fakeEnvironment";
import { disposeStarted, setup } from "./testing/startedController";

afterEach(disposeStarted);

describe("local statistics", () => {
  it("polls every 5 s while the computers view is shown", async () => {
    vi.useFakeTimers();
    let release!: () => void;
    let calls = 0;
    const t = setup({
      stats: async () => {
        const call = ++calls;
        if (call === 3) await new Promise<void>((resolve) => (release = resolve));
        return { cpuPercent: call };
      },
    });
    expect(t.log.statsCalls).toBe(0);
    t.controller.set("activeView", "computers");
    await settle();
    expect(t.log.statsCalls).toBe(1);
    expect(t.state.localStats).toEqual({ cpuPercent: 1 });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.state.localStats).toEqual({ cpuPercent: 2 });
    await vi.advanceTimersByTimeAsync(5_000);
    t.controller.set("activeView", "session");
    release();
    await settle();
    expect(t.state.localStats).toEqual({ cpuPercent: 2 }); // the late answer is dropped
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.log.statsCalls).toBe(3);
  });
});
