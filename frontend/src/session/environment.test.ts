import { describe, expect, it } from "vitest";
import { broadcastSessionSaves } from "./environment";

describe("broadcastSessionSaves", () => {
  it("tells the other windows of a save, never the window that saved", async () => {
    const windows = [broadcastSessionSaves()!, broadcastSessionSaves()!];
    const heard = [0, 0];
    const stops = windows.map((w, i) => w.watch(() => heard[i]++));
    const delivered = () => new Promise((r) => setTimeout(r, 50));
    windows[0].announce();
    await delivered();
    expect(heard).toEqual([0, 1]);
    windows[1].announce();
    windows[1].announce();
    await delivered();
    expect(heard).toEqual([2, 1]);
    stops[0]();
    windows[1].announce();
    await delivered();
    expect(heard).toEqual([2, 1]);
    stops[1]();
  });
});
