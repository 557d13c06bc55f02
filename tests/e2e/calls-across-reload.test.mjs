// The real program under Xvfb: calls the page made before a reload are answered after it, into
// the new page. The native side also tells the page, on another route, when it has answered a
// call, and a page that hears of an answer that does not arrive takes the call as lost. Calls
// are named by their page's load, so the old page's answers never make the new page's calls
// (numbered from 1 again) look lost.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { launchApp } from "./harness.mjs";

test("calls of the page before a reload leave the new page's calls alone", async (t) => {
  const work = mkdtempSync(join(tmpdir(), "frim-e2e-calls-"));
  const app = await launchApp();
  t.after(async () => {
    await app.close();
    rmSync(work, { recursive: true, force: true });
  });
  // `count` commands at once; their outcomes, or none at once when `wait` is false
  const fire = `const [count, cwd, command, wait, done] = arguments;
     const calls = [];
     for (let i = 0; i < count; i++)
       calls.push(window.__FRIM_INTERNALS__.invoke("run_shell_command", { cwd, command, timeoutMs: 30000 }));
     if (!wait) done([]);
     else Promise.allSettled(calls).then((r) => done(r.map((x) => (x.status === "fulfilled" ? "ok" : String(x.reason)))));`;
  // answered after the reload below, to the page that is there then
  await app.execAsync(fire, [40, work, "sleep 2", false]);
  await app.reload();
  // each runs past the lost-answer wait (5 s) after the old answers came
  const outcomes = await app.execAsync(fire, [40, work, "sleep 7", true]);
  const lost = outcomes.filter((o) => o !== "ok");
  assert.deepEqual(lost, [], `${lost.length} of 40 calls failed`);
});
