import { describe, expect, it } from "vitest";
import type { Session } from "../model/types";
import { addDiffComment, openExternalFile } from "./tabs";

const bare = { id: "s", files: [], diffComments: [], designComments: [] } as unknown as Session;

describe("session changes of the pane", () => {
  it("opens an explorer file once, as context lines counted as additions", () => {
    const first = openExternalFile(bare, "a.md", "/w/a.md", "x\ny\n", 7);
    expect(first.files[0]).toMatchObject({ id: "file-fs-7", lang: "md", additions: 3, deletions: 0 });
    expect(first.files[0].diffLines[1]).toEqual({ type: "context", oldNum: 2, newNum: 2, text: "y" });
    const again = openExternalFile({ ...first, activeFileId: undefined }, "a.md", "/w/a.md", "changed", 9);
    expect(again.files).toHaveLength(1);
    expect(again.files[0].content).toBe("x\ny\n");
    expect(again.activeFileId).toBe("file-fs-7");
  });

  it("files a diff comment under its file id", () => {
    expect(addDiffComment(bare, "git:a.ts", 3, "why", 5).diffComments).toEqual([
      { id: "dc-5", fileId: "git:a.ts", lineNumber: 3, author: "You", text: "why", timestamp: "Just now" },
    ]);
  });
});
