import { describe, expect, it } from "vitest";
import { builtinSkills } from "../../model/skills";
import type { AutonomyLevel, FileTab, Skill } from "../../model/types";
import type { SshTarget } from "../../native/records";
import {
  buildFileTab,
  buildSystemPrompt,
  computeLineDiff,
  describeToolCall,
  executeTool,
  formatCommandOutput,
  lcsLineOps,
  needsApproval,
  readFileWindow,
  resolveToolPath,
  shellQuote,
  toolSchemas,
} from "./index";
import { FakeWorkspace } from "./testing/fakeCommands";
import { gitNumstat, linePair, seededRandom } from "./testing/linePairs";

describe("toolSchemas", () => {
  it("offers only the read-only tools in Spec Mode and all eight otherwise", () => {
    expect(toolSchemas(true).map((t) => t.name)).toEqual(["list_dir", "grep", "read_file", "git_status", "git_diff"]);
    expect(toolSchemas(false).map((t) => t.name)).toEqual([
      "list_dir",
      "grep",
      "read_file",
      "git_status",
      "git_diff",
      "create_file",
      "edit_file",
      "execute_command",
    ]);
  });

  it("carries the descriptions and the required lists exactly", () => {
    const byName = Object.fromEntries(toolSchemas(false).map((t) => [t.name, t]));
    expect(byName.list_dir.parameters).toEqual({
      type: "object",
      properties: { path: { type: "string", description: "Relative or absolute directory path (default '.')." } },
    });
    expect(byName.git_status.parameters).toEqual({ type: "object", properties: {} });
    expect(byName.read_file.parameters.properties.start_line).toEqual({
      type: "number",
      description: "Optional 1-based starting line number.",
    });
    expect(byName.edit_file.parameters.required).toEqual(["path", "old_str", "new_str"]);
    expect(byName.edit_file.parameters.properties.replace_all.type).toBe("boolean");
    expect(byName.execute_command.description).toBe(
      "Execute a shell command (PowerShell on Windows, bash on Unix) inside the workspace.",
    );
    // A caller that reshapes its copy must not change the next one.
    byName.grep.parameters.required!.push("x");
    expect(toolSchemas(false)[1].parameters.required).toEqual(["pattern"]);
  });
});

describe("needsApproval", () => {
  const table: [AutonomyLevel, boolean, boolean][] = [
    // autonomy, file tools ask, execute_command asks
    ["manual", true, true],
    ["low", false, true],
    ["medium", false, false],
    ["high", false, false],
    // a level none of the four (a hand-edited or foreign stored session) asks like "manual"
    ["full" as AutonomyLevel, true, true],
    ["" as AutonomyLevel, true, true],
    [undefined as unknown as AutonomyLevel, true, true],
    ["HIGH" as AutonomyLevel, true, true],
  ];
  it.each(table)("autonomy %s", (autonomy, files, exec) => {
    expect(needsApproval("create_file", autonomy)).toBe(files);
    expect(needsApproval("edit_file", autonomy)).toBe(files);
    expect(needsApproval("execute_command", autonomy)).toBe(exec);
    for (const name of ["read_file", "list_dir", "grep", "git_status", "git_diff", "something_else"]) {
      expect(needsApproval(name, autonomy)).toBe(false);
    }
  });
});

