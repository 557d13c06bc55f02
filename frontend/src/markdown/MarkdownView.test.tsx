// @vitest-environment jsdom
import { Activity } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, click, mount, unmountAll } from "../layout/testRender";
import {
  anyMarkdownDrawing,
  blockGap,
  blocksToShow,
  BlockView,
  catchUpDrawings,
  forgetKeyPress,
  lineCut,
  MarkdownView,
  newBlocksPerDrawing,
  nextOpenSlice,
  openFirstChars,
  openFrameMs,
  openSlice,
  openWholeChars,
  revealMaxChars,
  revealSpanMs,
} from "./MarkdownView";
import { parseBlocks, type Block } from "./blocks";
import { blockHtml } from "./markup";

/**
 * The two ways a block reaches the page: drawn by its component (the last blocks of an
 * answer, which may still grow) or written as markup (every block two lines above the end).
 */
const paths: [string, (md: string) => string][] = [
  ["drawn by its component", (md) => md],
  ["written as markup", (md) => `${md}\n\nThen.\n\nEnd.`],
];

const opened: string[] = [];
vi.mock("../native/commands", () => ({
  openExternalUrl: async (url: string) => {
    opened.push(url);
  },
}));

afterEach(() => {
  opened.length = 0;
  forgetKeyPress();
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

  it("draws a long answer opened whole over frames, from its top, each a slice cut at a line's end, to the same blocks as a drawing in one go; nothing follows it", () => {
    const frames = new Map<number, FrameRequestCallback>();
    let ids = 0;
    let clock = 0;
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => (frames.set(++ids, cb), ids));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => void frames.delete(id));
    const nextFrame = () => {
      const due = [...frames.values()];
      frames.clear();
      act(() => due.forEach((cb) => cb(clock)));
    };
    try {
      const parts: string[] = [];
      const prose = "and the handler keeps its state while the retry waits, ".repeat(4);
      for (let i = 0, length = 0; length < 1.5 * openWholeChars; i++) {
        const part = [
          `## Part ${i}`,
          "",
          `Text ${i} with **bold**, ${prose}`,
          "",
          "```ts",
          `code(${i});`,
          "```",
          "",
          `- item ${i}`,
          "",
        ];
        parts.push(...part);
        length += part.join("\n").length + 1;
      }
      parts.push("Last line.");
      const md = parts.join("\n");
      const view = mount(<MarkdownView text={md} />);
      const body = () => view.get(".md-body");
      const blocks = () => view.all(".md-group > *").length;
      expect(blocks()).toBeGreaterThan(0);
      expect(body().textContent?.length).toBeLessThan(openFirstChars);
      expect(body().hasAttribute("data-drawing")).toBe(true);
      expect(view.get(".md-heading").textContent).toBe("Part 0");
      // a stored answer is no turn's: the conversation does not follow it down
      expect(anyMarkdownDrawing()).toBe(false);
      let drawings = 1;
      let before = blocks();
      while (frames.size > 0) {
        clock += openFrameMs;
        nextFrame();
        drawings++;
        expect(blocks()).toBeGreaterThan(before);
        before = blocks();
        expect(anyMarkdownDrawing()).toBe(false);
      }
      expect(drawings).toBeGreaterThan(3);
      expect(body().hasAttribute("data-drawing")).toBe(false);
      expect(view.all(".md-p").at(-1)?.textContent).toBe("Last line.");

      // the same answer drawn in one go (no frames to draw over)
      vi.stubGlobal("requestAnimationFrame", undefined);
      const whole = mount(<MarkdownView text={md} />);
      expect(body().innerHTML).toBe(whole.get(".md-body").innerHTML);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("leaves the frame after a key press to the key: the drawing due in it comes a frame later, once a key", () => {
    const frames = new Map<number, FrameRequestCallback>();
    let ids = 0;
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => (frames.set(++ids, cb), ids));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => void frames.delete(id));
    // A clock that stands still: the frames come within the key's time however slow the machine.
    const clock = vi.spyOn(performance, "now").mockReturnValue(5_000);
    const nextFrame = () => {
      const due = [...frames.values()];
      frames.clear();
      act(() => due.forEach((cb) => cb(performance.now())));
    };
    try {
      const paragraphs = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i}.`).join("\n\n");
      const view = mount(<MarkdownView text={paragraphs(3)} />);
      const drawn = () => view.all(".md-p").length;
      view.rerender(<MarkdownView text={paragraphs(3 + 4 * newBlocksPerDrawing)} />);
      expect(drawn()).toBe(3 + newBlocksPerDrawing);
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
      nextFrame();
      expect(drawn()).toBe(3 + newBlocksPerDrawing);
      nextFrame();
      expect(drawn()).toBe(3 + 2 * newBlocksPerDrawing);
      nextFrame();
      expect(drawn()).toBe(3 + 3 * newBlocksPerDrawing);
    } finally {
      clock.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ["a quick drawing: a larger slice", 10, 20_000, 24_000],
    ["one near the aim: the same", openFrameMs, 20_000, 20_000],
    ["a slow drawing: a slice cut by as much", 3 * openFrameMs, 30_000, 10_000],
    ["a very slow one: the least slice", 100 * openFrameMs, 30_000, openSlice.least],
    ["quick at the most: the most", 1, openSlice.most, openSlice.most],
  ])("the slice of an answer being opened after %s", (_name, gap, slice, next) => {
    expect(nextOpenSlice(slice, gap)).toBe(next);
  });

  it.each([
    ["within a line: past its break", "ab\ncd\nef", 4, 6],
    ["at a line's start: past that line", "ab\ncd\nef", 3, 6],
    ["in the last line: the whole", "ab\ncd\nef", 7, 8],
    ["past the end: the whole", "ab", 10, 2],
  ])("cuts a text being opened %s", (_name, text, at, cut) => {
    expect(lineCut(text, at)).toBe(cut);
  });

  it("shows a streaming answer's new text (or its blocks) over the time to the next update, by the clock, however often the frames come", () => {
    const frames = new Map<number, FrameRequestCallback>();
    let ids = 0;
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => (frames.set(++ids, cb), ids));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => void frames.delete(id));
    const nextFrame = () =>
      act(() => {
        const due = [...frames.values()];
        frames.clear();
        due.forEach((cb) => cb(now));
      });
    let now = 1_000_000_000;
    const clock = vi.spyOn(performance, "now").mockImplementation(() => now);
    try {
      const shownText = () => view.get(".md-body").textContent ?? "";
      const drawing = () => view.get(".md-body").hasAttribute("data-drawing");
      const first = "Intro line.";
      const view = mount(<MarkdownView text={first} reveal />);
      expect(shownText()).toBe(first);

      /** Sends `text` as an update, then draws a frame every `frameMs` until nothing is asked. */
      const reveal = (text: string, frameMs: number) => {
        const at = now;
        view.rerender(<MarkdownView text={text} reveal />);
        const seen: { ms: number; length: number }[] = [{ ms: 0, length: shownText().length }];
        while (frames.size > 0 && seen.length < 100) {
          now += frameMs;
          nextFrame();
          const shown = shownText();
          expect(shown).toBe(text.slice(0, shown.length));
          // never half of a character
          expect(shown.charCodeAt(shown.length - 1)).not.toSatisfy((c: number) => c >= 0xd800 && c <= 0xdbff);
          seen.push({ ms: now - at, length: shown.length });
        }
        return seen;
      };

      // drawings twice a screen refresh (as the engine draws when nothing holds it back), and once:
      // the text moves at every one of them and is whole when the span is over, not before
      let text = first;
      for (const frameMs of [8, 16]) {
        const start = text.length;
        // 99 more UTF-16 units, with characters outside the basic plane (two units) where shares end
        text += " " + "x😀y".repeat(24) + "zz";
        const seen = reveal(text, frameMs);
        for (let i = 1; i < seen.length; i++) expect(seen[i].length).toBeGreaterThan(seen[i - 1].length);
        expect(seen[0].length).toBeGreaterThan(start);
        const whole = seen.find((s) => s.length === text.length)!;
        expect(whole.ms).toBeGreaterThanOrEqual(revealSpanMs);
        expect(whole.ms).toBeLessThan(revealSpanMs + frameMs);
        // half-way, about half of it
        const half = seen.find((s) => s.ms >= revealSpanMs / 2)!;
        expect(half.length - start).toBeGreaterThanOrEqual((text.length - start) / 2 - 2);
        expect(half.length).toBeLessThan(text.length);
        expect(drawing()).toBe(false);
      }

      // an update that comes before the last one is whole shares out what is left with its own
      const before = text.length;
      text += " " + "a".repeat(99);
      view.rerender(<MarkdownView text={text} reveal />);
      now += 48;
      nextFrame();
      const midway = shownText().length;
      expect(midway).toBeGreaterThan(before);
      expect(midway).toBeLessThan(text.length);
      text += " " + "b".repeat(99);
      const seen = reveal(text, 16);
      expect(seen[0].length).toBeGreaterThanOrEqual(midway);
      expect(seen.find((s) => s.length === text.length)!.ms).toBeGreaterThanOrEqual(revealSpanMs);

      // a long paragraph's growth too large to cut is shown at once
      const large = text + " " + "z".repeat(revealMaxChars);
      view.rerender(<MarkdownView text={large} reveal />);
      expect(shownText()).toBe(large);

      // the turn ends (no more revealing): what came last is shown at once
      view.rerender(<MarkdownView text={large + " The end."} />);
      expect(shownText()).toBe(large + " The end.");
      expect(drawing()).toBe(false);

      // an update too large to cut is shown at once as text, and its new blocks over the same
      // span, a few at every drawing however often they come
      const blocksView = mount(<MarkdownView text="Intro." reveal />);
      const paragraphs = () => blocksView.all(".md-p").length;
      text = "Intro.";
      for (const frameMs of [8, 16]) {
        const before = paragraphs();
        const update = Array.from({ length: 40 }, (_, i) => `\n\nParagraph ${i} of ${frameMs}: ${"w".repeat(60)}`);
        text += update.join("");
        expect(update.join("").length).toBeGreaterThan(revealMaxChars);
        const at = now;
        blocksView.rerender(<MarkdownView text={text} reveal />);
        const counts = [paragraphs()];
        let wholeAt = 0;
        while (frames.size > 0 && counts.length < 100) {
          now += frameMs;
          nextFrame();
          counts.push(paragraphs());
          if (!wholeAt && counts.at(-1) === before + 40) wholeAt = now - at;
        }
        for (let i = 1; i < counts.length; i++) {
          expect(counts[i]).toBeGreaterThan(counts[i - 1]);
          expect(counts[i] - counts[i - 1]).toBeLessThanOrEqual(newBlocksPerDrawing);
        }
        expect(wholeAt).toBeGreaterThanOrEqual(revealSpanMs);
        expect(wholeAt).toBeLessThan(revealSpanMs + frameMs);
      }
    } finally {
      clock.mockRestore();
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

  it.each(paths)("never turns model text into markup, %s", (_path, settle) => {
    const md = [
      '<img src=x onerror="window.__pwned=1">',
      "<script>window.__pwned=2</script>",
      "[a](javascript:window.__pwned=3) [b]( JaVaScRiPt:x) [c](data:text/html,hi)",
      "```html",
      "<b>in code</b>",
      "```",
    ].join("\n\n");
    const view = mount(<MarkdownView text={settle(md)} />);
    expect(view.all("img, script, b")).toHaveLength(0);
    expect(view.all("a")).toHaveLength(0);
    expect(view.container.textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(view.container.textContent).toContain("<b>in code</b>");
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it.each(paths)("opens web links through the desktop and leaves mail links to the webview, %s", (_path, settle) => {
    const view = mount(
      <MarkdownView text={settle("[web](https://example.com/x) [mail](mailto:a@b.c) [caps](HTTPS://E.COM)")} />,
    );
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

  it.each(paths)("confirms a code copy for 1400 ms even when the clipboard refuses, %s", (_path, settle) => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.reject(new Error("denied")));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    // a carriage return is copied as it stands
    const view = mount(<MarkdownView text={settle("```\nsecret()\rx\n```")} />);
    const copy = view.get<HTMLButtonElement>("button.md-pre-copy");
    expect(copy.title).toBe("Copy code block");
    expect(copy.textContent).toBe("Copy");
    click(copy);
    expect(writeText).toHaveBeenCalledWith("secret()\rx");
    expect(copy.textContent).toBe("Copied");
    expect(copy.querySelector("svg")?.getAttribute("class")).toBe("lucide lucide-check");
    act(() => void vi.advanceTimersByTime(1399));
    expect(copy.textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(1));
    expect(copy.textContent).toBe("Copy");
    expect(copy.querySelector("svg")?.getAttribute("class")).toBe("lucide lucide-copy");
  });

  it.each([
    ["a table's rows", "| a | b |\n|---|---|\n", (i: number) => `| row ${i} | cell |\n`, "table.md-table tbody tr"],
    ["a list's items", "", (i: number) => `- item ${i}\n`, "ul.md-list li"],
  ])("draws %s as they stream in, a row cut short included", (_, head, line, selector) => {
    const text = head + Array.from({ length: 30 }, (_, i) => line(i)).join("");
    const view = mount(<MarkdownView text={text.slice(0, head.length + 3)} />);
    for (let at = head.length + 3; at <= text.length; at += 7) {
      const prefix = text.slice(0, at);
      view.rerender(<MarkdownView text={prefix} />);
      const [block] = parseBlocks(prefix);
      const shown =
        block.kind === "table" ? block.rows.map((r) => r.join("")) : block.kind === "list" ? block.items : [];
      expect(
        view.all(selector).map((r) => r.textContent),
        `at ${at}`,
      ).toEqual(shown);
    }
  });

  it("keeps a code block's confirmation when the block, copied as the answer's last one, is written as markup", () => {
    vi.useFakeTimers();
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: vi.fn(() => Promise.resolve()) },
      configurable: true,
    });
    const code = "```\nx()\n```";
    const view = mount(<MarkdownView text={code} />);
    const label = () => view.get("button.md-pre-copy").textContent;
    click(view.get("button.md-pre-copy"));
    act(() => void vi.advanceTimersByTime(1000));
    view.rerender(<MarkdownView text={`${code}\n\nThen.\n\nEnd.`} />);
    expect(view.get(".md-group").dataset.markup).toBe("1");
    expect(label()).toBe("Copied");
    act(() => void vi.advanceTimersByTime(399));
    expect(label()).toBe("Copied");
    act(() => void vi.advanceTimersByTime(1));
    expect(label()).toBe("Copy");
  });

  it.each<[string, Block]>([
    [
      "a paragraph with every inline kind",
      {
        kind: "paragraph",
        text: 'a **b _c_** ~~d~~ `<e>` [f & g](https://h.example/?i=1&j="2") [k](mailto:l@m.n) [o](javascript:p)',
      },
    ],
    ["hostile text", { kind: "paragraph", text: '<img src=x onerror="alert(1)"> &amp; &lt;b&gt; \r ok' }],
    ["a heading", { kind: "heading", level: 5, text: "Title *with* `code`" }],
    ["a rule", { kind: "rule" }],
    ["a quote", { kind: "quote", text: "said **so** <here>" }],
    [
      "a table",
      {
        kind: "table",
        header: ["a", "**b**"],
        rows: [
          ["1", "[x](http://y.example)"],
          ["<td>", ""],
        ],
      },
    ],
    ["a table without rows", { kind: "table", header: ["a", "b"], rows: [] }],
    ["lists", { kind: "list", ordered: true, items: ["one", "*two*"] }],
    ["an unordered list", { kind: "list", ordered: false, items: ["x & y"] }],
    ["code", { kind: "code", lang: "ts<", code: "</code></pre><script>x</script>\n\tif (a && b) {}\r\n" }],
    ["code without a language", { kind: "code", lang: "", code: "" }],
  ])("writes %s as markup the same as its component draws it", (_, block) => {
    const drawn = mount(<BlockView block={block} />);
    const written = document.createElement("div");
    written.innerHTML = blockHtml(block);
    expect(written.innerHTML).toBe(drawn.container.innerHTML);
    expect(written.textContent).toBe(drawn.container.textContent);
  });

  it("writes an answer's final blocks once as it grows, and rewrites them when the text is replaced", () => {
    const paragraphs = (n: number, word = "Paragraph") =>
      Array.from({ length: n }, (_, i) => `${word} ${i}.`).join("\n\n");
    const view = mount(<MarkdownView text={paragraphs(40)} />);
    const drawn = () => view.all(".md-p").map((p) => p.textContent);
    const byComponents = () =>
      view.all(".md-group").reduce((n, g) => n + g.children.length - Number(g.dataset.markup), 0);
    expect(drawn()).toEqual(Array.from({ length: 40 }, (_, i) => `Paragraph ${i}.`));
    // only the last blocks, which may still grow, are the components'
    expect(byComponents()).toBe(2);
    const first = view.get(".md-p");
    const fortieth = view.all(".md-p")[39];

    view.rerender(<MarkdownView text={`${paragraphs(40)} more\n\nNext.\n\nLast`} />);
    expect(drawn().slice(38)).toEqual(["Paragraph 38.", "Paragraph 39. more", "Next.", "Last"]);
    expect(byComponents()).toBe(2);
    expect(view.get(".md-p")).toBe(first); // a written block is not written again
    expect(view.all(".md-p")[39]).not.toBe(fortieth); // the grown one is drawn anew

    // another text of fewer blocks: only what differs is written again
    view.rerender(<MarkdownView text={`${paragraphs(3)}\n\n${paragraphs(30, "Other")}`} />);
    expect(drawn()).toEqual([
      ...Array.from({ length: 3 }, (_, i) => `Paragraph ${i}.`),
      ...Array.from({ length: 30 }, (_, i) => `Other ${i}.`),
    ]);
    expect(view.get(".md-p")).toBe(first);
    expect(view.all(".md-group").map((g) => g.children.length)).toEqual([32, 1]);
    expect(byComponents()).toBe(2);
  });
});

