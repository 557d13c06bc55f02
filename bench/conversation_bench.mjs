// Conversation benchmarks in the real program under Xvfb (WebKitGTK, the engine users get).
// WebKit reports no long tasks, so the page's stalls are read as gaps between animation
// frames: a callback of requestAnimationFrame records the time of every frame.
//  1. streaming a 2,000-line and a 20,000-line markdown answer from a loopback provider:
//     the longest frame gap and the gaps over 50 ms while it streams, the time from Enter to
//     the frame that shows the last line next to the time curl alone takes for the same
//     bytes, the longest gap from the answer's end or its last line drawn, whichever came
//     first, until 250 ms after the later (the end of the answer to its next frame) and in the
//     1.25 s after that (the session's save);
//     After the 20,000-line answer, the floor: the same answer's blocks appended by plain script
//     into a copy of the timeline's boxes, as many per frame as the answer draws, scrolled to
//     the bottom each frame: what the engine's own drawing of that content costs.
//  2. keystroke to painted character in the composer, in a 2-message session, after the
//     20,000-line answer (also with four cores kept busy by stress-ng) and in a session of 500
//     messages: from outside the program, an X key event sent by bench/x_keys.c to the change of
//     the composer's pixels on the screen, 90 keys, beside the same measure of a plain text box
//     in the same engine (bench/bare_webview.c), the two in turns; and inside the page, from
//     the key event's time stamp to the task after the next frame (the frame that paints it).
//  3. the first 2,000-line answer again with four cores kept busy by stress-ng beside the
//     program (`tools/setup.sh --bench` installs it).
// Each answer is sent from the composer; the first of a program from the new-session view, where
// the send also shows the conversation: its frames are reported apart. Beside the page's own
// frames, the window's updates at the screen (bench/screen_updates.c) while the answer streams.
//  4. opening stored sessions from their sidebar rows (20 short messages, 500 messages, one
//     20,000-line answer), first and again: the longest frame gap from the click until the view
//     is drawn and the session can be scrolled to its end, the time to each, and where the view
//     stands and when it last moved.
//  5. keystroke to screen from outside, as in 2, from the moment a 20,000-line answer ends, over
//     its first seconds (the work that follows an answer's end), beside the plain text box.
// Reports only; never fails. Usage: node bench/conversation_bench.mjs [all|stream|load|long|keys|open|end]
// ("stream": the answers and the keys after them; "load": the answer under load; "long": the
// 500-message session; "keys": the keystrokes alone, in their three sessions; "open": the stored
// sessions opened; "end": the keystrokes from an answer's end).
// FRIM_BINARY=path/to/frim measures another build of the program.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { launchApp, waitFor, x11 } from "../tests/e2e/harness.mjs";
import { storedSession } from "../tests/e2e/page.mjs";
import { startFakeProvider } from "../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { pageToWall, screenFigures, watchScreen } from "./screen.mjs";

const BENCH_WORKSPACE = { id: "ws-bench", name: "bench-workspace" };

const run = promisify(execFile);
const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const X_KEYS = join(ROOT, "build/bench/x_keys");
const BARE = join(ROOT, "build/bench/bare_webview");
const KEYS = 40;
const OUTSIDE_KEYS = 90;
const KEY_TURNS = 3;
const GAP_LIMIT = 50;
const ONLY = process.argv[2] || "all";

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);
const quantile = (xs, q) =>
  xs.length ? [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))] : NaN;
const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : "n/a");

/** Markdown of every common kind, `count` lines, ending in a line of its own with `mark`. */
function answerText(count, mark) {
  const lines = [];
  for (let i = 0; lines.length < count - 2; i++) {
    const block = i % 6;
    if (block === 0) lines.push(`## Section ${i}`, "");
    else if (block === 1)
      lines.push(
        `Paragraph ${i} explains **why** the \`handler_${i}\` must *retry* with [docs](https://example.com/${i}).`,
        "",
      );
    else if (block === 2) for (let k = 0; k < 4; k++) lines.push(`- item ${i}.${k} with _emphasis_ and ~~old~~ text`);
    else if (block === 3)
      lines.push(
        "",
        "```ts",
        ...Array.from({ length: 8 }, (_, k) => `const value${k} = compute(${i}, ${k}); // line ${k}`),
        "```",
        "",
      );
    else if (block === 4) lines.push("| key | value |", "|---|---|", `| a${i} | b${i} |`, `| c${i} | d${i} |`, "");
    else lines.push(`> quoted note ${i} about the change`, "");
  }
  return [...lines.slice(0, count - 2), "", `Last line ${mark}`].join("\n");
}