describe("describeToolCall", () => {
  it.each([
    ["grep", { pattern: "token" }, { type: "grep", label: "Grep", target: '("token")' }],
    ["grep", {}, { type: "grep", label: "Grep", target: '("")' }],
    ["read_file", { path: "src/a.ts" }, { type: "read", label: "Read", target: "src/a.ts" }],
    ["list_dir", {}, { type: "read", label: "List", target: "." }],
    ["create_file", { path: "b.md" }, { type: "create", label: "Create", target: "b.md" }],
    ["edit_file", {}, { type: "edit", label: "Edit", target: "" }],
    ["execute_command", { command: "npm test" }, { type: "execute", label: "Execute", target: "npm test" }],
    ["git_status", {}, { type: "execute", label: "Git", target: "git status --porcelain" }],
    ["git_diff", { path: 7 }, { type: "execute", label: "Git Diff", target: "7" }],
  ])("%s %j", (name, args, expected) => {
    expect(describeToolCall(name, args)).toEqual(expected);
  });

  it("shows an unknown tool by name with the first 60 characters of its arguments", () => {
    const args = { query: "x".repeat(100) };
    expect(describeToolCall("web_search", args)).toEqual({
      type: "execute",
      label: "web_search",
      target: JSON.stringify(args).slice(0, 60),
    });
  });
});

describe("buildSystemPrompt", () => {
  const skill = (over: Partial<Skill>): Skill => ({ ...builtinSkills[0], ...over });

  it("describes a local turn without skills", () => {
    expect(buildSystemPrompt("/w", false, null, "m1", [])).toBe(
      [
        "You are Frim Agent, an expert software engineering agent operating inside Frim Desktop.",
        'You are powered by the model "m1". If asked what model or assistant you are, answer truthfully with that name — do not claim to be a different model.',
        "Active workspace root: /w",
        "EXECUTION TARGET: the local machine.",
        "Use your tools systematically to inspect files, search symbols, inspect git status/diffs, run builds/tests, and apply clean surgical edits.",
        "Be concise, accurate, and report concrete file paths and results.",
      ].join("\n"),
    );
  });

  it("names the SSH host, lists enabled skills with instructions, and ends with Spec Mode", () => {
    const remote: SshTarget = { host: "web1", port: 0, user: "deploy" };
    const prompt = buildSystemPrompt("/srv", true, remote, "", [
      skill({ name: "one", instructions: "do A" }),
      skill({ name: "off", enabled: false, instructions: "never" }),
      skill({ name: "empty", instructions: "" }),
      skill({ name: "two", instructions: "do B" }),
    ]);
    const lines = prompt.split("\n");
    expect(prompt).not.toContain("powered by");
    expect(lines[2]).toBe(
      "EXECUTION TARGET: remote SSH host deploy@web1:22. All paths are POSIX paths on that host; commands run through a remote shell.",
    );
    expect(prompt).toContain("ACTIVE SKILLS — follow these playbooks when relevant:\n### one\ndo A\n\n### two\ndo B\n");
    expect(prompt).not.toContain("never");
    expect(lines[lines.length - 1]).toBe(
      "SPEC MODE IS ACTIVE: Do NOT modify files or run mutating commands. Only inspect the workspace and present a clear, numbered implementation specification.",
    );
  });
});

describe("readFileWindow", () => {
  it.each([
    ["a\nb\nc", 2, undefined, "2: b\n3: c\n\n[Showing lines 2-3 of 3. Pass start_line=4 to read further.]"],
    ["a\nb", undefined, undefined, "1: a\n2: b"],
    ["a\nb\n", undefined, undefined, "1: a\n2: b\n3: "],
    ["a\nb\nc", 1, 2, "1: a\n2: b\n\n[Showing lines 1-2 of 3. Pass start_line=3 to read further.]"],
    ["a\nb\nc", 0, 0, "1: a\n2: b\n3: c"],
    ["a\nb\nc", 2.7, 2.9, "2: b\n\n[Showing lines 2-2 of 3. Pass start_line=3 to read further.]"],
    ["a\nb\nc", 9, undefined, "\n[Showing lines 9-8 of 3. Pass start_line=9 to read further.]"],
  ])("%j from %j to %j", (text, start, end, expected) => {
    expect(readFileWindow(text, start, end)).toBe(expected);
  });

  it("returns one line over the budget whole and stops before the next", () => {
    const long = "x".repeat(15_000);
    const out = readFileWindow(`${long}\nshort`);
    expect(out).toBe(`1: ${long}\n\n[Showing lines 1-1 of 2. Pass start_line=2 to read further.]`);
  });

  it("stops once the rows would pass 14,000 characters", () => {
    const text = Array.from({ length: 3000 }, (_, i) => `line ${i}`).join("\n");
    const out = readFileWindow(text);
    const rows = out.split("\n\n[")[0].split("\n");
    const used = rows.reduce((n, r) => n + r.length + 1, 0);
    expect(used).toBeLessThanOrEqual(14_001);
    expect(used + `${rows.length + 1}: line ${rows.length}`.length).toBeGreaterThan(14_000);
    expect(out).toContain(
      `[Showing lines 1-${rows.length} of 3000. Pass start_line=${rows.length + 1} to read further.]`,
    );
  });
});