describe("MarkdownView's far groups", () => {
  /** An intersection observer the test answers for: every group it watches is far or near. */
  function stubIntersections() {
    const observers: { callback: IntersectionObserverCallback; targets: Set<Element> }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        private readonly entry;
        constructor(callback: IntersectionObserverCallback) {
          this.entry = { callback, targets: new Set<Element>() };
          observers.push(this.entry);
        }
        observe(target: Element) {
          this.entry.targets.add(target);
        }
        unobserve(target: Element) {
          this.entry.targets.delete(target);
        }
        disconnect() {
          this.entry.targets.clear();
        }
      },
    );
    return (near: boolean) =>
      act(() => {
        for (const { callback, targets } of observers) {
          const entries = [...targets].map(
            (target) =>
              ({
                target,
                isIntersecting: near,
                boundingClientRect: { height: 700 },
              }) as unknown as IntersectionObserverEntry,
          );
          callback(entries, {} as IntersectionObserver);
        }
      });
  }

  const answer = Array.from({ length: 200 }, (_, i) => `Paragraph ${i}.`).join("\n\n");

  it("gives up far groups' elements, writes them again when they come near, and not when the view goes", async () => {
    const look = stubIntersections();
    try {
      const view = mount(
        <div style={{ overflowY: "auto" }}>
          <MarkdownView text={answer} />
        </div>,
      );
      const groups = view.all(".md-body > *");
      expect(groups.length).toBeGreaterThan(3);
      const first = groups[0];
      const blocks = first.children.length;
      look(false);
      expect(first.classList.contains("md-parked")).toBe(true);
      expect(first.children).toHaveLength(0);
      look(true);
      expect(first.classList.contains("md-parked")).toBe(false);
      expect(first.children).toHaveLength(blocks);
      expect(first.textContent).toContain("Paragraph 0.");

      // the view goes (the answer leaves the drawn part of the conversation) while far away:
      // its groups go as they are, none is written again on the way out
      look(false);
      const parked = groups.filter((g) => g.classList.contains("md-parked"));
      expect(parked.length).toBeGreaterThan(0);
      view.unmount();
      await Promise.resolve();
      for (const group of parked) {
        expect(group.isConnected).toBe(false);
        expect(group.children).toHaveLength(0);
      }
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("draws its parked groups again when it is hidden and shown, its elements kept", async () => {
    const look = stubIntersections();
    try {
      const tree = (mode: "visible" | "hidden") => (
        <Activity mode={mode}>
          <div style={{ overflowY: "auto" }}>
            <MarkdownView text={answer} />
          </div>
        </Activity>
      );
      const view = mount(tree("visible"));
      const first = view.all(".md-body > *")[0];
      const blocks = first.children.length;
      look(false);
      expect(first.children).toHaveLength(0);
      // hidden, its effects are cleaned up while its elements stay; shown, they run again
      view.rerender(tree("hidden"));
      view.rerender(tree("visible"));
      await act(async () => await Promise.resolve());
      expect(view.all(".md-body > *")[0]).toBe(first);
      expect(first.classList.contains("md-parked")).toBe(false);
      expect(first.children).toHaveLength(blocks);
      // and it is looked at anew
      look(false);
      expect(first.classList.contains("md-parked")).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
