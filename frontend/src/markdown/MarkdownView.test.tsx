// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, click, mount, unmountAll } from "../layout/testRender";
import { blockGap, blocksToShow, catchUpDrawings, MarkdownView, newBlocksPerDrawing } from "./MarkdownView";
import type { Block } from "./blocks";

const opened: string[] = [];
vi.mock("../native/commands", () => ({
  openExternalUrl: async (url: string) => {
    opened.push(url);
  },
}));

afterEach(() => {
  opened.length = 0;
  vi.useRealTimers();
  unmountAll();
  document.body.innerHTML = "";
});

describe("MarkdownView", () => {
  it("draws every block with its class, in order", () => {
    const md = [
      "# Head",
      "para **bold** and `code`",
      "> quoted",
      "---",
      "- a",
      "- b",
      "",
      "1. one",
      "",
      "| x | y |",
      "|---|---|",
      "| 1 | 2 |",
      "```ts",
      "let a = 1;",
      "```",
    ].join("\n");
    const view = mount(<MarkdownView text={md} />);
    const body = view.get(".md-body");
    expect(body.children).toHaveLength(1);
    expect([...body.children[0].children].map((c) => `${c.tagName.toLowerCase()}.${c.className}`)).toEqual([
      "h3.md-heading",
      "p.md-p",
      "blockquote.md-blockquote",
      "hr.md-hr",
      "ul.md-list",
      "ol.md-list",
      "div.md-table-wrap",
      "div.md-pre-wrap",
    ]);
    expect(view.get("p.md-p strong").textContent).toBe("bold");
    expect(view.get("code.md-inline-code").textContent).toBe("code");
    expect(view.all("table.md-table th").map((c) => c.textContent)).toEqual(["x", "y"]);
    expect(view.get(".md-pre-header span").textContent).toBe("ts");
    expect(view.get("pre.md-pre code").textContent).toBe("let a = 1;");
  });

  it("draws a long answer in groups, spaced as its blocks", () => {
    // 150 blocks: heading, paragraph, code, repeated
    const parts: string[] = [];
    for (let i = 0; i < 50; i++) parts.push(`## Part ${i}`, "", `Text ${i}.`, "", "```", `code ${i}`, "```", "");
    const view = mount(<MarkdownView text={parts.join("\n")} />);
    const groups = view.all(".md-body > .md-group");
    expect(groups.map((g) => g.children.length)).toEqual([32, 32, 32, 32, 22]);
    // the groups start at blocks 32 (code), 64 (paragraph after a heading), 96 (heading) and 128 (code)
    expect(groups.map((g) => g.style.marginTop)).toEqual(["", "12px", "8px", "14px", "12px"]);
    expect(view.all(".md-group > *")).toHaveLength(150);
    expect(view.all(".md-heading").at(-1)?.textContent).toBe("Part 49");
  });

  it.each([
    ["a few new blocks: all of them", 10, 13, 13],
    ["an update's worth: a frame's share", 10, 60, 10 + newBlocksPerDrawing],
    ["a backlog too long for that share: a share that clears it in time", 0, 3000, Math.ceil(3000 / catchUpDrawings)],
    ["nothing new", 40, 40, 40],
  ])("the next drawing of a growing answer, %s", (_name, drawn, total, shown) => {
    expect(blocksToShow(drawn, total)).toBe(shown);
  });

  it("draws a growing answer's new blocks a few per frame, marked while some are still to come; a first drawing is whole", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => void (frames[id - 1] = () => {}));
    try {
      const paragraphs = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i}.`).join("\n\n");
      const drawn = () => view.all(".md-p").map((p) => p.textContent);
      const drawing = () => view.get(".md-body").hasAttribute("data-drawing");
      const nextFrame = () => act(() => frames.splice(0).forEach((cb) => cb(0)));

      const view = mount(<MarkdownView text={paragraphs(3)} />);
      expect(drawn()).toHaveLength(3);
      expect(drawing()).toBe(false);
      view.rerender(<MarkdownView text={paragraphs(3 + 2 * newBlocksPerDrawing + 5)} />);
      expect(drawn()).toHaveLength(3 + newBlocksPerDrawing);
      expect(drawing()).toBe(true);
      // the text grows again before the next frame: the last drawn block follows it at once
      view.rerender(<MarkdownView text={paragraphs(3 + 2 * newBlocksPerDrawing + 5) + " more"} />);
      expect(drawn()).toHaveLength(3 + 2 * newBlocksPerDrawing);
      nextFrame();
      expect(drawn()).toHaveLength(3 + 2 * newBlocksPerDrawing + 5);
      expect(drawn().at(-1)).toBe(`Paragraph ${2 + 2 * newBlocksPerDrawing + 5}. more`);
      expect(drawing()).toBe(false);
      nextFrame();
      expect(frames).toHaveLength(0);

      // an answer opened whole (a stored one) is drawn whole
      const stored = mount(<MarkdownView text={paragraphs(100)} />);
      expect(stored.all(".md-p")).toHaveLength(100);
      expect(stored.get(".md-body").hasAttribute("data-drawing")).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each<[string, Block, Block, number]>([
    ["paragraph, paragraph", { kind: "paragraph", text: "a" }, { kind: "paragraph", text: "b" }, 8],
    ["anything, heading", { kind: "code", lang: "", code: "" }, { kind: "heading", level: 3, text: "h" }, 14],
    ["list, code", { kind: "list", ordered: false, items: ["x"] }, { kind: "code", lang: "", code: "" }, 12],
    ["code, table", { kind: "code", lang: "", code: "" }, { kind: "table", header: ["a"], rows: [] }, 12],
    ["rule, quote", { kind: "rule" }, { kind: "quote", text: "q" }, 8],
  ])("the space between blocks: %s", (_, before, block, px) => {
    expect(blockGap(before, block)).toBe(px);
  });

  it("never turns model text into markup", () => {
    const md = [
      '<img src=x onerror="window.__pwned=1">',
      "<script>window.__pwned=2</script>",
      "[a](javascript:window.__pwned=3) [b]( JaVaScRiPt:x) [c](data:text/html,hi)",
      "```html",
      "<b>in code</b>",
      "```",
    ].join("\n\n");
    const view = mount(<MarkdownView text={md} />);
    expect(view.all("img, script, b")).toHaveLength(0);
    expect(view.all("a")).toHaveLength(0);
    expect(view.container.textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(view.container.textContent).toContain("<b>in code</b>");
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("opens web links through the desktop and leaves mail links to the webview", () => {
    const view = mount(<MarkdownView text="[web](https://example.com/x) [mail](mailto:a@b.c) [caps](HTTPS://E.COM)" />);
    const [web, mail, caps] = view.all<HTMLAnchorElement>("a.md-link");
    for (const a of [web, mail, caps]) {
      expect(a.target).toBe("_blank");
      expect(a.rel).toBe("noopener noreferrer");
    }
    const webClick = new MouseEvent("click", { bubbles: true, cancelable: true });
    act(() => void web.dispatchEvent(webClick));
    expect(webClick.defaultPrevented).toBe(true);
    expect(opened).toEqual(["https://example.com/x"]);

    for (const a of [mail, caps]) {
      const e = new MouseEvent("click", { bubbles: true, cancelable: true });
      // jsdom would try to navigate; stop that after React has seen the click
      a.addEventListener("click", (ev) => ev.stopImmediatePropagation(), { once: true });
      act(() => void a.dispatchEvent(e));
      expect(e.defaultPrevented).toBe(false);
    }
    expect(opened).toEqual(["https://example.com/x"]);
  });

  it("confirms a code copy for 1400 ms even when the clipboard refuses", () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.reject(new Error("denied")));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const view = mount(<MarkdownView text={"```\nsecret()\n```"} />);
    const copy = view.get<HTMLButtonElement>("button.md-pre-copy");
    expect(copy.title).toBe("Copy code block");
    expect(copy.textContent).toBe("Copy");
    click(copy);
    expect(writeText).toHaveBeenCalledWith("secret()");
    expect(copy.textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(1399));
    expect(copy.textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(1));
    expect(copy.textContent).toBe("Copy");
  });
});
