import { describe, expect, it } from "vitest";
import { highlightCodeLine, type SyntaxColor } from "./highlight";

const colours = (line: string) => highlightCodeLine(line).map((p) => [p.text, p.color] as [string, SyntaxColor]);

describe("highlightCodeLine", () => {
  it.each<[string, [string, SyntaxColor][]]>([
    ["", []],
    ["  // note", [["  // note", "comment"]]],
    [" * doc line", [[" * doc line", "comment"]]],
    ["/* opening", [["/* opening", "comment"]]],
    [
      "x = a /* not a block */",
      [
        ["x", "ident"],
        [" = ", "punct"],
        ["a", "ident"],
        [" /* ", "punct"],
        ["not", "ident"],
        [" ", "punct"],
        ["a", "ident"],
        [" ", "punct"],
        ["block", "ident"],
        [" */", "punct"],
      ],
    ],
    [
      'const s = "a // b";',
      [
        ["const", "keyword"],
        [" ", "punct"],
        ["s", "ident"],
        [" = ", "punct"],
        ['"a // b"', "string"],
        [";", "punct"],
      ],
    ],
    [
      "let n = 42; // done",
      [
        ["let", "keyword"],
        [" ", "punct"],
        ["n", "ident"],
        [" = ", "punct"],
        ["42", "number"],
        ["; ", "punct"],
        ["// done", "comment"],
      ],
    ],
    ["0x1F 12px", [["0x1F 12px", "punct"]]],
    [
      "T Ab Promise<string>",
      [
        ["T", "ident"],
        [" ", "punct"],
        ["Ab", "type"],
        [" ", "punct"],
        ["Promise", "type"],
        ["<", "punct"],
        ["string", "type"],
        [">", "punct"],
      ],
    ],
    [
      "`tpl` 'q' \"unclosed",
      [
        ["`tpl`", "string"],
        [" ", "punct"],
        ["'q'", "string"],
        [' "', "punct"],
        ["unclosed", "ident"],
      ],
    ],
    [
      "rpc Login(LoginRequest) returns (LoginResponse);",
      [
        ["rpc", "keyword"],
        [" ", "punct"],
        ["Login", "type"],
        ["(", "punct"],
        ["LoginRequest", "type"],
        [") ", "punct"],
        ["returns", "keyword"],
        [" (", "punct"],
        ["LoginResponse", "type"],
        [");", "punct"],
      ],
    ],
    [
      "_x9 caf\u00e9",
      [
        ["_x9", "ident"],
        [" ", "punct"],
        ["caf", "ident"],
        ["\u00e9", "punct"],
      ],
    ],
  ])("%j", (line, expected) => {
    expect(colours(line)).toEqual(expected);
  });

  it("always joins back into the line", () => {
    const lines = [
      'import { a } from "./b"; // c',
      "  return x ? 'y' : `z`;",
      '"""',
      "a'b\"c`d",
      "\t\t1 2 3x y_",
      "é中文 🎉 x",
    ];
    for (const line of lines)
      expect(
        highlightCodeLine(line)
          .map((p) => p.text)
          .join(""),
      ).toBe(line);
  });

  it("is linear on a one-line minified megabyte, quotes that never close included", () => {
    const unit = "a=1;\"b'c`d(e,f)+";
    const line = unit.repeat(Math.ceil((1 << 20) / unit.length)).slice(0, 1 << 20) + "'";
    const started = performance.now();
    const pieces = highlightCodeLine(line);
    const elapsed = performance.now() - started;
    expect(pieces.map((p) => p.text).join("")).toBe(line);
    // A quadratic scan takes minutes here; the linear one a fraction of a second.
    expect(elapsed).toBeLessThan(5_000);
  });
});
