// Whose processes a command's end kills, counted from outside through /proc, with real
// commands run by the headless driver:
//  1. two commands at once, one timing out after its processes tried to leave its tree
//     (setsid, setsid -f, job control, a cleared subreaper flag, CLONE_PARENT siblings):
//     its survivors, and the other command's background job wrongly killed,
//  2. a stand-in editor (`code` leaving `setsid sleep` behind) opened during a command's
//     time-out and during an MCP probe's end, and a finished command's late background
//     job during a later time-out: how many were killed,
//  3. an MCP server that leaves `(setsid sleep &)` and exits: survivors,
//  4. a zombie in the tree: the answer's time past the deadline,
//  5. a fork storm of 1,500 processes (bounded by the helper's own count, the driver under
//     `timeout 60`): survivors at the answer and after, the answer's time past the deadline.
// Reports only; never fails. Usage: node bench/reaper_bench.mjs [runs] [only-case]
// FRIM_INVOKE picks another driver (an older build, to compare); the storm runs only with
// this build's.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const OWN_INVOKE = join(ROOT, "build/tests/frim-invoke");
const INVOKE = process.env.FRIM_INVOKE || OWN_INVOKE;
const HELPER = join(ROOT, "build/tests/frim-tree-helper");
const RUNS = Number(process.argv[2] || 20);
const ONLY = process.argv[3] || "all";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function read(path) {
  try {
    return readFileSync(path, "latin1");
  } catch {
    return "";
  }
}

