import { afterEach, describe, expect, it, vi } from "vitest";
import { disposeStarted, setup } from "./testing/startedController";

afterEach(disposeStarted);

describe("toasts", () => {
  it("keeps the newest four and removes each 3,400 ms after it appeared", async () => {
    vi.useFakeTimers();
    const t = setup();
    for (let i = 1; i <= 5; i++) {
      t.controller.pushToast(`t${i}`, i === 1 ? undefined : "d", i === 5 ? "warning" : undefined);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(t.state.toasts.map((x) => x.title)).toEqual(["t2", "t3", "t4", "t5"]);
    expect(t.state.toasts[3]).toMatchObject({ variant: "warning", description: "d" });
    await vi.advanceTimersByTimeAsync(3_400 - 1_000 + 200 - 1); // t2 appeared at 200 ms
    expect(t.state.toasts.map((x) => x.title)).toEqual(["t2", "t3", "t4", "t5"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.state.toasts.map((x) => x.title)).toEqual(["t3", "t4", "t5"]);
    t.controller.dismissToast(t.state.toasts[0].id);
    expect(t.state.toasts.map((x) => x.title)).toEqual(["t4", "t5"]);
  });
});
