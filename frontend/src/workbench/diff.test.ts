import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { GitWorkspaceStatus } from "../native/records";
import type { WorkbenchAccess } from "./access";
import { displayGitPath, gitEntryPaths, parseUnifiedDiff, topPathspec, unquoteGitPath } from "./diff";
import { fetchLiveDiff } from "./liveDiff";
import { frimInvokePath, invokeMissing } from "./testing/invokeBridge";

// A fixture repository with one change of each kind, diffed by the real git.
let repo = "";
const git = (...args: string[]) => execFileSync("git", args, { cwd: repo, encoding: "utf8" });

beforeAll(() => {
  repo = mkdtempSync(join(tmpdir(), "frim-diff-"));
  git("init", "-q", "-b", "main");
  git("config", "user.email", "t@example.invalid");
  git("config", "user.name", "t");
  const many = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`);
  writeFileSync(join(repo, "many.txt"), many.join("\n") + "\n");
  writeFileSync(join(repo, "dashes.sql"), ["select 1;", "-- old comment", "++ kept", "end;"].join("\n") + "\n");
  writeFileSync(join(repo, "tail.txt"), "a\nb");
  writeFileSync(join(repo, "run.sh"), "echo hi\n");
  writeFileSync(join(repo, "blob.bin"), Buffer.from([0, 1, 2, 3, 0, 255]));
  git("add", "-A");
  git("commit", "-qm", "base");

  const changed = [...many];
  changed[2] = "line 3 changed";
  changed.splice(20, 1);
  changed.splice(30, 0, "inserted");
  writeFileSync(join(repo, "many.txt"), changed.join("\n") + "\n");
  writeFileSync(join(repo, "dashes.sql"), ["select 1;", "++ added text", "-- new comment", "end;"].join("\n") + "\n");
  writeFileSync(join(repo, "tail.txt"), "a\nb\nc");
  chmodSync(join(repo, "run.sh"), 0o755);
  writeFileSync(join(repo, "blob.bin"), Buffer.from([0, 9, 9, 0]));
});

afterAll(() => rmSync(repo, { recursive: true, force: true }));

function numstat(file: string): [number, number] {
  const [add, del] = git("diff", "--numstat", "HEAD", "--", file).trim().split("\t");
  return [add === "-" ? 0 : Number(add), del === "-" ? 0 : Number(del)];
}

describe("parseUnifiedDiff on git's own output", () => {
  it.each(["many.txt", "dashes.sql", "tail.txt", "run.sh", "blob.bin"])("counts of %s equal git's numstat", (file) => {
    const parsed = parseUnifiedDiff(git("diff", "HEAD", "--", file));
    expect([parsed.additions, parsed.deletions]).toEqual(numstat(file));
  });

  it("numbers the lines of several hunks from their headers", () => {
    const { lines } = parseUnifiedDiff(git("diff", "HEAD", "--", "many.txt"));
    const hunks = lines.filter((l) => l.type === "hunk");
    expect(hunks.length).toBeGreaterThanOrEqual(2);
    expect(lines.find((l) => l.type === "del" && l.text === "line 3")).toMatchObject({ oldNum: 3 });
    expect(lines.find((l) => l.type === "add" && l.text === "line 3 changed")).toMatchObject({ newNum: 3 });
    expect(lines.find((l) => l.type === "del" && l.text === "line 21")).toMatchObject({ oldNum: 21 });
    expect(lines.find((l) => l.type === "add" && l.text === "inserted")).toMatchObject({ newNum: 31 });
    // Every context line agrees with the file after the change.
    const after = readFileSync(join(repo, "many.txt"), "utf8").split("\n");
    for (const l of lines.filter((x) => x.type === "context")) expect(after[(l.newNum as number) - 1]).toBe(l.text);
  });

  it('keeps a removed "-- " line and an added "++ " line, and the numbers after them', () => {
    const { lines } = parseUnifiedDiff(git("diff", "HEAD", "--", "dashes.sql"));
    expect(lines.filter((l) => l.type !== "hunk")).toEqual([
      { type: "context", oldNum: 1, newNum: 1, text: "select 1;" },
      { type: "del", oldNum: 2, text: "-- old comment" },
      { type: "del", oldNum: 3, text: "++ kept" },
      { type: "add", newNum: 2, text: "++ added text" },
      { type: "add", newNum: 3, text: "-- new comment" },
      { type: "context", oldNum: 4, newNum: 4, text: "end;" },
    ]);
  });

  it("passes over the missing-newline notice, a mode change and a binary notice", () => {
    const tail = parseUnifiedDiff(git("diff", "HEAD", "--", "tail.txt")).lines;
    expect(tail.filter((l) => l.type !== "hunk").map((l) => `${l.type}:${l.text}`)).toEqual([
      "context:a",
      "del:b",
      "add:b",
      "add:c",
    ]);
    expect(parseUnifiedDiff(git("diff", "HEAD", "--", "run.sh")).lines).toEqual([]);
    expect(parseUnifiedDiff(git("diff", "HEAD", "--", "blob.bin")).lines).toEqual([]);
  });

  it("reads the whole tree's diff, file after file", () => {
    const parsed = parseUnifiedDiff(git("diff", "HEAD"));
    const [add, del] = git("diff", "--numstat", "HEAD")
      .trim()
      .split("\n")
      .map((row) => row.split("\t"))
      .reduce(([a, d], [x, y]) => [a + (x === "-" ? 0 : Number(x)), d + (y === "-" ? 0 : Number(y))], [0, 0]);
    expect([parsed.additions, parsed.deletions]).toEqual([add, del]);
  });

  it("numbers a hunk at old 10, new 12 as 12, 11 and 13", () => {
    const { lines } = parseUnifiedDiff("@@ -10,2 +12,2 @@ fn\n ctx\n-old\n+new\n");
    expect(lines.slice(1).map((l) => l.newNum ?? l.oldNum)).toEqual([12, 11, 13]);
  });
});

describe("porcelain paths", () => {
  it.each<[string, { path: string; from?: string }]>([
    ["src/a.ts", { path: "src/a.ts" }],
    ["old.txt -> new.txt", { path: "new.txt", from: "old.txt" }],
    ['"a b.txt"', { path: "a b.txt" }],
    ['"caf\\303\\251 \\"q\\".md"', { path: 'café "q".md' }],
    ['"old \\303\\251" -> "new -> \\303\\251"', { path: "new -> é", from: "old é" }],
    ['plain -> "new \\303\\251"', { path: "new é", from: "plain" }],
  ])("%j", (raw, expected) => {
    expect(gitEntryPaths(raw)).toEqual(expected);
  });

  it("reads git's own quoting of a space and a non-ASCII letter", () => {
    writeFileSync(join(repo, "ünï code.txt"), "x\n");
    const line = git("status", "--porcelain")
      .split("\n")
      .find((l) => l.includes("code.txt")) as string;
    expect(unquoteGitPath(line.slice(3))).toBe("ünï code.txt");
    expect(displayGitPath(line.slice(3))).toBe("ünï code.txt");
  });

  it("diffs a porcelain path from the repository's top inside a subfolder", () => {
    const sub = join(repo, "sub");
    mkdirSync(sub, { recursive: true });
    const out = execFileSync("git", ["diff", "HEAD", "--", topPathspec("many.txt")], { cwd: sub, encoding: "utf8" });
    expect(out).toContain("+inserted");
  });
});

// Names that git quotes, or that look like a rename: each status entry must ask for the diff of
// the file it names, never of a name cut at " -> " or stripped of its quotes.
describe("the live diff of each status entry", () => {
  let dir = "";
  const names = ["a -> b.txt", '"q"', "sp ace.txt", "é.txt", "l\nf.txt", "old.txt"];
  const run = (...args: string[]) => execFileSync("git", args, { cwd: dir, encoding: "utf8" });
  const invoke = (cmd: string, args: unknown) =>
    JSON.parse(execFileSync(frimInvokePath, [cmd, JSON.stringify(args)], { encoding: "utf8" })) as unknown;

  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "frim-names-"));
    run("init", "-q", "-b", "main");
    for (const name of names) writeFileSync(join(dir, name), `one ${JSON.stringify(name)}\n`);
    run("add", "-A");
    run("-c", "user.email=t@example.invalid", "-c", "user.name=t", "commit", "-qm", "base");
    for (const name of names) writeFileSync(join(dir, name), `two ${JSON.stringify(name)}\n`);
    run("mv", "old.txt", "new é.txt");
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  // What each entry's diff adds, by the path it names.
  async function addedByPath(entries: string[], access: WorkbenchAccess) {
    const seen: Record<string, [string | undefined, string]> = {};
    for (const entry of entries) {
      const { path, from } = gitEntryPaths(entry);
      const diff = await fetchLiveDiff(access, dir, entry);
      seen[path] = [
        from,
        diff.lines
          .filter((l) => l.type === "add")
          .map((l) => l.text)
          .join("|"),
      ];
    }
    return seen;
  }
  const expected = {
    "a -> b.txt": [undefined, 'two "a -> b.txt"'],
    '"q"': [undefined, 'two "\\"q\\""'],
    "sp ace.txt": [undefined, 'two "sp ace.txt"'],
    "é.txt": [undefined, 'two "é.txt"'],
    "l\nf.txt": [undefined, 'two "l\\nf.txt"'],
    "new é.txt": ["old.txt", 'two "old.txt"'],
  };
  const bash = async (cwd: string, command: string) => ({
    stdout: execFileSync("bash", ["-c", command], { cwd, encoding: "utf8" }),
    stderr: "",
    exitCode: 0,
  });

  it("from git's own porcelain lines", async () => {
    const entries = run("-c", "core.quotePath=false", "status", "--porcelain")
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => line.slice(3));
    const access = {
      gitDiff: async (folder: string, relPath: string) =>
        execFileSync("git", ["diff", "HEAD", "--", relPath], { cwd: folder, encoding: "utf8" }),
      run: bash,
    } as unknown as WorkbenchAccess;
    expect(await addedByPath(entries, access)).toEqual(expected);
  });

  it.skipIf(invokeMissing())("from the native status and diff commands", async () => {
    const status = invoke("git_workspace_status", { cwd: dir }) as GitWorkspaceStatus;
    const access = {
      gitDiff: async (folder: string, relPath: string) => invoke("git_file_diff", { cwd: folder, relPath }) as string,
      run: bash,
    } as unknown as WorkbenchAccess;
    expect(
      await addedByPath(
        status.files.map((f) => f.path),
        access,
      ),
    ).toEqual(expected);
  });
});