describe("paths and quoting", () => {
  it.each([
    ["C:\\work", "src/a.ts", "C:\\work\\src/a.ts"],
    ["/w/", "/etc/x", "/etc/x"],
    ["/w/", "./a", "/w/./a"],
    ["/w", "", "/w"],
    ["/w//", "//a/b", "//a/b"],
    ["/w", "\\a", "/w/a"],
    ["/w", "D:/x", "D:/x"],
    ["/w", "../up", "/w/../up"],
  ])("resolveToolPath(%j, %j)", (root, path, expected) => {
    expect(resolveToolPath(root, path)).toBe(expected);
  });

  it.each([
    ["plain", "'plain'"],
    ["it's", "'it'\\''s'"],
    ['$(rm -rf /) `x` "q"', "'$(rm -rf /) `x` \"q\"'"],
    ["", "''"],
  ])("shellQuote(%j)", (text, expected) => {
    expect(shellQuote(text)).toBe(expected);
  });
});

describe("computeLineDiff and lcsLineOps", () => {
  it("diffs an empty old text against one new line", () => {
    expect(computeLineDiff("", "x")).toEqual({
      lines: [{ type: "add", newNum: 1, text: "x" }],
      additions: 1,
      deletions: 0,
    });
  });

  it("keeps common head and tail as context with both numbers", () => {
    expect(computeLineDiff("a\nb", "a\nc")).toEqual({
      lines: [
        { type: "context", oldNum: 1, newNum: 1, text: "a" },
        { type: "del", oldNum: 2, text: "b" },
        { type: "add", newNum: 2, text: "c" },
      ],
      additions: 1,
      deletions: 1,
    });
    const diff = computeLineDiff("h\nx\ny\nt1\nt2", "h\ny\nz\nt1\nt2");
    expect(diff.lines).toEqual([
      { type: "context", oldNum: 1, newNum: 1, text: "h" },
      { type: "del", oldNum: 2, text: "x" },
      { type: "context", oldNum: 3, newNum: 2, text: "y" },
      { type: "add", newNum: 3, text: "z" },
      { type: "context", oldNum: 4, newNum: 4, text: "t1" },
      { type: "context", oldNum: 5, newNum: 5, text: "t2" },
    ]);
  });

  it("walks the table of common lengths as a full table would, ties and word edges included", () => {
    /** The walk over a table of (|a| + 1) × (|b| + 1) cells, as the cell limit allows. */
    const tableOps = (a: readonly string[], b: readonly string[]) => {
      const width = b.length + 1;
      const table = new Uint32Array((a.length + 1) * width);
      for (let i = a.length - 1; i >= 0; i--)
        for (let j = b.length - 1; j >= 0; j--)
          table[i * width + j] =
            a[i] === b[j]
              ? table[(i + 1) * width + j + 1] + 1
              : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
      const ops: ReturnType<typeof lcsLineOps> = [];
      let i = 0;
      let j = 0;
      while (i < a.length && j < b.length) {
        if (a[i] === b[j]) ops.push({ type: "context", oldIdx: i++, newIdx: j++ });
        else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) ops.push({ type: "del", oldIdx: i++ });
        else ops.push({ type: "add", newIdx: j++ });
      }
      while (i < a.length) ops.push({ type: "del", oldIdx: i++ });
      while (j < b.length) ops.push({ type: "add", newIdx: j++ });
      return ops;
    };
    const random = seededRandom(7);
    for (let round = 0; round < 300; round++) {
      const letters = 1 + Math.floor(random() * 6);
      const line = () => "abcdef"[Math.floor(random() * letters)];
      const sizes = [0, 1, 31, 32, 33, 64, 65, 100, 300];
      const size = () => sizes[Math.floor(random() * sizes.length)] + Math.floor(random() * 3);
      const a = Array.from({ length: size() }, line);
      const b = Array.from({ length: size() }, line);
      expect(lcsLineOps(a, b), `round ${round}`).toEqual(tableOps(a, b));
    }
  });

  it("puts the deletion first on ties", () => {
    expect(lcsLineOps(["a"], ["b"])).toEqual([
      { type: "del", oldIdx: 0 },
      { type: "add", newIdx: 0 },
    ]);
  });

  // One line inserted at the top: the table finds the single addition, the positional
  // comparison sees every line changed. Which one runs shows where the cell limit lies.
  const shifted = (n: number) => {
    const a = Array.from({ length: n }, (_, i) => `l${i}`);
    return [a, ["new", ...a.slice(0, n - 1)]] as const;
  };

  it("builds the table at 2,000 × 2,000 lines", () => {
    const [a, b] = shifted(2000);
    const ops = lcsLineOps(a, b);
    expect(ops.filter((o) => o.type === "add")).toEqual([{ type: "add", newIdx: 0 }]);
    expect(ops.filter((o) => o.type === "del")).toEqual([{ type: "del", oldIdx: 1999 }]);
  });

  /** The lines `ops` make of `a` and `b`: the new text read back, and whether it is `b`. */
  const replay = (a: readonly string[], b: readonly string[], ops: ReturnType<typeof lcsLineOps>) => {
    const out: string[] = [];
    let oldAt = 0;
    let newAt = 0;
    for (const op of ops) {
      if (op.type === "context") {
        expect([op.oldIdx, op.newIdx]).toEqual([oldAt++, newAt++]);
        expect(a[op.oldIdx!]).toBe(b[op.newIdx!]);
        out.push(b[op.newIdx!]);
      } else if (op.type === "del") {
        expect(op.oldIdx).toBe(oldAt++);
      } else {
        expect(op.newIdx).toBe(newAt++);
        out.push(b[op.newIdx!]);
      }
    }
    expect([oldAt, newAt]).toEqual([a.length, b.length]);
    return out;
  };

  it("finds the few changes of large files past the cell limit, as git counts them", () => {
    const [a, b] = shifted(2001);
    expect(lcsLineOps(a, b).filter((o) => o.type !== "context")).toEqual([
      { type: "add", newIdx: 0 },
      { type: "del", oldIdx: 2000 },
    ]);

    // 20,000 lines, ten inserted and ten changed: git diff --numstat says +20 -10.
    const old = Array.from({ length: 20_000 }, (_, i) => `line ${i}`);
    const edited = old.slice();
    for (let k = 0; k < 10; k++) edited[1000 + k * 1500] = `changed ${k}`;
    for (let k = 9; k >= 0; k--) edited.splice(500 + k * 1800, 0, `inserted ${k}`);
    const ops = lcsLineOps(old, edited);
    expect(replay(old, edited, ops)).toEqual(edited);
    const diff = computeLineDiff(old.join("\n"), edited.join("\n"));
    expect([diff.additions, diff.deletions]).toEqual([20, 10]);
    expect(diff.lines.filter((l) => l.type === "del").map((l) => l.text)).toEqual(
      Array.from({ length: 10 }, (_, k) => `line ${1000 + k * 1500}`),
    );
  });

  it("keeps a changed line's removal before its addition past the cell limit", () => {
    const a = Array.from({ length: 3000 }, (_, i) => `l${i}`);
    const b = a.slice();
    b[1500] = "x";
    expect(lcsLineOps(a, b).slice(1499, 1503)).toEqual([
      { type: "context", oldIdx: 1499, newIdx: 1499 },
      { type: "del", oldIdx: 1500 },
      { type: "add", newIdx: 1500 },
      { type: "context", oldIdx: 1501, newIdx: 1501 },
    ]);
  });

  it("never compares large files by position, however many lines differ", () => {
    const a = Array.from({ length: 2100 }, (_, i) => `a${i}`);
    const b = Array.from({ length: 2100 }, (_, i) => `b${i}`);
    const ops = lcsLineOps(a, b);
    expect(ops).toEqual([
      ...a.map((_, oldIdx) => ({ type: "del", oldIdx })),
      ...b.map((_, newIdx) => ({ type: "add", newIdx })),
    ]);
    expect(replay(a, b, ops)).toEqual(b);
    expect(lcsLineOps(["a", "b", "c"], ["a"].concat(Array(2_000_000).fill("z"))).length).toBeGreaterThan(2_000_000);

    // What one formatter pass can do: a line added at the top and 1,000 lines changed in 30,000.
    // git diff --numstat: +1001 -1000.
    const old = Array.from({ length: 30_000 }, (_, i) => `  const v${i} = compute(${i});`);
    const formatted = ["// formatted", ...old];
    for (let k = 0; k < 1000; k++) formatted[1 + k * 29] = `  const v${k * 29} = compute(${k * 29}); // changed`;
    const diff = computeLineDiff(old.join("\n"), formatted.join("\n"));
    expect([diff.additions, diff.deletions]).toEqual([1001, 1000]);
    expect(replay(old, formatted, lcsLineOps(old, formatted))).toEqual(formatted);
  });

  it("counts no more than 1 % over git's changed lines on seeded pairs, each diff giving back both texts", () => {
    // 40 pairs of up to 3,000 lines, and one where how often a line appears in the files' common
    // start and end decides which lines are searched (counted over the changed part alone: 1.3 % over)
    const pairs = [...Array.from({ length: 40 }, (_, k) => [k + 1, 3000]), [1620, 30_000]];
    for (const [seed, most] of pairs) {
      const { a, b } = linePair(seed, most);
      const oldText = a.length ? a.join("\n") + "\n" : "";
      const newText = b.length ? b.join("\n") + "\n" : "";
      const diff = computeLineDiff(oldText, newText);
      expect(
        diff.lines.filter((l) => l.type !== "add").map((l) => l.text),
        `seed ${seed}, old`,
      ).toEqual(oldText === "" ? [] : oldText.split("\n"));
      expect(
        diff.lines.filter((l) => l.type !== "del").map((l) => l.text),
        `seed ${seed}, new`,
      ).toEqual(newText.split("\n"));
      const git = gitNumstat(oldText, newText);
      expect(diff.additions + diff.deletions, `seed ${seed}`).toBeLessThanOrEqual((git.added + git.removed) * 1.01);
    }
  });
});

