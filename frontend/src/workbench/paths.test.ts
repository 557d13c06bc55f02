import { describe, expect, it } from "vitest";
import { browseHistory, editableText, parentPath, pushHistory, sizeLabel, withOriginalLineBreaks } from "./paths";

describe("explorer paths and sizes", () => {
  it.each<[string, boolean, string | null]>([
    ["/", false, null],
    ["/home", false, "/"],
    ["/home/me/project", false, "/home/me"],
    ["/a//b/", true, "/a"],
    ["C:\\Users\\dev", false, "C:\\Users"],
    ["C:\\", false, null],
    ["relative", false, null],
    ["a\\b", true, "a"],
  ])("parent of %j (remote %s) is %j", (path, remote, parent) => {
    expect(parentPath(path, remote)).toBe(parent);
  });

  it.each<[number, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [2 * 1024 * 1024, "2048.0 KB"],
  ])("%d bytes read %s", (bytes, label) => {
    expect(sizeLabel(bytes)).toBe(label);
  });
});

describe("terminal history", () => {
  it("keeps 50 commands, newest first, repeats included", () => {
    let history: string[] = [];
    for (let i = 1; i <= 51; i++) history = pushHistory(history, `cmd ${i}`);
    expect(history).toHaveLength(50);
    expect(history[0]).toBe("cmd 51");
    expect(history[49]).toBe("cmd 2");
    expect(pushHistory(pushHistory([], "ls"), "ls")).toEqual(["ls", "ls"]);
  });

  it.each<[number, "ArrowUp" | "ArrowDown", { position: number; text: string } | null]>([
    [-1, "ArrowUp", { position: 0, text: "c" }],
    [0, "ArrowUp", { position: 1, text: "b" }],
    [2, "ArrowUp", { position: 2, text: "a" }],
    [2, "ArrowDown", { position: 1, text: "b" }],
    [0, "ArrowDown", { position: -1, text: "" }],
    [-1, "ArrowDown", { position: -1, text: "" }],
  ])("from %d, %s gives %j", (position, key, expected) => {
    expect(browseHistory(["c", "b", "a"], position, key)).toEqual(expected);
  });

  it("leaves ArrowUp alone with an empty history", () => {
    expect(browseHistory([], -1, "ArrowUp")).toBeNull();
  });
});

describe("line breaks of an edited file", () => {
  it.each<[string, string, string]>([
    ["a\r\nb\r\n", "a\nb\nc\n", "a\r\nb\r\nc\r\n"],
    ["a\nb\n", "a\nb\nc\n", "a\nb\nc\n"],
    ["a\r\nb", "x\r\ny\nz", "x\r\ny\r\nz"],
  ])("%j edited to %j is written as %j", (original, edited, written) => {
    expect(withOriginalLineBreaks(original, edited)).toBe(written);
  });

  it("shows CRLF as LF in the text area", () => {
    expect(editableText("a\r\nb\r\n")).toBe("a\nb\n");
  });
});
