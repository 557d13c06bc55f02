// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, click, key, mount, typeInto, unmountAll, type Mounted } from "../../layout/testRender";
import type { DesignComment } from "../../model/types";
import { BrowserPreview, type BrowserPreviewProps } from "./BrowserPreview";

// Every native call, answered by hand so a test decides when and in what order.
type Call = { cmd: string; args: unknown[]; resolve: (v: unknown) => void; reject: (e: unknown) => void };
const { calls, pending } = vi.hoisted(() => {
  const calls: Call[] = [];
  const pending =
    (cmd: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => {
        calls.push({ cmd, args, resolve, reject });
      });
  return { calls, pending };
});

// The demo site is a build setting; here it is a closed loopback port.
vi.mock("../../model/buildSettings", () => ({ demoSiteUrl: () => "http://127.0.0.1:9/demo" }));

vi.mock("../../native/commands", () => ({
  checkLocalhostUrls: pending("checkLocalhostUrls"),
  probeUrlMetadata: pending("probeUrlMetadata"),
  openNativeBrowserTab: pending("openNativeBrowserTab"),
  openExternalUrl: pending("openExternalUrl"),
}));

const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd);
async function settle(call: Call, value: unknown, ok = true) {
  await act(async () => {
    if (ok) call.resolve(value);
    else call.reject(value);
  });
}
const probeReply = (url: string, frameBlocked: boolean) => ({
  url,
  reachable: true,
  statusCode: 200,
  title: url,
  frameBlocked,
  latencyMs: 3,
  error: null,
});

let notify: ReturnType<typeof vi.fn<BrowserPreviewProps["onNotify"]>>;
let addComment: ReturnType<typeof vi.fn<BrowserPreviewProps["onAddDesignComment"]>>;

beforeEach(() => {
  calls.length = 0;
  notify = vi.fn();
  addComment = vi.fn();
});
afterEach(() => {
  unmountAll();
});

function open(designComments: DesignComment[] = []): Mounted {
  return mount(<BrowserPreview designComments={designComments} onAddDesignComment={addComment} onNotify={notify} />);
}

const address = (v: Mounted) => v.get<HTMLInputElement>("input[aria-label='Address']");
function go(v: Mounted, text: string) {
  const box = address(v);
  typeInto(box, text);
  key(box, { key: "Enter" });
}
const frame = (v: Mounted) => v.container.querySelector<HTMLIFrameElement>("iframe");
const lastProbe = () => callsOf("probeUrlMetadata").at(-1) as Call;