// Installed in the page: the frame clock, the key probe and the answer watch.
const INSTRUMENT = `
  if (!window.__bench) {
    const b = (window.__bench = { frames: [], recording: false, keys: [], watch: null, enterAt: 0 });
    const tick = () => {
      // off while keys are timed from outside: a frame asked for every frame would hold each
      // key to the frame clock, which the plain text box beside it does not have
      if (b.quiet) return void (b.ticking = false);
      const now = performance.now();
      if (b.recording) b.frames.push(now);
      const w = b.watch;
      if (w) {
        if (!w.lastLineAt) {
          const bodies = document.querySelectorAll(".md-body");
          const last = bodies[bodies.length - 1];
          if (last && (last.lastElementChild?.textContent ?? "").includes(w.mark)) w.lastLineAt = now;
        }
        const streaming = document.querySelector("button[aria-label='Stop Agent']") !== null;
        if (streaming && !w.started) w.startedAt = now;
        if (streaming) w.started = true;
        else if (w.started && !w.endedAt) w.endedAt = now;
      }
      requestAnimationFrame(tick);
    };
    b.ticking = true;
    b.resume = () => {
      b.quiet = false;
      if (!b.ticking) (b.ticking = true), requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    document.addEventListener("keydown", (e) => {
      if (e.key === "Enter") { b.enterAt = e.timeStamp; return; }
      if (!b.probeKeys) return;
      const stamp = e.timeStamp;
      const queued = performance.now() - stamp;
      const key = e.key;
      requestAnimationFrame(() => {
        const frameAt = performance.now();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          const area = document.querySelector("textarea.composer-textarea");
          const now = performance.now();
          b.keys.push({ ms: now - stamp, queued, painting: now - frameAt, shown: !!area && area.value.endsWith(key) });
        };
        channel.port2.postMessage(0);
      });
    }, true);
  }`;

function pageDriver(app) {
  const find = async (css) => {
    const found = await app.wd("POST", `/session/${app.session}/element`, { using: "css selector", value: css });
    return Object.values(found)[0];
  };
  return {
    async waitFor(css, timeoutMs = 30000) {
      await waitFor(css, () => app.exec("return document.querySelector(arguments[0]) !== null", [css]), timeoutMs);
    },
    async type(css, text) {
      const id = await find(css);
      await app.wd("POST", `/session/${app.session}/element/${id}/value`, { text });
    },
  };
}

/** Sends a prompt from the composer and waits for the answer to finish; returns what the page measured. */
async function streamAnswer(app, d, prompt, mark, timeoutMs) {
  await app.exec(
    `window.__bench.frames = []; window.__bench.watch = { mark: arguments[0] }; window.__bench.recording = true;`,
    [mark],
  );
  await d.type("textarea.composer-textarea", prompt + "\uE007");
  // Polled slowly, so the measuring does not load the page it measures.
  const end = Date.now() + timeoutMs;
  for (;;) {
    const done = await app.exec(
      "const w = window.__bench.watch; return !!(w.endedAt && w.lastLineAt && performance.now() - w.endedAt > 1500)",
    );
    if (done) break;
    if (Date.now() > end) throw new Error(`the answer to "${prompt}" did not finish`);
    await new Promise((r) => setTimeout(r, 1000));
  }
  const result = await app.exec(
    "const b = window.__bench; b.recording = false; const w = b.watch; b.watch = null; " +
      // read once, well after the end: whether the view followed the answer down
      "const el = document.querySelector('.timeline-scroll'); const endDistance = el ? Math.round(el.scrollHeight - el.scrollTop - el.clientHeight) : null; " +
      "return { frames: b.frames, enterAt: b.enterAt, startedAt: w.startedAt, lastLineAt: w.lastLineAt, endedAt: w.endedAt, endDistance };",
  );
  return result;
}

