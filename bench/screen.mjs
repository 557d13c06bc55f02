// Updates at the screen: the page's frame clock says when the page drew, not when the window's
// pixels changed. bench/screen_updates.c (built beside the program) listens to the window's
// damage events; this keeps their times and answers the gaps between them.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const SCREEN_UPDATES = process.env.FRIM_SCREEN_UPDATES || join(ROOT, "build/bench/screen_updates");

/** Damage that comes closer together than this is one paint's. */
const SAME_UPDATE_MS = 4;

/**
 * Watches the program's main window on the app's display. Times are wall-clock ms; the page's
 * are `performance.timeOrigin + performance.now()`.
 */
export async function watchScreen(app) {
  if (!existsSync(SCREEN_UPDATES)) throw new Error(`${SCREEN_UPDATES} is missing: build the program's benches first`);
  const child = spawn(SCREEN_UPDATES, ["--pid", String(app.pid)], {
    env: { ...process.env, DISPLAY: app.display },
    stdio: ["pipe", "pipe", "pipe"],
  });
  /** @type {number[]} */
  const times = [];
  let rest = "";
  let error = "";
  let watching = false;
  child.stderr.on("data", (d) => (error += d));
  child.stdout.on("data", (chunk) => {
    rest += chunk;
    let nl;
    while ((nl = rest.indexOf("\n")) >= 0) {
      const line = rest.slice(0, nl);
      rest = rest.slice(nl + 1);
      if (line.startsWith("watching")) watching = true;
      const m = /^update (\S+)/.exec(line);
      if (!m) continue;
      const at = Number(m[1]);
      if (times.length && at - times[times.length - 1] < SAME_UPDATE_MS) continue;
      times.push(at);
    }
  });
  const ended = new Promise((r) => child.on("exit", r));
  const end = Date.now() + 30000;
  while (!watching) {
    if (child.exitCode !== null || Date.now() > end) throw new Error(`screen_updates did not start: ${error.trim()}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  return {
    /** Every update's time so far. */
    times: () => [...times],
    /** From `from` to the first update after it, and from each update in [from, to) to the next. */
    gaps(from, to) {
      const gaps = [];
      let last = from;
      for (const t of times) {
        if (t <= from) continue;
        gaps.push(t - last);
        if (t >= to) break;
        last = t;
      }
      return gaps;
    },
    /** How many updates fell in [from, to]. */
    count: (from, to) => times.filter((t) => t >= from && t <= to).length,
    async stop() {
      child.stdin.end();
      child.kill("SIGTERM");
      await ended;
    },
  };
}

/** The updates in [from, to]: how many a second, the longest gap and how many gaps go over `limit` ms. */
export function screenFigures(screen, from, to, limit = 50) {
  const gaps = screen.gaps(from, to);
  return {
    perSecond: screen.count(from, to) / ((to - from) / 1000),
    max: gaps.length ? Math.max(...gaps) : NaN,
    over: gaps.filter((g) => g > limit).length,
  };
}

/** Script for the page: the page's clock in wall-clock ms, to compare with the screen's. */
export const pageToWall = "return performance.timeOrigin";
