// The web process's memory in the real program under Xvfb, against the same scripted provider
// as the end-to-end tests, in three states of one conversation:
//  - an empty session: one short turn, so that every view and module a conversation uses is
//    loaded, and nothing more;
//  - 500 messages: 249 more short turns in that session (the view draws only a few of them);
//  - a 20,000-line answer: one more turn, in a fresh program, answering 20,000 lines of
//    Markdown (about 1.5 MB of text).
// Each figure is the RSS and the PSS (from /proc) of the program's web processes, once they
// have been quiet for a while (the smallest of a few readings a second apart, so that a
// collection the engine had not run yet does not count), read again 30 s later, and its growth
// over the empty session of the same program read the same way, with where that growth is:
// the web process's memory by kind of mapping (the engine's own heaps are anonymous mappings;
// its compiled code one executable reservation), and the program's and the network process's
// RSS. Reports, never fails.
// Usage: node bench/memory_bench.mjs [messages] [lines] (defaults 500 and 20000)
// FRIM_BINARY=path/to/frim measures another build of the program.
import { readFileSync } from "node:fs";
import { childrenRunning } from "../tests/e2e/harness.mjs";
import { markdownAnswer, withProgram } from "./session-turns.mjs";

const MESSAGES = Number(process.argv[2] || 500);
const LINES = Number(process.argv[3] || 20000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const webProcesses = (pid) => childrenRunning(pid, "WebKitWebProcess");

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

const noKinds = () => ({ anonymous: 0, "compiled code": 0, "glibc heap": 0, files: 0, other: 0 });

/** RSS (MiB) of one process's mappings by kind, from /proc/PID/smaps. */
function rssByKind(pid) {
  const kinds = noKinds();
  let kind = "other";
  let text = "";
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {}
  for (const line of text.split("\n")) {
    const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const [, perms, path] = head;
      if (path.startsWith("/")) kind = "files";
      else if (path === "[heap]") kind = "glibc heap";
      else if (path !== "") kind = "other";
      else kind = perms.includes("x") ? "compiled code" : "anonymous";
      continue;
    }
    const rss = /^Rss:\s+(\d+)/.exec(line);
    if (rss) kinds[kind] += Number(rss[1]) / 1024;
  }
  return kinds;
}

/** The program's processes by role: its own, its web processes (by kind of mapping), its network process. */
function breakdown(pid) {
  const total = (k) => Object.values(k).reduce((a, b) => a + b, 0);
  const web = noKinds();
  for (const p of webProcesses(pid)) for (const [k, v] of Object.entries(rssByKind(p))) web[k] += v;
  const network = childrenRunning(pid, "WebKitNetworkProcess");
  return { web, program: total(rssByKind(pid)), network: network.reduce((a, p) => a + total(rssByKind(p)), 0) };
}

const signed = (x) => `${x >= 0 ? "+" : ""}${x.toFixed(1)}`;

/** Where the growth from `a` to `b` (two breakdowns) is. */
function growthByKind(a, b) {
  const d = (x, y) => signed(y - x);
  const web = Object.keys(b.web)
    .map((k) => `${k} ${d(a.web[k], b.web[k])}`)
    .join(", ");
  return `web process by kind (MiB RSS): ${web}; the program ${d(a.program, b.program)}, its network process ${d(a.network, b.network)}`;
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
  best.kinds = breakdown(app.pid);
  return best;
}

const fmt = (m) => `RSS ${m.rss.toFixed(1)} MiB, PSS ${m.pss.toFixed(1)} MiB`;
const growth = (m, base) => `${signed(m.rss - base.rss)} MiB RSS, ${signed(m.pss - base.pss)} MiB PSS`;
const shortAnswer = (n) => `Answer ${n}: done, the **change** is in \`file${n}.ts\` and the tests pass.`;

/**
 * A state read twice: once quiet for a few seconds, and again after LATE_MS more.
 * The engine gives back some of what it used late: 30 s after the first turn of a fresh program
 * the web process is about 12 MiB smaller than 10 s after it, while after 250 turns it gives
 * back less, so growths taken from the early readings understate what stays.
 */
const LATE_MS = 30000;
async function bothReadings(app) {
  const early = await settledMemory(app);
  await sleep(LATE_MS);
  return { early, late: await settledMemory(app) };
}

const many = await withProgram({}, async (app, turn) => {
  await turn(1, shortAnswer(1));
  const empty = await bothReadings(app);
  for (let n = 2; n <= MESSAGES / 2; n++) await turn(n, shortAnswer(n));
  const shown = await app.exec("return document.querySelectorAll('.timeline-item').length");
  const full = await bothReadings(app);
  return { empty, full, shown };
});

const long = await withProgram({}, async (app, turn) => {
  await turn(1, shortAnswer(1));
  const empty = await bothReadings(app);
  const text = markdownAnswer(LINES, 2);
  await turn(2, text);
  const after = await bothReadings(app);
  return { empty, after, bytes: Buffer.byteLength(text) };
});

const late = `${LATE_MS / 1000} s later`;
/** A state's two readings, and with `base` (the empty session) its growth and where it is. */
function report(label, state, base) {
  const line = (when) => `${fmt(state[when])}${base ? ` (${growth(state[when], base[when])})` : ""}`;
  console.log(`web process, ${label}: ${line("early")}; ${late} ${line("late")}`);
  if (!base) return;
  console.log(`  ${growthByKind(base.early.kinds, state.early.kinds)}`);
  console.log(`  ${late}: ${growthByKind(base.late.kinds, state.late.kinds)}`);
}
report("empty session (one short turn)", many.empty);
report(`${MESSAGES} messages (${many.shown} drawn)`, many.full, many.empty);
report("empty session in a fresh program", long.empty);
report(`after a ${LINES}-line answer (${(long.bytes / 1048576).toFixed(2)} MB)`, long.after, long.empty);
process.exit(0);
