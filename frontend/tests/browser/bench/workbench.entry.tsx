// The workbench benchmark's page: a 10,000-line file in the Code mode, scrolled from top to
// bottom, then the Diff mode of a 5,000-line change (parsed here), scrolled likewise. Long
// tasks are collected throughout; the figures land on window.__bench.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import type { FileTab, WorkbenchMode } from "../../../src/model/types";
import { parseUnifiedDiff } from "../../../src/workbench/diff";
import { WorkbenchPane, type WorkbenchSession } from "../../../src/workbench/WorkbenchPane";
import * as native from "../../../src/native/commands";
import { localWorkspace } from "../../../src/workspace";

const client = localWorkspace(native);
import "../../../src/styles/tokens.css";
import "../../../src/styles/base.css";
import "../../../src/styles/components.css";

const line = (i: number) =>
  `export async function handler${i}(req: LoginRequest): Promise<Record<string, number>> { return { "id": ${i}, ok: true }; } // ${i}`;
const codeLines = Array.from({ length: 10_000 }, (_, i) => line(i));

const changed = 5_000;
const diffText = [
  "diff --git a/big.ts b/big.ts",
  "--- a/big.ts",
  "+++ b/big.ts",
  `@@ -1,${changed} +1,${changed} @@`,
  ...Array.from({ length: changed }, (_, i) => [`-${line(i)}`, `+${line(i).replace("ok: true", "ok: false")}`]).flat(),
].join("\n");

type Bench = { longTasks: number[]; longTaskPhases: string[]; marks: Record<string, number>; done: boolean };
const bench: Bench = { longTasks: [], longTaskPhases: [], marks: {}, done: false };
// What the page was doing, so a long task can be told apart by phase.
let phase = "set-up";
// Tasks of the page's own set-up (building the fixture texts) are not the pane's work.
let measuring = false;
(window as unknown as { __bench: Bench }).__bench = bench;
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (!measuring) continue;
    bench.longTasks.push(entry.duration);
    bench.longTaskPhases.push(`${phase} ${Math.round(entry.duration)} ms`);
  }
}).observe({ type: "longtask" });

const parseStarted = performance.now();
const parsed = parseUnifiedDiff(diffText);
bench.marks.parseMs = performance.now() - parseStarted;

const code: FileTab = {
  id: "f-code",
  name: "big.ts",
  path: "/w/big.ts",
  lang: "ts",
  content: codeLines.join("\n"),
  diffLines: [],
  additions: 0,
  deletions: 0,
};
const diff: FileTab = {
  id: "f-diff",
  name: "change.ts",
  path: "/w/change.ts",
  lang: "ts",
  content: "",
  diffLines: parsed.lines,
  additions: parsed.additions,
  deletions: parsed.deletions,
};

/** The page's own setters, for the benchmark's script to switch file and mode. */
const controls: { setMode: (mode: WorkbenchMode) => void; setActive: (id: string) => void } = {
  setMode: () => {},
  setActive: () => {},
};

function Page() {
  const [mode, changeMode] = useState<WorkbenchMode>("code");
  const [active, changeActive] = useState("f-code");
  useEffect(() => {
    controls.setMode = changeMode;
    controls.setActive = changeActive;
  }, []);
  const session: WorkbenchSession = {
    id: "s",
    title: "Bench",
    files: [code, diff],
    activeFileId: active,
    diffComments: [],
    designComments: [],
    messages: [],
  };
  return (
    <div className="preview-pane" style={{ width: 600, height: "100vh" }}>
      <WorkbenchPane
        session={session}
        workspacePath="/w"
        contextKey="bench"
        shellName="bash"
        remoteMode={false}
        remoteLabel=""
        client={client}
        mode={mode}
        onModeChange={changeMode}
        onSelectFile={changeActive}
        onOpenExternalFile={() => {}}
        onUpdateFileContent={() => {}}
        onAddDiffComment={() => {}}
        onAddDesignComment={() => {}}
        onNotify={() => {}}
      />
    </div>
  );
}

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));

async function untilShown(selector: string) {
  while (!document.querySelector(selector)) await frame();
  await frame();
}

/** Scrolls the viewer to its end a screenful per frame, as a fast wheel does. */
async function scrollThrough(): Promise<number> {
  const viewer = document.querySelector(".code-viewer") as HTMLElement;
  const started = performance.now();
  while (viewer.scrollTop + viewer.clientHeight < viewer.scrollHeight - 2) {
    viewer.scrollTop += viewer.clientHeight;
    await frame();
  }
  await frame();
  return performance.now() - started;
}

async function run() {
  await frame();
  await frame();
  measuring = true;
  phase = "code open";
  performance.mark("start");
  const started = performance.now();
  createRoot(document.getElementById("root")!).render(<Page />);
  await untilShown("[data-testid=code-lines] .code-line");
  bench.marks.codeFirstFrameMs = performance.now() - started;
  performance.mark("code-shown");
  const codeTasks = bench.longTasks.length;
  phase = "code scroll";
  bench.marks.codeScrollMs = await scrollThrough();
  bench.marks.codeRowsDrawn = document.querySelectorAll("[data-testid=code-lines] .code-line").length;
  bench.marks.codeLongTasksWhileScrolling = bench.longTasks.length - codeTasks;

  performance.mark("code-scrolled");
  const diffStarted = performance.now();
  phase = "diff open";
  controls.setActive("f-diff");
  controls.setMode("diff");
  await untilShown("[data-testid=diff-lines] .code-line");
  bench.marks.diffFirstFrameMs = performance.now() - diffStarted;
  performance.mark("diff-shown");
  phase = "diff scroll";
  bench.marks.diffScrollMs = await scrollThrough();
  bench.marks.diffRowsDrawn = document.querySelectorAll("[data-testid=diff-lines] .code-line").length;
  bench.done = true;
}
void run();
