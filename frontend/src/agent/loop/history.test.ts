import { describe, expect, it } from "vitest";
import type { Message } from "../../model/types";
import { trimHistory } from "./history";

const m = (role: Message["role"], content: string): Message => ({
  id: content.slice(0, 8),
  role,
  content,
  timestamp: "",
});
const alternating = (n: number, size = 10) =>
  Array.from({ length: n }, (_, i) => m(i % 2 === 0 ? "user" : "assistant", `${i}`.padEnd(size, ".")));

describe("trimHistory", () => {
  it("keeps the last 16 of 20 alternating messages", () => {
    const out = trimHistory(alternating(20));
    expect(out).toHaveLength(16);
    expect(out[0]).toEqual({ role: "user", content: "4........." });
  });

  it("drops a leading assistant message and blank messages, trimming the rest", () => {
    const out = trimHistory([
      m("assistant", "welcome"),
      m("user", "  hi  "),
      m("assistant", " \n "),
      m("assistant", "answer"),
    ]);
    expect(out).toEqual([
      { role: "user", content: "hi" },
      { role: "assistant", content: "answer" },
    ]);
  });

  it("merges neighbours of the same role after cutting each to 6,000 characters", () => {
    const out = trimHistory([m("user", "a".repeat(7_000)), m("user", "b")]);
    expect(out).toEqual([{ role: "user", content: "a".repeat(6_000) + "\n\nb" }]);
  });

  it("keeps three long messages that fit the budget once cut", () => {
    const out = trimHistory(alternating(3, 20_000));
    expect(out.map((e) => e.content.length)).toEqual([6_000, 6_000, 6_000]);
  });

  it("drops from the front, to the next user entry, while over budget", () => {
    const messages = alternating(8, 6_000); // 48,000 characters
    const out = trimHistory(messages);
    expect(out.reduce((n, e) => n + e.content.length, 0)).toBeLessThanOrEqual(32_000);
    expect(out).toHaveLength(4);
    expect(out[0].role).toBe("user");
    // never below two entries, however long
    expect(trimHistory(alternating(2, 6_000), 16, 100)).toHaveLength(2);
    expect(trimHistory([m("user", "x"), m("assistant", "y"), m("user", "z")], 16, 1)).toEqual([
      { role: "user", content: "z" },
    ]);
  });

  it("gives nothing for a limit of 0", () => {
    expect(trimHistory(alternating(4), 0)).toEqual([]);
  });
});