// The floor (see above); the app is hidden for good, so it runs last in its program.
const FLOOR = `const done = arguments[arguments.length - 1]; (async () => {
  const scroller = document.querySelector(".timeline-scroll");
  const at = scroller.getBoundingClientRect();
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  // Groups far from the view give up their elements until they come near: the answer is walked
  // from its own top so that each group's blocks are copied while it is drawn. Not from the
  // conversation's top: there the answer is out of the drawn messages, and its elements leave
  // the page as they are.
  const body = [...document.querySelectorAll(".md-body")].at(-1);
  const copied = [];
  scroller.scrollTop += body.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
  for (;;) {
    await frame();
    await frame();
    if (!body.isConnected) throw new Error("the answer left the page while its blocks were copied");
    [...body.children].forEach((group, g) => {
      if (!copied[g] && !group.classList.contains("md-parked")) copied[g] = [...group.children].map((b) => b.cloneNode(true));
    });
    if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
    scroller.scrollTop += 3000;
  }
  const blocks = copied.flat();
  const box = scroller.cloneNode(false);
  box.style.cssText = "position:fixed;left:" + at.left + "px;top:" + at.top + "px;width:" + at.width + "px;height:" + at.height + "px";
  const item = document.createElement("div");
  item.className = "timeline-item";
  const lead = document.createElement("div");
  lead.className = "assistant-lead";
  const md = document.createElement("div");
  md.className = "md-body";
  lead.append(md);
  item.append(lead);
  box.append(item);
  for (const el of document.body.children) el.style.display = "none";
  document.body.append(box);
  await frame();
  await frame();
  const times = [performance.now()];
  const groups = [];
  for (let i = 0; i < blocks.length; ) {
    for (let k = 0; k < arguments[0] && i < blocks.length; k++, i++) {
      if (i % 32 === 0) {
        const group = document.createElement("div");
        group.className = "md-group";
        md.append(group);
        groups.push(group);
      }
      groups.at(-1).append(blocks[i].cloneNode(true));
    }
    box.scrollTop = box.scrollHeight;
    await frame();
    times.push(performance.now());
  }
  const gaps = [];
  for (let i = 1; i < times.length; i++) gaps.push(times[i] - times[i - 1]);
  return { blocks: blocks.length, gaps, seconds: (times.at(-1) - times[0]) / 1000 };
})().then(done, (e) => done(String(e)));`;

async function measureFloor(app) {
  const r = await app.execAsync(FLOOR, [16]);
  if (typeof r === "string") throw new Error(r);
  console.log(
    `floor: the 20,000-line answer's ${r.blocks} blocks appended by plain script, 16 per frame, following the bottom: ` +
      `${r.gaps.length} frames in ${r.seconds.toFixed(1)} s, longest gap ${ms(Math.max(...r.gaps))}, ${r.gaps.filter((g) => g > GAP_LIMIT).length} over ${GAP_LIMIT} ms`,
  );
}

function gapsBetween(frames, from, to) {
  const gaps = [];
  for (let i = 1; i < frames.length; i++)
    if (frames[i] > from && frames[i - 1] < to) gaps.push(frames[i] - frames[i - 1]);
  return gaps;
}

/** How long curl takes to fetch the same reply from the provider, start to last byte. */
async function curlSeconds(provider, reply) {
  provider.enqueue(reply);
  const body = JSON.stringify({ model: "m", stream: true, messages: [{ role: "user", content: "x" }] });
  const t0 = performance.now();
  await run(
    "curl",
    [
      "-sN",
      "-o",
      "/dev/null",
      "-H",
      "content-type: application/json",
      "-d",
      body,
      `${provider.baseUrl}/chat/completions`,
    ],
    {
      maxBuffer: 1 << 26,
    },
  );
  return performance.now() - t0;
}

/** Screen and page figures of one answer, in wall-clock ms where they meet the screen's. */
function screenSummary(screen, wall, from, to) {
  const s = screenFigures(screen, wall + from, wall + to, GAP_LIMIT);
  return (
    `screen updates while streaming: ${s.perSecond.toFixed(0)} a second, ` +
    `longest gap ${ms(s.max)}, ${s.over} over ${GAP_LIMIT} ms (goal 0)`
  );
}

async function measureStream(app, d, provider, lines, linesPerChunk, label = "") {
  const mark = `END-${lines}-${Date.now()}`;
  const text = answerText(lines, mark);
  // a chunk every 5 ms, `linesPerChunk` lines each
  const reply = { text, chunkSize: Math.ceil((text.length / lines) * linesPerChunk), delayMs: 5 };
  const curl = await curlSeconds(provider, reply);
  provider.enqueue(reply);
  const r = await streamAnswer(app, d, `Write the ${lines}-line answer`, mark, 300000);
  const during = gapsBetween(r.frames, r.enterAt, r.lastLineAt);
  // the end of the turn and the drawing of its last line, in whichever order they came
  const settled = Math.max(r.lastLineAt, r.endedAt) + 250;
  const ending = gapsBetween(r.frames, Math.min(r.lastLineAt, r.endedAt), settled);
  const after = gapsBetween(r.frames, settled, settled + 1250);
  const drawn = r.lastLineAt - r.enterAt;
  // the send: the frames from Enter until the turn shows as running, and a few after
  const send = gapsBetween(r.frames, r.enterAt, r.startedAt + 100);
  console.log(
    `stream ${lines} lines${label} (${(text.length / 1024).toFixed(0)} KB): last line drawn ${ms(drawn)} after Enter, curl alone ${ms(curl)}, ` +
      `ratio ${(drawn / curl).toFixed(2)} (goal <= 1.5); the send (${app.sentFrom}): longest frame gap ${ms(Math.max(...send))} (goal < 50 ms); ` +
      `frame gaps while streaming: longest ${ms(Math.max(...during))}, ` +
      `${during.filter((g) => g > GAP_LIMIT).length} over ${GAP_LIMIT} ms (goal 0); ` +
      `end of answer to next frame: longest gap ${ms(Math.max(...ending))} (goal < 50 ms), ` +
      `longest gap in the 1.25 s after that ${ms(Math.max(...after))}; ` +
      `the view ended ${r.endDistance} px from the bottom (it follows when under 80); ` +
      screenSummary(app.screen, app.wall, r.enterAt, r.lastLineAt),
  );
  app.sentFrom = "in the conversation view";
}