describe("the preview's frame", () => {
  it("shows the built-in page without probing, then a sandboxed frame for a web address", async () => {
    const v = open();
    expect(v.get("[data-testid=gateway-page]")).toBeTruthy();
    expect(frame(v)).toBeNull();
    expect(address(v).value).toBe("frim://preview/gateway");
    expect(callsOf("probeUrlMetadata")).toHaveLength(0);

    go(v, "localhost:3000");
    const f = frame(v) as HTMLIFrameElement;
    expect(f.getAttribute("src")).toBe("http://localhost:3000");
    expect(f.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin allow-forms allow-popups");
    expect(f.title).toBe("localhost:3000");
    expect(v.get(".bp-chip.active").textContent).toContain("localhost:3000");
    expect(address(v).value).toBe("http://localhost:3000");
    expect(lastProbe().args).toEqual(["http://localhost:3000"]);
    expect(v.get("button[title='Reload'] svg").getAttribute("class")).toContain("spin-icon");
    await settle(lastProbe(), probeReply("http://localhost:3000", false));
    expect(v.get("button[title='Reload'] svg").getAttribute("class") ?? "").not.toContain("spin-icon");
    expect(frame(v)).not.toBeNull();
  });

  it.each(["javascript:alert(1)", "data:text/html,<script>parent.x()</script>", "JAVASCRIPT:alert(1)"])(
    "never gives the frame %j as it was typed",
    (text) => {
      const v = open();
      go(v, text);
      const src = frame(v)?.getAttribute("src") ?? "";
      expect(src.startsWith("https://")).toBe(true);
      expect(lastProbe().args[0]).toBe(src);
    },
  );

  it("lets only the newest navigation's probe decide the notice", async () => {
    const v = open();
    go(v, "localhost:3001"); // slow
    const slow = lastProbe();
    go(v, "localhost:3002"); // fast, forbids frames
    await settle(lastProbe(), probeReply("http://localhost:3002", true));
    expect(v.get("[role=alert]").textContent).toContain("http://localhost:3002");
    go(v, "localhost:3003");
    const third = lastProbe();
    // the slow reply for 3001 says "blocked": it must not decide 3003
    await settle(slow, probeReply("http://localhost:3001", true));
    expect(v.container.querySelector("[role=alert]")).toBeNull();
    expect(frame(v)?.getAttribute("src")).toBe("http://localhost:3003");
    await settle(third, probeReply("http://localhost:3003", false));
    expect(frame(v)).not.toBeNull();
  });

  it("re-probes on Back and Forward, so the notice speaks of the entry shown", async () => {
    const v = open();
    go(v, "localhost:3001");
    await settle(lastProbe(), probeReply("http://localhost:3001", true));
    go(v, "localhost:3002");
    await settle(lastProbe(), probeReply("http://localhost:3002", false));
    expect(frame(v)).not.toBeNull();
    click(v.get("button[title='Back']"));
    expect(address(v).value).toBe("http://localhost:3001");
    expect(lastProbe().args).toEqual(["http://localhost:3001"]);
    // until the new reply, the frame shows (no stale notice)
    expect(frame(v)?.getAttribute("src")).toBe("http://localhost:3001");
    await settle(lastProbe(), probeReply("http://localhost:3001", true));
    expect(v.get("[role=alert]").textContent).toContain("Site blocks inline iframe embedding");
    click(v.get("button[title='Forward']"));
    expect(v.container.querySelector("[role=alert]")).toBeNull();
    expect((v.get("button[title='Forward']") as HTMLButtonElement).disabled).toBe(true);
  });

  it("ends the loading state when the probe call is rejected, keeping the frame", async () => {
    const v = open();
    go(v, "localhost:3000");
    await settle(lastProbe(), "worker task failed: boom", false);
    expect(v.get("button[title='Reload'] svg").getAttribute("class") ?? "").not.toContain("spin-icon");
    expect(frame(v)?.getAttribute("src")).toBe("http://localhost:3000");
  });

  it("makes the frame anew on reload and on a tab switch; reload on the built-in page only toasts", async () => {
    const v = open();
    click(v.get("button[title='Reload']"));
    expect(notify).toHaveBeenLastCalledWith("Reloaded tab", "frim://preview/gateway", "info");
    go(v, "localhost:3000");
    const first = frame(v);
    click(v.get("button[title='Reload']"));
    expect(notify).toHaveBeenLastCalledWith("Reloaded tab", "http://localhost:3000", "info");
    const second = frame(v);
    expect(second).not.toBe(first);
    click(v.get("button[title='New browser tab']"));
    expect(v.get("[data-testid=gateway-page]")).toBeTruthy();
    expect(callsOf("probeUrlMetadata")).toHaveLength(1);
    click(v.all(".bp-chip")[0]);
    expect(frame(v)).not.toBe(second);
    expect(frame(v)?.getAttribute("src")).toBe("http://localhost:3000");
  });

  it("follows the active tab in the address box, replacing typed text", () => {
    const v = open();
    go(v, "localhost:3000");
    click(v.get("button[title='New browser tab']"));
    typeInto(address(v), "half typed");
    click(v.all(".bp-chip")[0]);
    expect(address(v).value).toBe("http://localhost:3000");
    click(v.all(".bp-chip")[1]);
    expect(address(v).value).toBe("frim://preview/gateway");
  });

  it("closes tabs from their chips without activating them", () => {
    const v = open();
    click(v.get("button[title='New browser tab']"));
    click(v.get("button[title='New browser tab']"));
    expect(v.all(".bp-chip")).toHaveLength(3);
    click(v.all("button[title='Close browser tab']")[0]);
    expect(v.all(".bp-chip")).toHaveLength(2);
    expect(v.all(".bp-chip")[1].getAttribute("aria-selected")).toBe("true");
    click(v.all("button[title='Mute tab audio']")[0]);
    expect(v.all(".bp-chip")[0].getAttribute("aria-selected")).toBe("false");
    expect(v.all("button[title='Unmute tab audio']")).toHaveLength(1);
  });
});

describe("the notice and opening elsewhere", () => {
  it("offers the native window and the default browser for a site that forbids frames", async () => {
    const v = open();
    go(v, "localhost:3000");
    await settle(lastProbe(), probeReply("http://localhost:3000", true));
    expect(frame(v)).toBeNull();
    click(v.button("Open in Default Browser"));
    expect(callsOf("openExternalUrl")[0].args).toEqual(["http://localhost:3000"]);
    await settle(callsOf("openExternalUrl")[0], "Only http:// or https:// URLs can be opened externally", false);
    expect(notify).not.toHaveBeenCalled();

    click(v.button("Open in Native WebView2"));
    expect(callsOf("openNativeBrowserTab")[0].args).toEqual(["localhost:3000", "http://localhost:3000"]);
    await settle(callsOf("openNativeBrowserTab")[0], null);
    expect(notify).toHaveBeenLastCalledWith("Opened native WebView2 tab", "http://localhost:3000", "success");
    click(v.get("button[title^='Open in a native webview window']"));
    await settle(callsOf("openNativeBrowserTab")[1], "Invalid URL: empty host", false);
    expect(notify).toHaveBeenLastCalledWith("Could not open native tab", "Invalid URL: empty host", "error");
  });

  it("opens nothing natively from the built-in page", () => {
    const v = open();
    click(v.get("button[title^='Open in a native webview window']"));
    expect(callsOf("openNativeBrowserTab")).toHaveLength(0);
    expect(notify).toHaveBeenCalledWith(
      "Built-in preview active",
      "Enter any http:// or https:// URL to pop out a native WebView2 tab.",
      "info",
    );
  });

  it("offers no Design Mode overlay over the notice", async () => {
    const v = open();
    go(v, "localhost:3000");
    await settle(lastProbe(), probeReply("http://localhost:3000", true));
    click(v.button("Design"));
    expect(v.container.querySelector("[data-testid=design-overlay]")).toBeNull();
  });
});

describe("the ports pop-over", () => {
  it("scans when shown and on every opening, and navigates to what it found", async () => {
    const v = open();
    expect(callsOf("checkLocalhostUrls")).toHaveLength(1);
    expect(callsOf("checkLocalhostUrls")[0].args).toEqual([]);
    await settle(callsOf("checkLocalhostUrls")[0], [
      { port: 5173, url: "http://localhost:5173", host: "127.0.0.1", latencyMs: 2, alive: true },
    ]);
    expect(v.get("button[title='Detected localhost dev servers']").className).toContain("bp-ports-found");
    click(v.get("button[title='Detected localhost dev servers']"));
    expect(callsOf("checkLocalhostUrls")).toHaveLength(2);
    expect(v.get("[aria-label='Localhost Ports']").textContent).toContain("Localhost Ports (Scanning...)");
    await settle(callsOf("checkLocalhostUrls")[1], [
      { port: 3000, url: "http://localhost:3000", host: "::1", latencyMs: 4, alive: true },
      { port: 5173, url: "http://localhost:5173", host: "127.0.0.1", latencyMs: 2, alive: true },
    ]);
    const pop = v.get("[aria-label='Localhost Ports']");
    expect(pop.textContent).toContain("Localhost Ports (2)");
    expect([...pop.querySelectorAll(".popover-item")].map((b) => b.textContent)).toEqual([
      "Auth Gateway (Built-in)Demo",
      "localhost:30004ms",
      "localhost:51732ms",
      "Clear Cache & Cookies",
    ]);
    click(v.button("localhost:3000"));
    expect(v.container.querySelector("[aria-label='Localhost Ports']")).toBeNull();
    expect(frame(v)?.getAttribute("src")).toBe("http://localhost:3000");
  });

  it("counts a failed scan as no ports, and clears nothing but says so", async () => {
    const v = open();
    click(v.get("button[title='Detected localhost dev servers']"));
    await settle(callsOf("checkLocalhostUrls")[1], "no", false);
    // the first scan's late answer does not overwrite the newer one
    await settle(callsOf("checkLocalhostUrls")[0], [
      { port: 1, url: "http://localhost:1", host: "127.0.0.1", latencyMs: 1, alive: true },
    ]);
    expect(v.get("[aria-label='Localhost Ports']").textContent).toContain("No active local ports detected.");
    click(v.button("Clear Cache & Cookies"));
    expect(notify).toHaveBeenCalledWith(
      "Cleared browser cache & cookies",
      "Partition storage reset cleanly",
      "success",
    );
  });
});

describe("Design Mode", () => {
  function liveWithOverlay() {
    const v = open();
    go(v, "localhost:5173");
    click(v.button("Design"));
    const overlay = v.get("[data-testid=design-overlay]");
    overlay.getBoundingClientRect = () => ({
      left: 10,
      top: 20,
      width: 200,
      height: 100,
      right: 210,
      bottom: 120,
      x: 10,
      y: 20,
      toJSON: () => null,
    });
    return { v, overlay };
  }
  const clickAt = (el: Element, clientX: number, clientY: number) =>
    act(() => {
      el.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX, clientY }));
    });

  it("pins a click on the live page and applies the typed text", () => {
    const { v, overlay } = liveWithOverlay();
    clickAt(overlay, 60, 45); // 25 %, 25 %
    expect(v.get(".bp-pin-title").textContent).toBe("Design Mode Target: localhost:5173 (25%, 25%)");
    const box = v.get<HTMLInputElement>(".bp-pin-panel input");
    expect(document.activeElement).toBe(box);
    // blank text applies nothing
    typeInto(box, "   ");
    key(box, { key: "Enter" });
    expect(addComment).not.toHaveBeenCalled();
    typeInto(box, "  Make the header sticky ");
    key(box, { key: "Enter" });
    expect(addComment).toHaveBeenCalledWith("pin-25-25", "localhost:5173 (25%, 25%)", 25, 25, "Make the header sticky");
    expect(v.container.querySelector(".bp-pin-panel")).toBeNull();
    // a click on the overlay focused nothing: the keyboard goes to the Design button
    expect(document.activeElement).toBe(v.button("Design"));
  });

  it("keeps Escape in the pin's box to the box, and the text for the next pin", () => {
    // The window's Esc handling skips an event a field has already consumed.
    const seen: boolean[] = [];
    const onWindowKey = (e: KeyboardEvent) => seen.push(e.defaultPrevented);
    window.addEventListener("keydown", onWindowKey);
    try {
      const { v, overlay } = liveWithOverlay();
      clickAt(overlay, 110, 70);
      typeInto(v.get<HTMLInputElement>(".bp-pin-panel input"), "draft");
      const esc = key(v.get(".bp-pin-panel input"), { key: "Escape" });
      expect(esc.defaultPrevented).toBe(true);
      expect(seen.every((prevented) => prevented)).toBe(true);
      expect(v.container.querySelector(".bp-pin-panel")).toBeNull();
      expect(document.activeElement).toBe(v.button("Design"));
      clickAt(overlay, 210, 120);
      expect(v.get<HTMLInputElement>(".bp-pin-panel input").value).toBe("draft");
      expect(v.get(".bp-pin-title").textContent).toContain("(100%, 100%)");
    } finally {
      window.removeEventListener("keydown", onWindowKey);
    }
  });

  it("keeps a pin across tab switches but drops it on navigation and on leaving Design Mode", () => {
    const { v, overlay } = liveWithOverlay();
    clickAt(overlay, 60, 45);
    click(v.get("button[title='New browser tab']"));
    expect(v.get(".bp-pin-title").textContent).toContain("localhost:5173 (25%, 25%)");
    go(v, "localhost:9");
    expect(v.container.querySelector(".bp-pin-panel")).toBeNull();
    clickAt(v.get("[data-testid=design-overlay]"), 10, 20);
    expect(v.container.querySelector(".bp-pin-panel")).not.toBeNull();
    click(v.button("Design"));
    expect(v.container.querySelector(".bp-pin-panel")).toBeNull();
    expect(v.container.querySelector("[data-testid=design-overlay]")).toBeNull();
  });

  it("pins the built-in page's fixed targets, only in Design Mode", () => {
    const v = open([
      {
        id: "des-1",
        elementId: "pin-3-4",
        elementLabel: "localhost:3000 (3%, 4%)",
        xPercent: 3,
        yPercent: 4,
        text: "Bigger",
        timestamp: "Just now",
      },
    ]);
    expect(v.get(".bp-gateway-feedback").textContent).toBe("Pinned Design Feedback (1)localhost:3000 (3%, 4%)Bigger");
    click(v.get("[aria-label='P99 Auth Latency Card']"));
    expect(v.container.querySelector(".bp-pin-panel")).toBeNull();
    click(v.button("Verify AuthService RPCs"));
    expect(notify).toHaveBeenLastCalledWith(
      "Verified AuthService RPCs",
      "Login, Register, ValidateToken, RefreshToken returned 0 OK",
      "success",
    );

    click(v.button("Design"));
    click(v.get("[aria-label='REST Fallback Traffic Card']"));
    expect(v.get("[aria-label='REST Fallback Traffic Card']").className).toContain("pinned");
    expect(v.get(".bp-pin-title").textContent).toBe("Design Mode Target: REST Fallback Traffic Card");
    click(v.button("Verify AuthService RPCs"));
    expect(notify).toHaveBeenCalledTimes(1);
    typeInto(v.get<HTMLInputElement>(".bp-pin-panel input"), "Green");
    click(v.button("Apply with Frim Agent"));
    expect(addComment).toHaveBeenCalledWith("btn-cutover", "Verify AuthService CTA", 18, 78, "Green");
  });

  it("sends the demo button to the configured site", () => {
    const v = open();
    click(v.button("Test Live URL (127.0.0.1:9)"));
    expect(frame(v)?.getAttribute("src")).toBe("http://127.0.0.1:9/demo");
  });
});

describe("the control pill", () => {
  it("flips the active tab's control and says so", () => {
    const v = open();
    click(v.button("User Control"));
    expect(notify).toHaveBeenLastCalledWith("Frim Agent browser control enabled", "frim://preview/gateway", "info");
    expect(v.button("Agent Control").className).toContain("active");
    click(v.get("button[title='New browser tab']"));
    expect(v.button("User Control")).toBeTruthy();
    click(v.all(".bp-chip")[0]);
    click(v.button("Agent Control"));
    expect(notify).toHaveBeenLastCalledWith("User took browser control", "frim://preview/gateway", "info");
  });
});

describe("viewport presets", () => {
  it("gives the box the preset's width, at most the area's", () => {
    const v = open();
    const box = () => v.get(".bp-viewport");
    expect(box().style.width).toBe("");
    click(v.get("button[title='Viewport: 390px']"));
    expect(box().style.width).toBe("390px");
    expect(box().style.maxWidth).toBe("calc(100% - 24px)");
    expect(v.get("button[title='Viewport: 390px']").className).toContain("active");
    click(v.get("button[title='Viewport: Fill']"));
    expect(box().dataset.viewport).toBe("fill");
  });
});