describe("buildFileTab", () => {
  it("derives id and language from path and name and caps the diff lines", () => {
    const tab = buildFileTab("a-b.md", "/w/a-b.md", "", Array.from({ length: 500 }, (_, i) => `${i}`).join("\n"));
    expect(tab.id).toBe("file-agent-_w_a_b_md");
    expect(tab.lang).toBe("md");
    expect(tab.diffLines).toHaveLength(400);
    expect(tab.additions).toBe(500);
    expect(buildFileTab("Makefile", "/w/Makefile", "", "x").lang).toBe("ts");
    expect(buildFileTab("A.TSX", "/w/A.TSX", "", "x").lang).toBe("tsx");
  });
});

describe("executeTool", () => {
  const remote: SshTarget = { host: "web1", port: 22, user: "deploy", authType: "key" };
  const files = {
    "/w/src/a.ts": "const token = 1;\nexport {};\n",
    "/w/src/b.ts": "token token token",
    "/w/README.md": "# Readme",
  };
  const run = (ws: FakeWorkspace, name: string, args: Record<string, unknown>, target: SshTarget | null = null) => {
    const tabs: FileTab[] = [];
    const outcome = executeTool(name, args, "/w", (tab) => void tabs.push(tab), target, { commands: ws.commands });
    return outcome.then((o) => ({ ...o, tabs }));
  };

  describe.each([
    ["locally", null],
    ["over SSH", remote],
  ])("%s", (_where, target) => {
    it("lists a directory, defaulting to the workspace root", async () => {
      const ws = new FakeWorkspace({ files });
      expect((await run(ws, "list_dir", {}, target)).output).toBe("[dir] src\n      README.md");
      expect(ws.calls[0].args).toEqual(target ? [target, "/w", "/w/."] : ["/w/."]);
      expect((await run(ws, "list_dir", { path: "empty" }, target)).output).toBe("(empty directory)");
    });

    it("greps with 35 results and words the empty answer", async () => {
      const ws = new FakeWorkspace({ files });
      expect((await run(ws, "grep", { pattern: "TOKEN" }, target)).output).toBe(
        "src/a.ts:1: const token = 1;\nsrc/b.ts:1: token token token",
      );
      expect(ws.calls[0].args).toEqual(target ? [target, "/w", "/w", "TOKEN", 35] : ["/w", "TOKEN", 35]);
      expect((await run(ws, "grep", { pattern: "nope" }, target)).output).toBe('No matches found for "nope".');
    });

    it("reads a numbered window, using line numbers only when they are numbers", async () => {
      const ws = new FakeWorkspace({ files });
      expect((await run(ws, "read_file", { path: "src/a.ts", start_line: "2" }, target)).output).toBe(
        "1: const token = 1;\n2: export {};\n3: ",
      );
      expect((await run(ws, "read_file", { path: "src/a.ts", start_line: 2 }, target)).output).toBe(
        "2: export {};\n3: \n\n[Showing lines 2-3 of 3. Pass start_line=4 to read further.]",
      );
      expect(ws.calls[0].args).toEqual(target ? [target, "/w", "/w/src/a.ts"] : ["/w/src/a.ts", "/w"]);
      await expect(run(ws, "read_file", { path: "missing.ts" }, target)).rejects.toMatch(/No such file/);
    });

    it("reports git status and diffs", async () => {
      const ws = new FakeWorkspace({
        files,
        git: {
          isRepo: true,
          branch: "dev",
          files: [
            { status: "M", path: "src/a.ts" },
            { status: "??", path: "new.txt" },
          ],
          worktrees: ["/w", "/w2"],
        },
        diffs: { "src/a.ts": "--- a\n+++ b\n" + "+x\n".repeat(6000) },
      });
      expect((await run(ws, "git_status", {}, target)).output).toBe(
        "Branch: dev\nWorktrees: /w, /w2\nM src/a.ts\n?? new.txt",
      );
      const diff = await run(ws, "git_diff", { path: "  src/a.ts " }, target);
      expect(diff.output).toHaveLength(14_000);
      expect(ws.calls.at(-1)!.args).toEqual(target ? [target, "/w", "src/a.ts"] : ["/w", "src/a.ts"]);
      expect((await run(ws, "git_diff", { path: "clean.ts" }, target)).output).toBe("No git diff for clean.ts.");
      const before = ws.calls.length;
      expect((await run(ws, "git_diff", { path: "   " }, target)).output).toBe("Missing path argument for git_diff.");
      expect(ws.calls).toHaveLength(before);
      ws.git = { isRepo: false, branch: "", files: [], worktrees: [] };
      expect((await run(ws, "git_status", {}, target)).output).toBe("Not a git repository.");
    });

    it("creates a file, counting newline-separated pieces, and hands over its tab", async () => {
      const ws = new FakeWorkspace({ files });
      const created = await run(ws, "create_file", { path: "docs/new.md", content: "one\ntwo\n" }, target);
      expect(created.output).toBe("Wrote 3 lines to /w/docs/new.md");
      expect(ws.files.get("/w/docs/new.md")).toBe("one\ntwo\n");
      expect(created.tabs).toHaveLength(1);
      expect(created.tabs[0]).toMatchObject({
        id: "file-agent-_w_docs_new_md",
        name: "new.md",
        lang: "md",
        additions: 3,
        deletions: 0,
      });
      expect(created.fileTabId).toBe(created.tabs[0].id);

      const overwritten = await run(ws, "create_file", { path: "README.md", content: "# Readme\nmore" }, target);
      expect(overwritten.tabs[0]).toMatchObject({ additions: 1, deletions: 0 });
    });

    it("edits the first of three matches unless asked for all", async () => {
      const ws = new FakeWorkspace({ files });
      const first = await run(ws, "edit_file", { path: "src/b.ts", old_str: "token", new_str: "T" }, target);
      expect(ws.files.get("/w/src/b.ts")).toBe("T token token");
      expect(first.output).toBe(
        "Applied surgical edit to /w/src/b.ts (updated 1st of 3 matches (pass replace_all=true or include more surrounding context to target another)).",
      );
      expect(first.tabs[0]).toMatchObject({
        path: "/w/src/b.ts",
        content: "T token token",
        additions: 1,
        deletions: 1,
      });
      const all = await run(
        ws,
        "edit_file",
        { path: "src/b.ts", old_str: "token", new_str: "T", replace_all: true },
        target,
      );
      expect(all.output).toBe("Applied surgical edit to /w/src/b.ts (replaced all 2 occurrence(s)).");
      const single = await run(ws, "edit_file", { path: "src/a.ts", old_str: "= 1", new_str: "= 2" }, target);
      expect(single.output).toBe("Applied surgical edit to /w/src/a.ts (1 unique match updated).");
      await expect(run(ws, "edit_file", { path: "src/a.ts", old_str: "absent", new_str: "" }, target)).rejects.toBe(
        "old_str not found in /w/src/a.ts",
      );
    });

    it.each([
      [true, "T T T"],
      ["true", "T T T"],
      ["false", "T token token"],
      [false, "T token token"],
      [1, "T token token"],
      ["yes", "T token token"],
      [null, "T token token"],
    ] as const)("replace_all %j edits %j", async (replaceAll, expected) => {
      const ws = new FakeWorkspace({ files });
      await run(ws, "edit_file", { path: "src/b.ts", old_str: "token", new_str: "T", replace_all: replaceAll }, target);
      expect(ws.files.get("/w/src/b.ts")).toBe(expected);
    });

    it("does not edit when the file cannot be read first", async () => {
      const ws = new FakeWorkspace({ files });
      await expect(run(ws, "edit_file", { path: "gone.ts", old_str: "a", new_str: "b" }, target)).rejects.toMatch(
        /No such file/,
      );
      expect(ws.names.some((n) => n.toLowerCase().includes("edit"))).toBe(false);
    });

    it("refuses create_file without content and writes nothing", async () => {
      const ws = new FakeWorkspace({ files });
      for (const args of [{ path: "README.md" }, { path: "README.md", content: null }]) {
        const outcome = await run(ws, "create_file", args, target);
        expect(outcome).toEqual({ output: "Missing content argument for create_file.", tabs: [] });
      }
      expect(ws.calls).toEqual([]);
      expect(ws.files.get("/w/README.md")).toBe("# Readme");
    });

    it("writes content that is not a string as its JSON text", async () => {
      const ws = new FakeWorkspace({ files });
      await run(ws, "create_file", { path: "data.json", content: { a: [1, 2] } }, target);
      expect(ws.files.get("/w/data.json")).toBe('{"a":[1,2]}');
      await run(ws, "create_file", { path: "n.txt", content: 42 }, target);
      expect(ws.files.get("/w/n.txt")).toBe("42");
    });

    it("answers unknown tools with a text", async () => {
      const ws = new FakeWorkspace({ files });
      expect((await run(ws, "teleport", {}, target)).output).toBe("Unknown tool: teleport");
      expect(ws.calls).toEqual([]);
    });

    it("refuses changing tools in Spec Mode without touching the workspace", async () => {
      const ws = new FakeWorkspace({ files });
      for (const [name, args] of [
        ["create_file", { path: "x", content: "y" }],
        ["edit_file", { path: "README.md", old_str: "#", new_str: "!" }],
        ["execute_command", { command: "rm -rf /" }],
      ] as const) {
        const outcome = await executeTool(name, args, "/w", () => {}, target, {
          commands: ws.commands,
          specMode: true,
        });
        expect(outcome.output).toMatch(/^Spec Mode is active: .* was not run because it changes the workspace\./);
      }
      expect(ws.calls).toEqual([]);
    });
  });

  it("runs commands locally in the root and remotely after a quoted cd with 120 s", async () => {
    const ws = new FakeWorkspace({
      shell: () => ({ stdout: " out \n", stderr: "warn\n", exitCode: 2, durationMs: 31 }),
    });
    const local = await executeTool("execute_command", { command: "make" }, "/w", () => {}, null, {
      commands: ws.commands,
    });
    expect(local.output).toBe("out\n[stderr]\nwarn\nExit code: 2 (31ms)");
    expect(ws.calls[0]).toEqual({ name: "runShellCommand", args: ["/w", "make"] });
    await executeTool("execute_command", { command: "ls" }, "/srv/it's", () => {}, remote, { commands: ws.commands });
    expect(ws.calls[1]).toEqual({
      name: "sshExecCommand",
      args: [remote, "cd '/srv/it'\\''s' || exit 1\nls", 120_000],
    });
  });

  it("gives only the exit line for a silent command", () => {
    expect(
      formatCommandOutput({
        command: "",
        cwd: "",
        cwdFallbackWarning: null,
        stdout: "",
        stderr: "  ",
        exitCode: 0,
        durationMs: 3,
      }),
    ).toBe("Exit code: 0 (3ms)");
  });

  it("shortens standard output first so stderr and the exit line survive the 12,000 budget", () => {
    const result = {
      command: "",
      cwd: "",
      cwdFallbackWarning: null,
      stdout: "o".repeat(20_000),
      stderr: "boom",
      exitCode: 1,
      durationMs: 9,
    };
    const out = formatCommandOutput(result);
    expect(out).toHaveLength(12_000);
    expect(out.endsWith("\n[stderr]\nboom\nExit code: 1 (9ms)")).toBe(true);
    expect(out.startsWith("ooo")).toBe(true);

    const huge = formatCommandOutput({ ...result, stderr: "e".repeat(20_000) });
    expect(huge.length).toBeLessThanOrEqual(12_000);
    expect(huge.startsWith("[stderr]\neee")).toBe(true);
    expect(huge.endsWith("\nExit code: 1 (9ms)")).toBe(true);
  });

  it("reports the tab id the session filed the tab under", async () => {
    const ws = new FakeWorkspace();
    const outcome = await executeTool(
      "create_file",
      { path: "a-b", content: "x" },
      "/w",
      () => "file-agent-_w_a_b-2",
      null,
      {
        commands: ws.commands,
      },
    );
    expect(outcome.fileTabId).toBe("file-agent-_w_a_b-2");
  });
});