// A blinking caret changes the pixels x_keys watches with no key pressed: GTK's setting turns it
// off in the program and in the plain text box alike, through a system folder of GTK settings
// (the program's own settings stay where they are).
const QUIET_CARET = join(tmpdir(), `frim-bench-gtk-${process.pid}`);
mkdirSync(join(QUIET_CARET, "gtk-3.0"), { recursive: true });
writeFileSync(join(QUIET_CARET, "gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-blink = false\n");
const QUIET_ENV = { XDG_CONFIG_DIRS: `${QUIET_CARET}:${process.env.XDG_CONFIG_DIRS || "/etc/xdg"}` };

/**
 * Runs x_keys on `display` against `window`'s region; the milliseconds of the keys shown. `now`:
 * the first key goes at once, without x_keys' moment of quiet before it.
 */
async function xKeys(display, window, rect, count, now = false) {
  const { stdout } = await run(
    X_KEYS,
    [
      window,
      ...[rect.x, rect.y, rect.width, rect.height].map((v) => String(Math.round(v))),
      String(count),
      ...(now ? ["now"] : []),
    ],
    { env: { ...process.env, DISPLAY: display }, timeout: 300000 },
  );
  const lines = stdout.split("\n").filter(Boolean);
  for (const note of lines.filter((l) => l.startsWith("#"))) console.log(`x_keys: ${note.slice(1).trim()}`);
  const keys = lines.filter((l) => !l.startsWith("#"));
  return { times: keys.filter((l) => l !== "missed").map(Number), missed: keys.filter((l) => l === "missed").length };
}

/** A plain text box as wide as the composer's, in a bare window of the same engine, for the same keys. */
async function openPlainTextarea(display, width) {
  const bare = spawn(BARE, ["textarea", String(Math.round(width))], {
    // drawn the way the program has WebKit draw (src/main.cpp)
    env: { ...process.env, ...QUIET_ENV, DISPLAY: display, GDK_BACKEND: "x11", WEBKIT_DISABLE_DMABUF_RENDERER: "1" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  try {
    let out = "";
    bare.stdout.on("data", (c) => (out += c));
    await waitFor("the plain text box", () => out.includes("ready"), 30000);
    const window = await waitFor("its window", () => {
      try {
        return x11(display, "xdotool", ["search", "--onlyvisible", "--pid", String(bare.pid)]).split("\n")[0];
      } catch {
        return "";
      }
    });
    // the box stands at 20, 20 in the page (bench/bare_webview.c), two lines of it watched
    return { window, rect: { x: 20, y: 20, width, height: 44 }, close: () => bare.kill("SIGKILL") };
  } catch (e) {
    bare.kill("SIGKILL");
    throw e;
  }
}

const emptyComposer = (app) =>
  app.exec(`const a = document.querySelector("textarea.composer-textarea");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(a, "");
    a.dispatchEvent(new Event("input", { bubbles: true }));`);

/** The composer's region on the screen (its text box focused) and the program's window. */
async function composerTarget(app) {
  const rect = await app.exec(`const a = document.querySelector("textarea.composer-textarea");
    a.focus();
    const r = document.querySelector(".composer-top-row").getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, box: a.clientWidth, scale: devicePixelRatio };`);
  if (rect.scale !== 1) throw new Error(`the page is drawn at ${rect.scale} device pixels a pixel`);
  // a search may meet a window that goes away under it (the text box's, closed just before)
  const window = await waitFor("the program's window", () => {
    try {
      return x11(app.display, "xdotool", ["search", "--onlyvisible", "--name", "^Frim$"]).split("\n")[0];
    } catch {
      return "";
    }
  });
  return { rect, window };
}

/**
 * From outside the program: X key events into the composer, the screen watched, and the same
 * keys into the plain text box, in turns of a third of them each, so that whatever else the
 * machine does in the while weighs on both alike.
 */
async function outsideKeys(app) {
  const { rect, window } = await composerTarget(app);
  const own = { times: [], missed: 0 };
  const plain = { times: [], missed: 0 };
  const add = (to, from) => {
    to.times.push(...from.times);
    to.missed += from.missed;
  };
  const box = await openPlainTextarea(app.display, rect.box);
  try {
    for (let turn = 0; turn < KEY_TURNS; turn++) {
      await app.exec("window.__bench.quiet = true;");
      add(own, await xKeys(app.display, window, rect, OUTSIDE_KEYS / KEY_TURNS));
      await app.exec("window.__bench.resume();");
      await emptyComposer(app);
      add(plain, await xKeys(app.display, box.window, box.rect, OUTSIDE_KEYS / KEY_TURNS));
    }
  } finally {
    box.close();
  }
  return { own, plain };
}

const figures = (xs) =>
  `median ${median(xs).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;

async function measureKeys(app, d, label, { goal = "ratio" } = {}) {
  const { own, plain } = await outsideKeys(app);
  const ratio = median(own.times) / median(plain.times);
  console.log(
    `keystroke to screen from outside, ${label}: ${figures(own.times)} over ${own.times.length} keys` +
      `${own.missed ? ` (${own.missed} not shown within 1 s)` : ""}; a plain text box in the same engine ` +
      `${figures(plain.times)}${plain.missed ? ` (${plain.missed} not shown within 1 s)` : ""}; ratio of medians ` +
      `${ratio.toFixed(2)} (goal ${goal === "frame" ? "p95 <= 16 ms" : "<= 1.5"})`,
  );
  await app.exec("window.__bench.keys = []; window.__bench.probeKeys = true;");
  const letters = "abcdefghijklmnopqrstuvwxyz";
  for (let i = 0; i < KEYS; i++) {
    await d.type("textarea.composer-textarea", letters[i % letters.length]);
    // the next key once this one is painted, so keys never queue behind each other
    await waitFor(
      "the key's frame",
      () => app.exec("return window.__bench.keys.length >= arguments[0]", [i + 1]),
      10000,
    );
  }
  const keys = await app.exec("window.__bench.probeKeys = false; const k = window.__bench.keys; return k;");
  // leave the composer empty for what comes next
  await emptyComposer(app);
  const times = keys.map((k) => k.ms);
  const missed = keys.filter((k) => !k.shown).length;
  const queued = median(keys.map((k) => k.queued));
  const painting = median(keys.map((k) => k.painting));
  console.log(
    `keystroke to painted character inside the page, ${label}: median ${times.length ? median(times).toFixed(1) : "n/a"} ms, p90 ${quantile(times, 0.9).toFixed(1)} ms, ` +
      `max ${Math.max(...times).toFixed(1)} ms over ${times.length} keys (goal: median <= 16 ms; of it before the key reached the page ${queued.toFixed(1)} ms, ` +
      `from its frame's start to painted ${painting.toFixed(1)} ms, at the median)${missed ? `; ${missed} not yet shown in their frame` : ""}`,
  );
}

const END_KEYS = 24;

/**
 * Keys into the composer from outside from the moment a 20,000-line answer ends, for its first
 * seconds (the work that follows an answer's end), and as many into the plain text box after.
 */
async function measureKeysAtEnd(app, d, provider) {
  // the first send of a program shows the conversation, which moves the composer
  provider.enqueue({ text: "Short answer." });
  await streamAnswer(app, d, "Hello", "Short answer.", 30000);
  const { rect, window } = await composerTarget(app);
  const mark = `END-keys-${Date.now()}`;
  // lines as long as a model's (see widened), about 1.1 MB
  const text = widened([{ role: "assistant", content: answerText(20000, mark) }])[0].content;
  provider.enqueue({ text, chunkSize: Math.ceil((text.length / 20000) * 10), delayMs: 5 });
  await app.exec(`window.__bench.watch = { mark: arguments[0] };`, [mark]);
  await d.type("textarea.composer-textarea", "Write the 20000-line answer\uE007");
  const limit = Date.now() + 300000;
  while (!(await app.exec("return !!window.__bench.watch.endedAt"))) {
    if (Date.now() > limit) throw new Error("the 20,000-line answer did not end");
    await new Promise((r) => setTimeout(r, 20));
  }
  const from = Date.now();
  await app.exec("window.__bench.quiet = true;");
  const own = await xKeys(app.display, window, rect, END_KEYS, true);
  const span = Date.now() - from;
  await app.exec("window.__bench.resume(); window.__bench.watch = null;");
  await emptyComposer(app);
  const box = await openPlainTextarea(app.display, rect.box);
  let plain;
  try {
    plain = await xKeys(app.display, box.window, box.rect, END_KEYS);
  } finally {
    box.close();
  }
  console.log(
    `keystroke to screen from outside, from the end of a 20,000-line answer of ${(text.length / 1048576).toFixed(1)} MB (${END_KEYS} keys in its first ${(span / 1000).toFixed(1)} s): ` +
      `${figures(own.times)}${own.missed ? ` (${own.missed} not shown within 1 s)` : ""}; a plain text box in the same engine ` +
      `${figures(plain.times)}; ratio of medians ${(median(own.times) / median(plain.times)).toFixed(2)} (goal <= 1.5); ` +
      `keys over 50 ms ${own.times.filter((t) => t > GAP_LIMIT).length}`,
  );
}

/** Adds `turns` quick turns (two messages each) with answers of some length, from inside the page. */
async function fillSession(app, provider, turns) {
  for (let i = 0; i < turns; i++) provider.enqueue({ text: answerText(14, `filler ${i}`) });
  // in batches, inside the time limit set for one script
  for (let done = 0; done < turns; done += 50) await fillBatch(app, Math.min(50, turns - done));
}

async function fillBatch(app, turns) {
  await app.execAsync(
    `const [turns, done] = arguments;
     (async () => {
       const area = () => document.querySelector("textarea.composer-textarea");
       const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
       const idle = () => document.querySelector("button[aria-label='Stop Agent']") === null;
       // the timeline draws only the answers near the viewport: the newest one tells a turn's end
       const newest = () => [...document.querySelectorAll(".assistant-block")].at(-1)?.getAttribute("data-message-id") ?? "";
       const until = (check) => new Promise((resolve) => { const poll = () => (check() ? resolve() : setTimeout(poll, 10)); poll(); });
       for (let i = 0; i < turns; i++) {
         const before = newest();
         setter.call(area(), "Question " + i + ": explain the next part of the handler and why it retries.");
         area().dispatchEvent(new Event("input", { bubbles: true }));
         await new Promise((r) => requestAnimationFrame(r));
         area().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
         await until(() => newest() !== before && idle());
       }
       done(true);
     })();`,
    [turns],
  );
}

async function startApp(provider) {
  const app = await launchApp({ env: QUIET_ENV });
  // filling a session runs scripts of many turns
  await app.wd("POST", `/session/${app.session}/timeouts`, { script: 300000 });
  const settings = { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, defaultAutonomy: "manual" };
  for (let attempt = 0; ; attempt++) {
    await app.exec(
      `window.__frimOldPage = true; localStorage.setItem("frim-desktop-settings-v1", JSON.stringify(arguments[0])); location.reload();`,
      [settings],
    );
    await waitFor("the reloaded page", async () => {
      try {
        return await app.exec(`return window.__frimOldPage === undefined && document.readyState === "complete"`);
      } catch {
        return false;
      }
    });
    const d = pageDriver(app);
    await d.waitFor("textarea.composer-textarea");
    const stored = await app.exec(`return localStorage.getItem("frim-desktop-settings-v1") || ""`);
    if (stored.includes(provider.baseUrl)) {
      await app.exec(INSTRUMENT);
      app.screen = await watchScreen(app);
      app.wall = await app.exec(pageToWall);
      app.sentFrom = "from the new-session view";
      const close = app.close;
      app.close = async () => {
        await app.screen.stop();
        await close();
      };
      return { app, d };
    }
    if (attempt === 4) throw new Error("the provider settings did not survive the reload");
  }
}

/** `stress-ng --cpu N` beside the program until `stop`. */
async function busyCores(n) {
  const child = spawn("stress-ng", ["--cpu", String(n), "--timeout", "600s", "--quiet"], { stdio: "ignore" });
  await new Promise((resolve, reject) => {
    child.on("spawn", resolve);
    child.on("error", reject);
  });
  const ended = new Promise((r) => child.on("exit", r));
  return async () => {
    child.kill("SIGTERM");
    await ended;
  };
}

/** `turns` turns of a question and an answer of `lines` lines; the last answer ends in `mark`. */
function storedTurns(prefix, turns, lines, mark) {
  const messages = [];
  for (let i = 0; i < turns; i++) {
    messages.push({
      id: `${prefix}-u${i}`,
      role: "user",
      content: `Question ${i}: explain the next part.`,
      timestamp: "1d",
    });
    const last = i === turns - 1;
    messages.push({
      id: `${prefix}-a${i}`,
      role: "assistant",
      content: lines > 2 ? answerText(lines, last ? mark : `filler ${i}`) : last ? mark : `Answer ${i}.`,
      timestamp: "1d",
    });
  }
  return messages;
}

/** The answers' text lines made about as long as a model's (70 characters on average), tables aside. */
function widened(messages) {
  const more = " and so the handler keeps its state while the retry waits";
  const wide = (line) =>
    line.length > 2 && !/^(\||```|#)/.test(line) && !line.startsWith("Last line") ? line + more : line;
  return messages.map((m) =>
    m.role === "assistant" ? { ...m, content: m.content.split("\n").map(wide).join("\n") } : m,
  );
}

const OPENED = [
  { id: "open-short", label: "20 short messages", messages: storedTurns("s", 10, 1, "END-short") },
  { id: "open-many", label: "500 messages", messages: storedTurns("m", 250, 14, "END-many") },
  { id: "open-long", label: "one 20,000-line answer", messages: widened(storedTurns("l", 1, 20000, "END-long")) },
];

// Clicks a stored session's row and watches every frame: when the view shows the session's
// messages at its place (its view is drawn), when no answer has blocks still to come and the
// last one's last line is in the page where the session's end is drawn (it can be scrolled to
// its end), and where the view stands in each frame. Ends 1 s after both.
const OPEN = `const [id, first, lastId, mark, done] = arguments;
  const frames = [];
  const tops = [];
  let drawnAt = 0;
  let endAt = 0;
  const timeline = () => document.querySelector(".timeline-scroll");
  const drawn = (el) => {
    if (!el || !el.querySelector('[data-message-id="' + first + '"], [data-slot]')) return false;
    const body = el.querySelector(".md-body");
    // a session whose first answer is in view shows some of its blocks
    return !body || body.querySelector(".md-group > *") !== null;
  };
  const ended = (el) => {
    if (el.querySelector(".md-body[data-drawing]")) return false;
    const bodies = el.querySelectorAll(".md-body");
    const last = bodies[bodies.length - 1];
    // a windowed list draws its last message only near the end; drawn, its last line is there
    if (!el.querySelector('[data-slot="' + lastId + '"] .md-body')) return true;
    return (last.lastElementChild?.textContent ?? "").includes(mark);
  };
  const t0 = performance.now();
  const tick = () => {
    const now = performance.now();
    frames.push(now);
    const el = timeline();
    if (!drawnAt && drawn(el)) drawnAt = now;
    if (drawnAt && !endAt && ended(el)) endAt = now;
    tops.push(el ? Math.round(el.scrollTop) : -1);
    if (endAt && now - Math.max(drawnAt, endAt) > 1000) {
      const gaps = [frames[0] - t0];
      for (let i = 1; i < frames.length; i++) gaps.push(frames[i] - frames[i - 1]);
      const changes = [];
      for (let i = 1; i < tops.length; i++) if (tops[i] !== tops[i - 1]) changes.push(Math.round(frames[i] - t0));
      done({ gaps, drawn: drawnAt - t0, end: endAt - t0, top: tops.at(-1), height: el.scrollHeight - el.clientHeight, moves: changes.length, lastMove: changes.at(-1) ?? 0 });
      return;
    }
    if (now - t0 > 60000) return done("the session did not settle within 60 s");
    requestAnimationFrame(tick);
  };
  document.querySelector('.session-row[data-session-id="' + id + '"]').click();
  requestAnimationFrame(tick);`;

async function measureOpens() {
  const app = await launchApp({ env: QUIET_ENV });
  try {
    await app.wd("POST", `/session/${app.session}/timeouts`, { script: 120000 });
    const saved = await app.invoke("save_persisted_sessions", {
      data: JSON.stringify(
        OPENED.map((o) =>
          storedSession(o.id, {
            title: `Stored ${o.label}`,
            workspace: BENCH_WORKSPACE,
            modelId: "m",
            messages: o.messages,
          }),
        ),
      ),
    });
    if (!saved.ok) throw new Error(saved.error);
    await app.exec("window.__old = true; location.reload();");
    await waitFor(
      "the stored sessions",
      async () => {
        try {
          return await app.exec("return !window.__old && document.querySelectorAll('.session-row').length >= 3");
        } catch {
          return false;
        }
      },
      60000,
    );
    // the start-up's deferred loading is over before the first click
    await new Promise((r) => setTimeout(r, 3000));
    const open = async (o, how) => {
      const mark = o.messages.at(-1).content.split("\n").at(-1);
      const r = await app.execAsync(OPEN, [o.id, o.messages[0].id, o.messages.at(-1).id, mark]);
      if (typeof r === "string") throw new Error(r);
      const over = r.gaps.filter((g) => g > GAP_LIMIT).length;
      // when the long frames ended (ms after the click) and how long they were
      let at = 0;
      const long = [];
      for (const g of r.gaps) {
        at += g;
        if (g > GAP_LIMIT) long.push(`${at.toFixed(0)}:${g.toFixed(0)}`);
      }
      console.log(
        `open ${o.label} (${(JSON.stringify(o.messages).length / 1048576).toFixed(2)} MB, ${how}): longest frame gap ${ms(Math.max(...r.gaps))} from the click, ${over} over ${GAP_LIMIT} ms (goal 0); ` +
          `view drawn ${ms(r.drawn)}, scrollable to its end ${ms(r.end)} after the click; the view stands ${r.top} px down of ${r.height} ` +
          `(moved in ${r.moves} frames, the last ${ms(r.lastMove)} after the click)` +
          (long.length ? `; frames over ${GAP_LIMIT} ms (end:length) ${long.slice(0, 8).join(" ")}` : ""),
      );
      await new Promise((r) => setTimeout(r, 1500));
    };
    const [short, many, long] = OPENED;
    await open(short, "first open");
    await open(many, "first open");
    await open(long, "first open");
    await open(short, "again");
    await open(long, "reopened from another session");
    await open(many, "reopened from another session");
    // from the new-session view the conversation is made anew
    const fromNew = async (o) => {
      await app.exec(`document.querySelector(".sidebar-top-actions .sidebar-action-btn").click();`);
      await waitFor("the new-session view", () =>
        app.exec(`return document.querySelector(".timeline-scroll") === null`),
      );
      await new Promise((r) => setTimeout(r, 1000));
      await open(o, "reopened from the new-session view");
    };
    await fromNew(long);
    await fromNew(many);
    // a session left scrolled to its end, another opened, and it again
    const toEnd = async () =>
      app.execAsync(`const done = arguments[0]; (async () => {
        const el = document.querySelector(".timeline-scroll");
        for (let i = 0; i < 200 && el.scrollTop + el.clientHeight < el.scrollHeight - 1; i++) {
          el.scrollTop = el.scrollHeight;
          await new Promise((r) => requestAnimationFrame(r));
        }
        done();
      })();`);
    await toEnd();
    await open(short, "after the 500 messages were left at their end");
    await open(many, "reopened, left at its end");
    await open(long, "after the 500 messages were left at their end");
    await toEnd();
    await open(many, "after the long answer was left at its end");
    await open(long, "reopened, left at its end");
  } finally {
    await app.close();
  }
}

const provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
console.log(`program: ${process.env.FRIM_BINARY || "build/frim"}`);
try {
  if (ONLY === "all" || ONLY === "stream" || ONLY === "keys") {
    const { app, d } = await startApp(provider);
    try {
      if (ONLY !== "keys") await measureStream(app, d, provider, 2000, 1);
      await measureStream(app, d, provider, 20000, 10);
      await measureKeys(app, d, "after the 20,000-line answer");
      const stop = await busyCores(4).catch(() => null);
      if (!stop)
        console.log("keystrokes under load: skipped, stress-ng is missing (tools/setup.sh --bench installs it)");
      else
        try {
          await measureKeys(app, d, "after the 20,000-line answer, four cores busy", { goal: "frame" });
        } finally {
          await stop();
        }
      if (ONLY !== "keys") await measureFloor(app);
    } finally {
      await app.close();
    }
  }
  // four of the machine's cores kept busy beside the program, from the first send on
  const stop = ONLY === "all" || ONLY === "load" ? await busyCores(4).catch(() => null) : null;
  if ((ONLY === "all" || ONLY === "load") && !stop)
    console.log("stream under load: skipped, stress-ng is missing (tools/setup.sh --bench installs it)");
  if (stop) {
    try {
      const { app, d } = await startApp(provider);
      try {
        await measureStream(app, d, provider, 2000, 1, ", four cores busy");
      } finally {
        await app.close();
      }
    } finally {
      await stop();
    }
  }
  if (ONLY === "all" || ONLY === "open") await measureOpens();
  if (ONLY === "all" || ONLY === "end") {
    const { app, d } = await startApp(provider);
    try {
      await measureKeysAtEnd(app, d, provider);
    } finally {
      await app.close();
    }
  }
  if (ONLY === "all" || ONLY === "long" || ONLY === "keys") {
    const { app, d } = await startApp(provider);
    try {
      provider.enqueue({ text: "Short answer." });
      await streamAnswer(app, d, "Hello", "Short answer.", 30000);
      await measureKeys(app, d, "2-message session");
      await fillSession(app, provider, 249);
      const count = await app.exec("return document.querySelectorAll('.assistant-block').length");
      await measureKeys(app, d, `500-message session (${count} answers drawn)`);
    } finally {
      await app.close();
    }
  }
} finally {
  await provider.close();
  rmSync(QUIET_CARET, { recursive: true, force: true });
}
process.exit(0);
