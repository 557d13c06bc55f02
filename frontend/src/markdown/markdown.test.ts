import { describe, expect, it } from "vitest";
import {
  isTableSeparatorRow,
  parseBlocks,
  parseMarkdown,
  splitTableRow,
  type Block,
  type ParsedMarkdown,
} from "./blocks";
import { isSafeLinkUrl, parseInline, type InlineNode } from "./inline";
import { blockHtml } from "./markup";

// A compact spelling of inline trees: text as is, code as `x`, bold as **[..]**, italic as
// *[..]*, strike as ~~[..]~~, links as [text](href).
function show(nodes: readonly InlineNode[]): string {
  return nodes
    .map((n) => {
      switch (n.kind) {
        case "text":
          return n.text;
        case "code":
          return "`" + n.text + "`";
        case "strong":
          return "**[" + show(n.children) + "]**";
        case "em":
          return "*[" + show(n.children) + "]*";
        case "del":
          return "~~[" + show(n.children) + "]~~";
        case "link":
          return "[" + n.text + "](" + n.href + ")";
      }
    })
    .join("|");
}

describe("inline pass", () => {
  it.each([
    ["plain words stay one text", "just text", "just text"],
    ["code is literal", "use `a **b** c` here", "use |`a **b** c`| here"],
    ["empty backticks are no code", "`` x", "`` x"],
    ["bold with asterisks", "a **b** c", "a |**[b]**| c"],
    ["bold holding italic underscores", "**make _it_ bold**", "**[make |*[it]*| bold]**"],
    ["bold with underscores", "__b__ x", "**[b]**| x"],
    ["italic with an asterisk", "an *it* x", "an |*[it]*| x"],
    ["asterisk pairs need no word boundary", "a * b * c", "a |*[ b ]*| c"],
    ["product of three factors", "2*3*4", "2|*[3]*|4"],
    ["snake_case stays plain", "call snake_case_name now", "call snake_case_name now"],
    ["underscore italic with boundaries", "an _it_ x", "an |*[it]*| x"],
    ["underscore guard after the close", "_a_b", "_a_b"],
    ["strike-through", "~~old~~ new", "~~[old]~~| new"],
    ["unclosed bold then a single star", "**open then *later", "*|*[open then ]*|later"],
    ["earliest token wins over kind order", "*a* `b`", "*[a]*| |`b`"],
    ["code wins at the same place", "`*x*`", "`*x*`"],
    ["image shows ! and a link", "![alt text](https://x.io/i.png)", "!|[alt text](https://x.io/i.png)"],
    ["link with a blank in its address is no link", "[a](http://x y)", "[a](http://x y)"],
    ["raw HTML is just text", '<img src=x onerror="alert(1)">', '<img src=x onerror="alert(1)">'],
    ["HTML inside code stays literal", "`<script>alert(1)</script>`", "`<script>alert(1)</script>`"],
  ])("%s", (_, input, expected) => {
    expect(show(parseInline(input))).toBe(expected);
  });

  it.each([
    ["https", "[site](https://example.com)", "[site](https://example.com)"],
    ["mailto", "[mail](mailto:a@b.c)", "[mail](mailto:a@b.c)"],
    ["javascript becomes its text", "[click](javascript:alert(1))", "click)"],
    ["javascript without the call", "[click](javascript:void)", "click"],
    ["data becomes its text", "[x](data:text/html;base64,AAAA)", "x"],
    ["vbscript becomes its text", "[x](vbscript:msgbox)", "x"],
    ["relative address becomes its text", "[x](/etc/passwd)", "x"],
  ])("link: %s", (_, input, expected) => {
    expect(show(parseInline(input))).toBe(expected);
  });

  it("keeps link text literal (no nested markup inside a link)", () => {
    expect(parseInline("[**b**](https://a.b)")).toEqual([{ kind: "link", text: "**b**", href: "https://a.b" }]);
  });

  it("stays linear on hostile streamed text", () => {
    // Unclosed openers of every kind, repeated: a search from every position for each kind's
    // closing delimiter would take hundreds of millions of steps here.
    const hostile = "*_[`~~".repeat(40_000) + "**end**";
    const nodes = parseInline(hostile);
    expect(nodes.at(-1)).toEqual({ kind: "strong", children: [{ kind: "text", text: "end" }] });
    const long = "a_b ".repeat(50_000) + "[x](https://ok.io)";
    expect(parseInline(long).at(-1)).toEqual({ kind: "link", text: "x", href: "https://ok.io" });
  });
});