// Live processes whose environment holds the tag and whose command line holds `needle`.
function tagged(tag, needle) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    if (!read(`/proc/${name}/cmdline`).includes(needle)) continue;
    if (!read(`/proc/${name}/environ`).includes(`FRIM_TEST_TAG=${tag}`)) continue;
    const stat = read(`/proc/${name}/stat`);
    if (stat && stat[stat.lastIndexOf(")") + 2] !== "Z") out.push(Number(name));
  }
  return out;
}
const sleeper = (s) => `sleep\0${s}\0`;
function killAll(tag, needle) {
  for (const pid of tagged(tag, needle)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
}

// One driver, requests sent at once; resolves with the replies by id once all came.
function driver(tag, requests, extraEnv = {}, wrap = []) {
  return new Promise((res, rej) => {
    const argv = [...wrap, INVOKE, "--stdin"];
    const p = spawn(argv[0], argv.slice(1), {
      env: { ...process.env, FRIM_TEST_TAG: tag, HOME: home, ...extraEnv },
      stdio: ["pipe", "pipe", "ignore"],
    });
    const replies = {};
    const times = {};
    const t0 = performance.now();
    createInterface({ input: p.stdout }).on("line", (line) => {
      const j = JSON.parse(line);
      if (j.id === undefined) return;
      replies[j.id] = j.reply ?? { error: j.error };
      times[j.id] = performance.now() - t0;
    });
    p.on("error", rej);
    p.on("exit", () => res({ replies, times }));
    for (const r of requests) p.stdin.write(JSON.stringify(r) + "\n");
    p.stdin.end();
  });
}
const shell = (id, command, timeoutMs) => ({
  id,
  cmd: "run_shell_command",
  args: { cwd: work, command, ...(timeoutMs ? { timeoutMs } : {}) },
});

const home = mkdtempSync(join(tmpdir(), "frim-reaper-bench-"));
const work = join(home, "work");
const bin = join(home, "bin");
mkdirSync(work);
mkdirSync(bin);
writeFileSync(join(bin, "code"), "#!/bin/sh\nsleep 0.5\nsetsid sleep 1777 >/dev/null 2>&1 &\nexit 0\n");
chmodSync(join(bin, "code"), 0o755);
const quickServer = join(bin, "quick-server");
writeFileSync(quickServer, "#!/bin/sh\n(setsid sleep 1201 >/dev/null 2>&1 &)\nexit 0\n");
chmodSync(quickServer, 0o755);
const initOnly = `python3 ${join(ROOT, "tests/net/mcp_fixture.py")} initonly`;
let serial = 0;
const newTag = () => `reaper-bench-${process.pid}-${serial++}`;

async function escapes() {
  const cases = [
    ["setsid", "setsid sleep 1301 & sleep 60", sleeper(1301)],
    ["setsid -f", "setsid -f sleep 1302; sleep 60", sleeper(1302)],
    ["set -m", "set -m; sleep 1303 & sleep 60", sleeper(1303)],
    ["cleared flag", `exec ${HELPER} clear-subreaper 3`, "clear-subreaper"],
    ["CLONE_PARENT", `exec ${HELPER} clone-parent 3`, "clone-parent"],
  ];
  for (const [name, command, needle] of cases) {
    let survivors = 0;
    let wronglyKilled = 0;
    for (let i = 0; i < RUNS; i++) {
      const tag = newTag();
      await driver(tag, [
        shell("timed", command, 1000),
        shell("side", "setsid sleep 1309 >/dev/null 2>&1 & sleep 2; echo side"),
      ]);
      await sleep(300);
      survivors += tagged(tag, needle).length;
      wronglyKilled += tagged(tag, sleeper(1309)).length === 1 ? 0 : 1;
      killAll(tag, needle);
      killAll(tag, sleeper(1309));
    }
    console.log(`two at once, ${name}: ${survivors} survivor(s), ${wronglyKilled} wrongly killed in ${RUNS} runs`);
  }
}

async function spared() {
  const path = `${bin}:${process.env.PATH}`;
  const cases = [
    [
      "editor during a time-out",
      sleeper(1777),
      [shell("timed", "sleep 5", 1500), { id: "e", cmd: "open_in_vscode", args: { path: work } }],
    ],
    [
      "editor during a probe's end",
      sleeper(1777),
      [
        { id: "p", cmd: "mcp_probe_server", args: { transport: "stdio", command: initOnly } },
        { id: "e", cmd: "open_in_vscode", args: { path: work } },
      ],
    ],
    [
      "late job of a finished command",
      sleeper(1310),
      [
        shell("late", "(sleep 1; (setsid sleep 1310 >/dev/null 2>&1 &)) >/dev/null 2>&1 & exit 0"),
        shell("timed", "sleep 5", 3000),
      ],
    ],
  ];
  for (const [name, needle, requests] of cases) {
    let killed = 0;
    for (let i = 0; i < RUNS; i++) {
      const tag = newTag();
      await driver(tag, requests, { PATH: path });
      await sleep(200);
      if (tagged(tag, needle).length !== 1) killed++;
      killAll(tag, needle);
    }
    console.log(`${name}: killed in ${killed} of ${RUNS} runs`);
  }
}

async function quickMcp() {
  let survivors = 0;
  for (let i = 0; i < RUNS; i++) {
    const tag = newTag();
    await driver(tag, [{ id: "p", cmd: "mcp_probe_server", args: { transport: "stdio", command: quickServer } }]);
    await sleep(300);
    survivors += tagged(tag, sleeper(1201)).length;
    killAll(tag, sleeper(1201));
  }
  console.log(`MCP server leaving (setsid sleep &): ${survivors} survivor(s) in ${RUNS} probes`);
}

async function zombie() {
  const late = [];
  for (let i = 0; i < RUNS; i++) {
    const tag = newTag();
    const { replies } = await driver(tag, [shell("z", "sleep 0.1 & exec sleep 1311", 500)]);
    late.push(replies.z.durationMs - 500);
    killAll(tag, sleeper(1311));
  }
  late.sort((a, b) => a - b);
  console.log(
    `zombie in the tree, 0.5 s time-out: answer ${late[0]}-${late.at(-1)} ms late (median ${late[late.length >> 1]})`,
  );
}

async function storm() {
  if (INVOKE !== OWN_INVOKE) return console.log("storm: only with this build's driver");
  const runs = Math.min(RUNS, 5);
  for (let i = 0; i < runs; i++) {
    const tag = newTag();
    // How far the storm has come shortly before the deadline.
    let before = 0;
    const look = setTimeout(() => (before = tagged(tag, "storm").length), 1300);
    const { replies } = await driver(tag, [shell("s", `${HELPER} storm 1500`, 1500)], {}, ["timeout", "60"]);
    clearTimeout(look);
    const atAnswer = tagged(tag, "storm").length;
    let after = atAnswer;
    for (let w = 0; w < 50 && after > 0; w++) {
      await sleep(100);
      after = tagged(tag, "storm").length;
    }
    console.log(
      `storm of 1,500 (run ${i + 1}): ${before} alive at 1.3 s, answer ${replies.s?.durationMs - 1500} ms past the 1.5 s deadline, ${atAnswer} alive after the driver ended, ${after} after 5 s`,
    );
    killAll(tag, "storm");
  }
}

try {
  if (ONLY === "all" || ONLY === "escapes") await escapes();
  if (ONLY === "all" || ONLY === "spared") await spared();
  if (ONLY === "all" || ONLY === "mcp") await quickMcp();
  if (ONLY === "all" || ONLY === "zombie") await zombie();
  if (ONLY === "all" || ONLY === "storm") await storm();
} finally {
  rmSync(home, { recursive: true, force: true });
}
