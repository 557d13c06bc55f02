import { describe, expect, it } from "vitest";
import { broadcastSessionNotices, type SessionNotice } from "./environment";

describe("broadcastSessionNotices", () => {
  it("tells the other windows of a save and of deleted sessions, never the window that did it", async () => {
    const windows = [broadcastSessionNotices()!, broadcastSessionNotices()!];
    const heard: SessionNotice[][] = [[], []];
    const stops = windows.map((w, i) => w.watch((notice) => heard[i].push(notice)));
    const delivered = () => new Promise((r) => setTimeout(r, 50));
    windows[0].announceSave();
    await delivered();
    expect(heard).toEqual([[], [{ kind: "saved" }]]);
    windows[1].announceDeleted(["sess-1", "sess-2"]);
    windows[1].announceSave();
    await delivered();
    expect(heard[0]).toEqual([{ kind: "deleted", ids: ["sess-1", "sess-2"] }, { kind: "saved" }]);
    expect(heard[1]).toHaveLength(1);
    stops[0]();
    windows[1].announceSave();
    await delivered();
    expect(heard[0]).toHaveLength(2);
    stops[1]();
  });

  it("ignores what on its channel is no notice", async () => {
    const window = broadcastSessionNotices()!;
    const heard: SessionNotice[] = [];
    const stop = window.watch((notice) => heard.push(notice));
    const stranger = new BroadcastChannel("frim-sessions");
    for (const data of [
      "saved",
      null,
      { kind: "deleted" },
      { kind: "deleted", ids: "sess-1" },
      { kind: "other" },
      { kind: "deleted", ids: ["sess-1", 7] },
    ]) {
      stranger.postMessage(data);
    }
    await new Promise((r) => setTimeout(r, 50));
    expect(heard).toEqual([{ kind: "deleted", ids: ["sess-1"] }]);
    stranger.close();
    stop();
  });
});
