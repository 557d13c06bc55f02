import { describe, expect, it } from "vitest";
import type { UrlProbeResult } from "../../model/types";
import { BUILTIN_URL, normalizePreviewUrl, previewTabTitle } from "./address";
import { pinFromClick } from "./pins";
import * as T from "./tabs";

describe("normalizePreviewUrl", () => {
  it.each([
    ["", BUILTIN_URL],
    ["   ", BUILTIN_URL],
    ["  localhost:3000  ", "http://localhost:3000"],
    ["localhost", "http://localhost"],
    ["127.0.0.1:8080/app", "http://127.0.0.1:8080/app"],
    [":5173", "http://localhost:5173"],
    [":5173/x", "http://localhost:5173/x"],
    ["http://example.test/a", "http://example.test/a"],
    ["https://example.test", "https://example.test"],
    ["frim://preview/gateway", "frim://preview/gateway"],
    ["frim://other", "frim://other"],
    ["example.com", "https://example.com"],
    ["www.example.com/path?q=1", "https://www.example.com/path?q=1"],
    // a colon followed by a letter is not a port
    [":abc", "https://:abc"],
    // never a script or an inline document in the frame
    ["javascript:alert(1)", "https://javascript:alert(1)"],
    ["JavaScript:alert(1)", "https://JavaScript:alert(1)"],
    ["data:text/html,x", "https://data:text/html,x"],
    ["  data:text/html;base64,PHNjcmlwdD4=", "https://data:text/html;base64,PHNjcmlwdD4="],
    ["file:///etc/passwd", "https://file:///etc/passwd"],
    ["about:blank", "https://about:blank"],
    // upper-case schemes are the same schemes, written the way the probe accepts them
    ["HTTP://localhost:3000/Path", "http://localhost:3000/Path"],
    ["HTTPS://Example.com", "https://Example.com"],
    ["FRIM://preview/gateway", "frim://preview/gateway"],
    ["LOCALHOST:3000", "http://LOCALHOST:3000"],
  ])("%j -> %j", (text, address) => {
    expect(normalizePreviewUrl(text)).toBe(address);
  });

  it("gives only addresses that start with frim://, http:// or https://", () => {
    const samples = [
      "javascript:void 0",
      "DATA:,x",
      "vbscript:x",
      "blob:http://x/y",
      " \tjavascript:x",
      "//evil.test",
      "mailto:a@b",
    ];
    for (const s of samples) expect(normalizePreviewUrl(s)).toMatch(/^(frim|https?):\/\//);
  });
});

describe("previewTabTitle", () => {
  it.each([
    [BUILTIN_URL, "Auth Gateway"],
    ["http://localhost:3000", "localhost:3000"],
    ["http://127.0.0.1:8080/app", "localhost:8080"],
    ["https://localhost", "localhost:80"],
    ["http://localhost/", "localhost:80"],
    ["https://www.example.com/a", "example.com"],
    ["https://www.www.example.com", "www.example.com"],
    ["https://docs.example.com", "docs.example.com"],
    ["HTTP://LOCALHOST:3000", "localhost:3000"],
    ["frim://settings/x", "settings"],
    ["https://javascript:alert(1)", "https://javascript:a"],
    ["not a url at all, really", "not a url at all, re"],
  ])("%j -> %j", (address, title) => {
    expect(previewTabTitle(address)).toBe(title);
  });
});

describe("pins", () => {
  const box = { left: 100, top: 50, width: 400, height: 200 };
  it.each([
    [100, 50, 0, 0],
    [500, 250, 100, 100],
    [300, 150, 50, 50],
    // halves round up, as Math.round does
    [102, 51, 1, 1], // 0.5 %, 0.5 %
    [101.9, 50.9, 0, 0], // 0.475 %, 0.45 %
    // a click a fraction outside the box stays within 0..100
    [99, 251, 0, 100],
  ])("a click at (%d, %d) is pinned at %d%%, %d%%", (cx, cy, x, y) => {
    const pin = pinFromClick(cx, cy, box, "localhost:5173");
    expect(pin).toEqual({ id: `pin-${x}-${y}`, label: `localhost:5173 (${x}%, ${y}%)`, x, y });
  });

  it("gives two clicks on one spot the same id", () => {
    expect(pinFromClick(200, 100, box, "a").id).toBe(pinFromClick(200, 100, box, "b").id);
  });
});

const probe = (url: string, frameBlocked: boolean): UrlProbeResult => ({
  url,
  reachable: true,
  statusCode: 200,
  title: url,
  frameBlocked,
  latencyMs: 1,
  error: null,
});

describe("the tab list", () => {
  const three = () => {
    let s = T.initialTabs();
    s = T.addTab(s, 1000);
    s = T.addTab(s, 2000);
    return s;
  };

  it("starts with one tab on the built-in page", () => {
    const s = T.initialTabs();
    expect(s.activeId).toBe("btab-1");
    expect(s.tabs).toEqual([
      expect.objectContaining({
        id: "btab-1",
        title: "Auth Gateway",
        url: BUILTIN_URL,
        history: [BUILTIN_URL],
        historyIndex: 0,
        loading: false,
      }),
    ]);
  });

  it("navigates with a probe for web addresses only, dropping forward entries", () => {
    let step = T.navigate(T.initialTabs(), "localhost:3000");
    expect(step.probe).toEqual({ tabId: "btab-1", address: "http://localhost:3000", seq: 1 });
    let tab = T.activeTab(step.state);
    expect(tab).toMatchObject({
      url: "http://localhost:3000",
      title: "localhost:3000",
      loading: true,
      historyIndex: 1,
    });
    step = T.navigate(step.state, ":4000");
    step = T.goHistory(step.state, -1);
    step = T.navigate(step.state, "");
    tab = T.activeTab(step.state);
    expect(step.probe).toBeNull();
    expect(tab.history).toEqual([BUILTIN_URL, "http://localhost:3000", BUILTIN_URL]);
    expect(tab).toMatchObject({ historyIndex: 2, loading: false, title: "Auth Gateway" });
    // an address may follow itself
    step = T.navigate(step.state, "");
    expect(T.activeTab(step.state).history).toHaveLength(4);
  });

  it("closes the only tab by taking it back to the built-in page; Back returns to the page before", () => {
    const shown = T.navigate(T.initialTabs(), "localhost:3000").state;
    const closed = T.closeTab(shown, "btab-1");
    expect(closed.state.tabs).toHaveLength(1);
    expect(T.activeTab(closed.state)).toMatchObject({
      url: BUILTIN_URL,
      history: [BUILTIN_URL, "http://localhost:3000", BUILTIN_URL],
    });
    const back = T.goHistory(closed.state, -1);
    expect(T.activeTab(back.state)).toMatchObject({
      url: "http://localhost:3000",
      title: "localhost:3000",
      loading: true,
    });
    expect(back.probe).toMatchObject({ address: "http://localhost:3000" });
  });

  it.each([
    ["the active first of three", "btab-1", "btab-1", ["btab-1000", "btab-2000"], "btab-1000"],
    ["the active last of three", "btab-2000", "btab-2000", ["btab-1", "btab-1000"], "btab-1000"],
    ["the active middle of three", "btab-1000", "btab-1000", ["btab-1", "btab-2000"], "btab-1"],
    ["an inactive tab", "btab-2000", "btab-1", ["btab-1000", "btab-2000"], "btab-2000"],
  ])("closing %s", (_what, active, closed, left, nowActive) => {
    const s = T.activate(three(), active);
    const next = T.closeTab(s, closed).state;
    expect(next.tabs.map((t) => t.id)).toEqual(left);
    expect(T.activeTab(next).id).toBe(nowActive);
  });

  it("adds tabs on the built-in page, made active, with ids that never clash", () => {
    const s = T.addTab(T.addTab(T.initialTabs(), 5), 5);
    expect(s.tabs.map((t) => t.id)).toEqual(["btab-1", "btab-5", "btab-5-1"]);
    expect(T.activeTab(s)).toMatchObject({ id: "btab-5-1", url: BUILTIN_URL, loading: false, probe: null });
  });

  it("treats an active id that names no tab as the first tab", () => {
    expect(T.activeTab({ ...three(), activeId: "gone" }).id).toBe("btab-1");
  });

  it("applies a probe only while its tab still waits for it", () => {
    const a = T.navigate(T.initialTabs(), "localhost:3001");
    const b = T.navigate(a.state, "localhost:3002");
    // A's late reply decides nothing about B
    const late = T.applyProbe(b.state, a.probe!, probe("http://localhost:3001", true));
    expect(T.activeTab(late)).toMatchObject({ url: "http://localhost:3002", loading: true, probe: null });
    const fresh = T.applyProbe(late, b.probe!, probe("http://localhost:3002", false));
    expect(T.activeTab(fresh)).toMatchObject({ loading: false, probe: { frameBlocked: false } });
    // A, B, then A again: the first A probe is still stale
    const again = T.navigate(fresh, "localhost:3001");
    expect(T.activeTab(T.applyProbe(again.state, a.probe!, probe("http://localhost:3001", true))).loading).toBe(true);
    // Back re-probes: an earlier reply for the entry reached does not count either
    const back = T.goHistory(again.state, -1);
    expect(T.activeTab(T.applyProbe(back.state, b.probe!, probe("x", true))).probe).toBeNull();
    expect(T.activeTab(T.applyProbe(back.state, back.probe!, probe("x", true))).probe?.frameBlocked).toBe(true);
  });

  it("applies a reply to its own tab while another is active, and drops it once the tab is closed", () => {
    const started = T.navigate(T.addTab(T.initialTabs(), 7), "localhost:3000");
    const switched = T.activate(started.state, "btab-1");
    const applied = T.applyProbe(switched, started.probe!, probe("http://localhost:3000", true));
    expect(applied.tabs.find((t) => t.id === "btab-7")?.probe?.frameBlocked).toBe(true);
    expect(T.activeTab(applied).id).toBe("btab-1");
    const closed = T.closeTab(switched, "btab-7").state;
    expect(T.applyProbe(closed, started.probe!, probe("http://localhost:3000", true))).toBe(closed);
  });

  it("ends loading with no probe when the probe call itself fails", () => {
    const s = T.navigate(T.initialTabs(), "localhost:3000");
    expect(T.activeTab(T.applyProbe(s.state, s.probe!, null))).toMatchObject({ loading: false, probe: null });
  });

  it("moves through history only within its ends", () => {
    const s = T.initialTabs();
    expect(T.goHistory(s, -1).state).toBe(s);
    expect(T.goHistory(s, 1).state).toBe(s);
    expect(T.canGoBack(T.activeTab(s))).toBe(false);
    const two = T.navigate(s, "localhost:1").state;
    expect(T.canGoBack(T.activeTab(two))).toBe(true);
    expect(T.canGoForward(T.activeTab(T.goHistory(two, -1).state))).toBe(true);
  });
});
