// The web process's memory in the real program under Xvfb, against the same scripted provider
// as the end-to-end tests, in three states of one conversation:
//  - an empty session: one short turn, so that every view and module a conversation uses is
//    loaded, and nothing more;
//  - 500 messages: 249 more short turns in that session (the view draws only a few of them);
//  - a 20,000-line answer: one more turn, in a fresh program, answering 20,000 lines of
//    Markdown (about 1.5 MB of text).
// Each figure is the RSS and the PSS (from /proc) of the program's web processes, once they
// have been quiet for a while (the smallest of a few readings a second apart, so that a
// collection the engine had not run yet does not count), and its growth over the empty session
// of the same program. Reports, never fails.
// Usage: node bench/memory_bench.mjs [messages] [lines] (defaults 500 and 20000)
// FRIM_BINARY=path/to/frim measures another build of the program.
import { readFileSync } from "node:fs";
import { childPids } from "../tests/e2e/harness.mjs";
import { launchWithSettings } from "../tests/e2e/page.mjs";
import { startFakeProvider } from "../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { markdownAnswer, turnScript } from "./session-turns.mjs";

const MESSAGES = Number(process.argv[2] || 500);
const LINES = Number(process.argv[3] || 20000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The program's web processes. */
function webProcesses(pid) {
  return childPids(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/cmdline`, "utf8").includes("WebKitWebProcess");
    } catch {
      return false;
    }
  });
}

/** RSS and PSS of the web processes (MiB). */
function webMemory(pid) {
  let rss = 0;
  let pss = 0;
  for (const p of webProcesses(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {}
  }
  return { rss: rss / 1024, pss: pss / 1024 };
}

/** The memory once the page has been quiet: the smallest of `n` readings a second apart, after `settleMs`. */
async function settledMemory(app, settleMs = 4000, n = 6) {
  // Saves are due at most 3 s after a change; a frame's work ends before the readings.
  await sleep(settleMs);
  let best = null;
  for (let i = 0; i < n; i++) {
    await app.execAsync("requestAnimationFrame(() => setTimeout(arguments[0]))");
    const m = webMemory(app.pid);
    if (!best || m.rss < best.rss) best = { rss: m.rss, pss: Math.min(m.pss, best?.pss ?? Infinity) };
    else best.pss = Math.min(best.pss, m.pss);
    await sleep(1000);
  }
  return best;
}

async function withProgram(run) {
  const provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  const { app } = await launchWithSettings(
    { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
    { windowManager: false },
  );
  try {
    const turn = (n, text) => {
      provider.enqueue({ text, chunkSize: 1500 });
      return app.execAsync(turnScript, [`Turn ${n}: a short question`]);
    };
    return await run(app, turn);
  } finally {
    await app.close();
    await provider.close();
  }
}

const fmt = (m) => `RSS ${m.rss.toFixed(1)} MiB, PSS ${m.pss.toFixed(1)} MiB`;
const growth = (m, base) => `+${(m.rss - base.rss).toFixed(1)} MiB RSS, +${(m.pss - base.pss).toFixed(1)} MiB PSS`;
const shortAnswer = (n) => `Answer ${n}: done, the **change** is in \`file${n}.ts\` and the tests pass.`;

const many = await withProgram(async (app, turn) => {
  await turn(1, shortAnswer(1));
  const empty = await settledMemory(app);
  for (let n = 2; n <= MESSAGES / 2; n++) await turn(n, shortAnswer(n));
  const shown = await app.exec("return document.querySelectorAll('.timeline-item').length");
  const full = await settledMemory(app);
  return { empty, full, shown };
});

const long = await withProgram(async (app, turn) => {
  await turn(1, shortAnswer(1));
  const empty = await settledMemory(app);
  const text = markdownAnswer(LINES, 2);
  await turn(2, text);
  const after = await settledMemory(app);
  return { empty, after, bytes: Buffer.byteLength(text) };
});

console.log(`web process, empty session (one short turn): ${fmt(many.empty)}`);
console.log(
  `web process, ${MESSAGES} messages (${many.shown} drawn): ${fmt(many.full)} (${growth(many.full, many.empty)})`,
);
console.log(`web process, empty session in a fresh program: ${fmt(long.empty)}`);
console.log(
  `web process, after a ${LINES}-line answer (${(long.bytes / 1048576).toFixed(2)} MB): ${fmt(long.after)} (${growth(long.after, long.empty)})`,
);
process.exit(0);