describe("isSafeLinkUrl", () => {
  it.each([
    ["http://a.b", true],
    ["https://a.b/c?d", true],
    ["mailto:me@a.b", true],
    ["  HTTPS://A.B  ", true],
    ["javascript:alert(1)", false],
    [" JaVaScRiPt:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["file:///etc/passwd", false],
    ["//evil.example", false],
    ["", false],
  ])("%j → %s", (url, safe) => {
    expect(isSafeLinkUrl(url)).toBe(safe);
  });
});

describe("table helpers", () => {
  it.each([
    ["| a | b |", ["a", "b"]],
    ["a|b", ["a", "b"]],
    ["  |a||b|  ", ["a", "", "b"]],
    ["| only |", ["only"]],
  ])("splitTableRow(%j)", (line, cells) => {
    expect(splitTableRow(line)).toEqual(cells);
  });

  it.each([
    ["|---|---|", true],
    ["---|---", true],
    ["| :--- | ---: |", true],
    [" |:---:| --- | ----- | ", true],
    ["|---|", false],
    ["---", false],
    ["|--|--|", false],
    ["|---|x--|", false],
  ])("isTableSeparatorRow(%j) is %s", (line, expected) => {
    expect(isTableSeparatorRow(line)).toBe(expected);
  });

  it("reads separator rows as the pattern they stand for does, on every short line of their characters", () => {
    const pattern = /^[ \t]*\|?[ \t]*:?-{3,}:?[ \t]*(?:\|[ \t]*:?-{3,}:?[ \t]*)+\|?[ \t]*$/;
    const alphabet = [" ", "\t", "|", ":", "-", "x"];
    let state = 17;
    for (let n = 0; n < 20_000; n++) {
      let line = "";
      for (let len = n % 14; len > 0; len--) {
        state = (state * 1103515245 + 12345) % 2147483648;
        // dashes come often enough that many lines are separators
        line += state % 3 === 0 ? "-" : alphabet[state % alphabet.length];
      }
      expect(isTableSeparatorRow(line), JSON.stringify(line)).toBe(pattern.test(line));
    }
  });

  it("answers a long run of blanks around a pipe", () => {
    expect(isTableSeparatorRow("|" + " ".repeat(200_000))).toBe(false);
    expect(isTableSeparatorRow(" ".repeat(200_000))).toBe(false);
    expect(isTableSeparatorRow("---|" + " ".repeat(200_000) + "---")).toBe(true);
  });
});

describe("tables on hostile input", () => {
  const markupLength = (text: string) => parseBlocks(text).reduce((n, b) => n + blockHtml(b).length, 0);

  it("draws a wide header over many short rows in proportion to the text", () => {
    for (const n of [1000, 16_000, 64_000]) {
      const text = "h|".repeat(n) + "\n---|---\n" + "|\n".repeat(n);
      const [table] = parseBlocks(text);
      expect(table.kind).toBe("table");
      if (table.kind !== "table") continue;
      expect(table.header).toHaveLength(n);
      expect(table.rows).toHaveLength(n);
      expect(markupLength(text)).toBeLessThan(20 * text.length);
    }
  });

  it("still pads the short rows of an ordinary table", () => {
    const [table] = parseBlocks("a|b|c|d|e\n---|---|---|---|---\n1|2\n|\n3");
    expect(table).toEqual({
      kind: "table",
      header: ["a", "b", "c", "d", "e"],
      rows: [
        ["1", "2", "", "", ""],
        ["", "", "", "", ""],
      ],
    });
  });
});

const p = (text: string): Block => ({ kind: "paragraph", text });

describe("block pass", () => {
  it.each<[string, string, Block[]]>([
    ["one # heading", "# Title", [{ kind: "heading", level: 3, text: "Title" }]],
    ["four # heading", "#### Deep", [{ kind: "heading", level: 6, text: "Deep" }]],
    ["five # is text", "##### Five", [p("##### Five")]],
    ["# without a blank is text", "#Title", [p("#Title")]],
    [
      "fence language only",
      "```ts extra words\nconst a = 1;\n```",
      [{ kind: "code", lang: "ts", code: "const a = 1;" }],
    ],
    ["fence without language", "```\nx\n```", [{ kind: "code", lang: "", code: "x" }]],
    [
      "unclosed fence takes the rest",
      "```py\na\n\n# not a heading",
      [{ kind: "code", lang: "py", code: "a\n\n# not a heading" }],
    ],
    [
      "closing fence may have trailing blanks",
      "```\na\n```   \nafter",
      [{ kind: "code", lang: "", code: "a" }, p("after")],
    ],
    ["indented fence neither opens nor closes", "```\n  ```\nb\n```", [{ kind: "code", lang: "", code: "  ```\nb" }]],
    ["indented fence line is text", "  ```js\ncode", [p("  ```js code")]],
    ["CR LF line ends", "a\r\nb\r\n\r\nc", [p("a b"), p("c")]],
    ["text then --- is paragraph and rule", "Title\n---", [p("Title"), { kind: "rule" }]],
    [
      "rules of each kind",
      "***\n ___ \n- - -",
      [{ kind: "rule" }, { kind: "rule" }, { kind: "list", ordered: false, items: ["- -"] }],
    ],
    [
      "two-column table with alignment and ragged rows",
      "| a | b |\n| :---: | --- |\n| 1 | 2 | 3 |\n| only |\nafter",
      [
        {
          kind: "table",
          header: ["a", "b"],
          rows: [
            ["1", "2"],
            ["only", ""],
          ],
        },
        p("after"),
      ],
    ],
    ["one-cell table stays text", "| a |\n|---|", [p("| a | |---|")]],
    [
      "table body ends at a blank line",
      "a|b\n---|---\n1|2\n\n3|4",
      [{ kind: "table", header: ["a", "b"], rows: [["1", "2"]] }, p("3|4")],
    ],
    [
      "mixed markers form one bullet list",
      "- one\n1. two\n   * three",
      [{ kind: "list", ordered: false, items: ["one", "two", "three"] }],
    ],
    [
      "ordered list from its first marker",
      "3. third\n- next",
      [{ kind: "list", ordered: true, items: ["third", "next"] }],
    ],
    ["marker without a blank is text", "-not a list", [p("-not a list")]],
    ["quote lines join", "> first\n>second\nplain", [{ kind: "quote", text: "first second" }, p("plain")]],
    ["three lines one paragraph", "a\nb\nc", [p("a b c")]],
    ["blank line splits paragraphs", "a\n\nb", [p("a"), p("b")]],
    ["paragraph stops at a list", "intro\n- item", [p("intro"), { kind: "list", ordered: false, items: ["item"] }]],
    [
      "paragraph stops at a table",
      "intro\na|b\n---|---",
      [p("intro"), { kind: "table", header: ["a", "b"], rows: [] }],
    ],
    ["raw HTML is paragraph text", "<script>alert(1)</script>", [p("<script>alert(1)</script>")]],
    ["empty text has no blocks", "", []],
  ])("%s", (_, input, expected) => {
    expect(parseBlocks(input)).toEqual(expected);
  });

  it("parses a long answer in one pass", () => {
    const text = Array.from({ length: 20_000 }, (_, i) => (i % 50 === 0 ? "" : `line ${i} with *some* text`)).join(
      "\n",
    );
    const blocks = parseBlocks(text);
    expect(blocks).toHaveLength(400);
    expect(blocks.every((b) => b.kind === "paragraph")).toBe(true);
  });
});

describe("parseMarkdown while an answer streams", () => {
  const answer = [
    "## Plan",
    "First a paragraph that",
    "runs over two lines.",
    "",
    "a | b",
    "---|---",
    "1 | 2",
    "",
    "para before a rule",
    "---",
    "- one",
    "- two",
    "1. first",
    "> quoted",
    "> more",
    "```ts",
    "const x = 1;",
    "",
    "```",
    "x | y",
    "--- and text, not a rule",
    "intro line",
    "c|d",
    "---|---x, so no table",
    "### Done",
    "trailing text with **bold** and `code`",
  ].join("\n");

  /** Deterministic chunk sizes between 1 and 9 characters. */
  function* chunks(text: string, seed: number) {
    let state = seed;
    let at = 0;
    while (at < text.length) {
      state = (state * 1103515245 + 12345) % 2147483648;
      at = Math.min(text.length, at + 1 + (state % 9));
      yield text.slice(0, at);
    }
  }

  it.each([1, 2, 3, 42, 7777])("gives the blocks of a whole parse at every chunk (seed %i)", (seed) => {
    let parsed: ParsedMarkdown | null = null;
    for (const prefix of chunks(answer, seed)) {
      parsed = parseMarkdown(prefix, parsed);
      expect(parsed.blocks).toEqual(parseBlocks(prefix));
    }
  });

  it("follows CRLF text and starts over when the text is replaced", () => {
    const crlf = answer.replace(/\n/g, "\r\n");
    let parsed: ParsedMarkdown | null = null;
    for (const prefix of chunks(crlf, 5)) {
      parsed = parseMarkdown(prefix, parsed);
      expect(parsed.blocks).toEqual(parseBlocks(prefix));
    }
    parsed = parseMarkdown("something else\n\n- item", parsed);
    expect(parsed.blocks).toEqual(parseBlocks("something else\n\n- item"));
  });

  it("keeps the finished blocks of a long answer as the same objects", () => {
    const long = Array.from({ length: 2000 }, (_, i) => `Paragraph ${i}\n`).join("\n");
    const first = parseMarkdown(long);
    const next = parseMarkdown(long + "\nmore", first);
    expect(next.blocks).toHaveLength(2001);
    expect(next.blocks.slice(0, 1998).every((b, i) => b === first.blocks[i])).toBe(true);
    expect(next.blocks).toEqual(parseBlocks(long + "\nmore"));
  });

  /** A seeded mix of every kind of block, and of lines that nearly open one. */
  function corpus(seed: number, length: number): string {
    let state = seed;
    const pick = (n: number) => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state % n;
    };
    const pieces = [
      () => `| h${pick(9)} | h | h |\n|---|:---:|---|\n` + "| a | b | c |\n".repeat(pick(30)) + "| short |\n",
      () =>
        Array.from({ length: 1 + pick(20) }, (_, i) => (pick(2) ? `${i + 1}. item ${i}` : `- item *${i}*`)).join("\n"),
      () => Array.from({ length: 1 + pick(12) }, () => `> quoted ${pick(99)}`).join("\n"),
      () =>
        "```ts\n" + Array.from({ length: pick(25) }, (_, i) => (i % 5 ? `let v${i} = ${i};` : "")).join("\n") + "\n```",
      () => "```\nan unclosed fence\n\n| a | b |\n|---|---|",
      () => `### Heading ${pick(99)}`,
      () => "---",
      () =>
        `a paragraph ${pick(99)}\nthat goes on\n${pick(2) ? "x | y" : "plain"}\n${pick(2) ? "---|---" : "- then a list"}`,
      () => "c|d\n---|---x, so no table\n--- and text, not a rule",
      () => "   \n\t",
    ];
    let text = "";
    while (text.length < length) text += pieces[pick(pieces.length)]() + (pick(3) ? "\n\n" : "\n");
    return text;
  }

  /** The start of the line `back` lines above the last of `text`. */
  const lineStart = (text: string, back: number) => {
    let at = text.length;
    for (let k = 0; k <= back; k++) {
      at = at > 0 ? text.lastIndexOf("\n", at - 1) : -1;
      if (at < 0) return 0;
    }
    return at + 1;
  };

  it.each([
    ["chunks of 1 to 300 characters", 300, false],
    ["chunks of 1 to 300 characters, said to have grown", 300, true],
    ["chunks of 1 to 9 characters, in CRLF", 9, false],
  ])("gives the blocks of a whole parse of each prefix of a long mixed text, %s", (_, most, grown) => {
    for (const seed of [1, 2, 3]) {
      let text = corpus(seed, 6000);
      if (most === 9) text = text.replace(/\n/g, "\r\n");
      let parsed: ParsedMarkdown | null = null;
      let state = seed;
      for (let at = 0; at < text.length;) {
        state = (state * 1103515245 + 12345) % 2147483648;
        at = Math.min(text.length, at + 1 + (state % most));
        const prefix = text.slice(0, at);
        parsed = parseMarkdown(prefix, parsed, grown || undefined);
        expect(parsed.blocks, `seed ${seed} at ${at}`).toEqual(parseBlocks(prefix));
      }
    }
  });

  it.each([
    ["a table", "| a | b |\n|---|---|\n" + "| cell one | cell two |\n".repeat(400)],
    ["a list", "- an item with *some* text\n".repeat(400)],
    ["a quote", "> a quoted line\n".repeat(400)],
    ["a code block", "```ts\n" + "const value = compute(1);\n".repeat(400)],
    ["a paragraph", "a line of a long paragraph\n".repeat(400)],
  ])("reads only the last lines of %s at each update, not the block from its start", (_, text) => {
    let parsed: ParsedMarkdown | null = null;
    for (let at = 200; at < text.length + 200; at += 200) {
      const prefix = text.slice(0, at);
      const before = parsed?.text ?? "";
      parsed = parseMarkdown(prefix, parsed);
      expect(parsed.readFrom).toBeGreaterThanOrEqual(lineStart(before, 2));
      expect(parsed.blocks).toEqual(parseBlocks(prefix));
    }
  });
});
