// The windowed timeline in headless Chromium: the conversation view alone (timeline.entry.tsx)
// with a 500-message session. Only the messages near the viewport are in the document; every
// message is still reachable by scrolling, a streaming answer at the bottom is followed, and
// what was opened stays open after it scrolled out of the document and back.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { build } from "esbuild";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, shot } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let out = "";
/** @type {import("node:http").Server} */
let server;
/** @type {import("playwright-core").Browser} */
let browser;
let origin = "";

before(async () => {
  out = mkdtempSync(join(tmpdir(), "frim-timeline-"));
  await build({
    entryPoints: [join(here, "timeline.entry.tsx")],
    bundle: true,
    format: "esm",
    jsx: "automatic",
    define: { "process.env.NODE_ENV": '"production"' },
    loader: { ".woff2": "empty" },
    external: ["/fonts/*"],
    outdir: out,
    logLevel: "error",
  });
  writeFileSync(
    join(out, "index.html"),
    '<!doctype html><html data-theme="dark"><head><link rel="stylesheet" href="/timeline.entry.css"></head><body><div id="root"></div><script type="module" src="/timeline.entry.js"></script></body></html>',
  );
  server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const file = join(out, path === "/" ? "index.html" : path);
    try {
      const body = readFileSync(file);
      res.writeHead(200, {
        "content-type":
          { ".js": "text/javascript", ".css": "text/css", ".html": "text/html" }[extname(file)] ??
          "application/octet-stream",
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
  origin = `http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

async function openTimeline() {
  const page = await browser.newPage({ viewport: { width: 900, height: 700 } });
  const errors = /** @type {string[]} */ ([]);
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${origin}/?messages=500`);
  await page.waitForSelector(".timeline-item");
  return { page, errors };
}

/** Two frames: measurements and the render they ask for have happened. */
const settle = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(undefined)))));

/** The drawn messages: id and text, and how many elements the timeline holds. */
const drawn = (page) =>
  page.evaluate(() => ({
    items: [...document.querySelectorAll(".timeline-item")].map((n) => ({
      id: /** @type {HTMLElement} */ (n).dataset.slot ?? "",
      text: n.textContent ?? "",
    })),
    elements: document.querySelector(".timeline-scroll")?.getElementsByTagName("*").length ?? 0,
  }));

const scrollTo = (page, top) =>
  page.evaluate((t) => {
    const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
    el.scrollTop = t;
    return el.scrollTop;
  }, top);

const metrics = (page) =>
  page.evaluate(() => {
    const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
    return { top: el.scrollTop, height: el.clientHeight, scrollHeight: el.scrollHeight };
  });

/**
 * The message at a height of the viewport, taken across its middle (the messages keep to a
 * centred reading column), and where its top is: what a reader has in view.
 */
const inView = (page, y) =>
  page.evaluate((yy) => {
    const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
    const box = el.getBoundingClientRect();
    const item = /** @type {HTMLElement | null} */ (
      document.elementFromPoint(box.left + box.width / 2, box.top + yy)?.closest(".timeline-item") ?? null
    );
    return item ? { id: item.dataset.slot, top: Math.round(item.getBoundingClientRect().top - box.top) } : null;
  }, y);

describe("windowed timeline", () => {
  it("scrolls a 500-message session from top to bottom and back with every message's text reachable", async () => {
    const { page, errors } = await openTimeline();
    try {
      await settle(page);
      const seenDown = new Map();
      const seenUp = new Map();
      let most = 0;
      // downwards a viewport at a time, then back up
      for (const [seen, downward] of /** @type {const} */ ([
        [seenDown, true],
        [seenUp, false],
      ])) {
        for (let guard = 0; guard < 2000; guard++) {
          await settle(page);
          const d = await drawn(page);
          most = Math.max(most, d.elements);
          for (const item of d.items) seen.set(item.id, item.text);
          const m = await metrics(page);
          if (downward ? m.top + m.height >= m.scrollHeight - 1 : m.top <= 0) break;
          await scrollTo(page, downward ? m.top + m.height * 0.9 : m.top - m.height * 0.9);
        }
      }
      for (const seen of [seenDown, seenUp]) {
        assert.equal(seen.size, 500);
        for (let i = 0; i < 500; i++) {
          const text = seen.get(`m${i}`);
          assert.ok(text?.includes(i % 2 ? `Answer number ${i}` : `Prompt number ${i}:`), `message ${i}: ${text}`);
          if (i % 2) assert.ok(text.includes(`line 2 of answer ${i}`), `answer ${i} whole`);
        }
      }
      // the document holds a window, not the session
      assert.ok(most < 2500, `at most ${most} elements in the timeline`);
      assert.ok((await drawn(page)).items.length < 100);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it("keeps what is in view still while messages above it are measured", async () => {
    const { page } = await openTimeline();
    try {
      // jump deep into the session, where nothing above has been measured yet, then scroll up
      // step by step: each step moves the view by the step, not by a wrong guess of heights
      const { scrollHeight } = await metrics(page);
      await scrollTo(page, Math.round(scrollHeight / 2));
      await settle(page);
      for (let step = 0; step < 8; step++) {
        const before = await inView(page, 300);
        assert.ok(before);
        await page.evaluate(() => {
          /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll")).scrollTop -= 250;
        });
        await settle(page);
        await settle(page);
        const afterStep = await page.evaluate((id) => {
          const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
          const item = document.querySelector(`.timeline-item[data-slot="${id}"]`);
          return item ? Math.round(item.getBoundingClientRect().top - el.getBoundingClientRect().top) : null;
        }, before.id);
        assert.ok(
          afterStep !== null && Math.abs(afterStep - (before.top + 250)) <= 1,
          `step ${step}: ${before.id} at ${afterStep}, not moved by the scroll's 250 px only`,
        );
      }
    } finally {
      await page.close();
    }
  });

  it("follows an answer streaming at the bottom, and not once the user scrolled up", async () => {
    const { page } = await openTimeline();
    try {
      await scrollTo(page, 1e9);
      await settle(page);
      await page.evaluate(() => /** @type {any} */ (window).__timeline.startTurn("Stream a long answer"));
      const atBottom = () =>
        page.waitForFunction(
          () => {
            const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
            return el.scrollHeight - el.scrollTop - el.clientHeight < 80;
          },
          undefined,
          { timeout: 3000 },
        );
      for (let i = 0; i < 40; i++) {
        await page.evaluate(
          (n) =>
            /** @type {any} */ (window).__timeline.stream(
              `\n\nParagraph ${n} of the streamed answer, long enough to take some room.`,
            ),
          i,
        );
        await settle(page);
        await atBottom();
      }
      // a streamed update's text is shown over a few frames
      await page.waitForFunction(() => document.querySelector(".md-body[data-drawing]") === null);
      await atBottom();
      assert.match((await drawn(page)).items.at(-1)?.text ?? "", /Paragraph 39 of the streamed answer/);
      await shot(page, "timeline-following");

      // the user scrolls 600 px up: the view stays while the answer grows
      const here = (await metrics(page)).top - 600;
      await scrollTo(page, here);
      await settle(page);
      const anchor = await inView(page, 200);
      for (let i = 40; i < 60; i++) {
        await page.evaluate((n) => /** @type {any} */ (window).__timeline.stream(`\n\nParagraph ${n}.`), i);
        await settle(page);
      }
      for (let i = 0; i < 5; i++) await settle(page);
      assert.equal((await metrics(page)).top, here);
      assert.deepEqual(await inView(page, 200), anchor);

      // back to the bottom: following again
      await scrollTo(page, 1e9);
      await settle(page);
      await page.evaluate(() => /** @type {any} */ (window).__timeline.stream("\n\nThe last paragraph."));
      await settle(page);
      await atBottom();
      // the answer's last text arriving with the end of the turn is followed too, all of it,
      // though its blocks are drawn over several frames after the turn ended
      await page.evaluate(() => {
        const t = /** @type {any} */ (window).__timeline;
        t.stream(
          Array.from(
            { length: 200 },
            (_, n) => `\n\nClosing paragraph ${n}, long enough to take some room on its own line.`,
          ).join(""),
        );
        t.endTurn();
      });
      await page.waitForFunction(
        () =>
          document.querySelector(".md-body[data-drawing]") === null &&
          /Closing paragraph 199,/.test(document.querySelector(".timeline-scroll")?.textContent ?? ""),
      );
      await settle(page);
      const end = await metrics(page);
      assert.ok(
        end.scrollHeight - end.top - end.height < 80,
        `the view ended ${end.scrollHeight - end.top - end.height} px from the bottom`,
      );
      await page.click("button[title='Re-run last prompt']");
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).__timeline.retried), [
        "Stream a long answer",
      ]);
    } finally {
      await page.close();
    }
  });

  it("opens another session with a long stored answer at its top: its start in the first frame, the rest over the next ones, the view still, the end reached", async () => {
    const { page, errors } = await openTimeline();
    try {
      // the session before is left far down
      await scrollTo(page, 20_000);
      await settle(page);
      const lines = 4000;
      const seen = await page.evaluate((n) => {
        const text = Array.from({ length: n }, (_, k) =>
          k % 40 === 0 ? `## Part ${k / 40}` : `line ${k} of the stored answer with **bold** text, long enough to wrap`,
        ).join("\n\n");
        /** @type {any} */ (window).__timeline.openStored(text);
        const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
        const frames = /** @type {{ top: number, drawing: boolean, first: string }[]} */ ([]);
        let ticks = 0;
        return new Promise((resolve) => {
          const tick = () => {
            ticks++;
            const body = el.querySelector(".md-body");
            const first = body?.querySelector(".md-heading")?.textContent ?? "";
            // On a loaded machine the switch can be committed a frame or more after the call:
            // the frames that still show the session before are not the new one's.
            const before = first.startsWith("Answer number");
            if (!before) frames.push({ top: el.scrollTop, drawing: body?.hasAttribute("data-drawing") ?? true, first });
            if ((before || frames.at(-1)?.drawing) && ticks < 2000) requestAnimationFrame(tick);
            else resolve(frames);
          };
          requestAnimationFrame(tick);
        });
      }, lines);
      assert.equal(seen[0].first, "Part 0", "the answer's start is drawn in the first frame");
      assert.ok(seen[0].drawing && seen.length > 3, `drawn over ${seen.length} frames`);
      assert.ok(!seen.at(-1)?.drawing, "drawn whole");
      assert.deepEqual([...new Set(seen.map((f) => f.top))], [0], "the view stays at the top");
      // every part of it is there, down to its last line
      await scrollTo(page, 1e9);
      for (let i = 0; i < 4; i++) await settle(page);
      const end = await page.evaluate(() => {
        const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
        const last = el.querySelector(".md-body")?.lastElementChild;
        const box = last?.getBoundingClientRect();
        return {
          text: last?.textContent ?? "",
          inView: !!box && box.bottom > el.getBoundingClientRect().top && box.top < el.getBoundingClientRect().bottom,
          headings: [...document.querySelectorAll(".md-heading")].map((h) => h.textContent),
        };
      });
      assert.ok(
        end.inView && end.text.includes(`line ${lines - 1} of the stored answer`),
        "its last line is in view at the end",
      );
      assert.ok(end.headings.includes(`Part ${lines / 40 - 1}`));
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it("draws a long answer's blocks only near the viewport, the rest standing in at their height", async () => {
    const { page, errors } = await openTimeline();
    try {
      await scrollTo(page, 1e9);
      await settle(page);
      const lines = 3000;
      await page.evaluate((n) => {
        const t = /** @type {any} */ (window).__timeline;
        t.startTurn("A very long answer");
        t.stream(
          Array.from({ length: n }, (_, k) =>
            k % 40 === 0
              ? `\n\n## Part ${k / 40}`
              : `\n\nline ${k} of the long answer with **bold** text, and more of it: long enough to wrap onto a second line in a narrow view`,
          ).join(""),
        );
        t.endTurn();
      }, lines);
      await page.waitForFunction(() => document.querySelector(".md-body[data-drawing]") === null);
      for (let i = 0; i < 4; i++) await settle(page);
      /**
       * The long answer's groups: parked or not, their height, whether their blocks have boxes,
       * and how many elements they hold.
       */
      const groups = () =>
        page.evaluate(() =>
          [...document.querySelectorAll(".timeline-item:last-child .md-group")].map((g) => ({
            parked: g.classList.contains("md-parked"),
            height: g.getBoundingClientRect().height,
            boxes: [...g.children].some((c) => c.getClientRects().length > 0),
            elements: g.children.length,
          })),
        );
      /** The text of the answer's groups that are drawn. */
      const drawnText = () =>
        page.evaluate(() =>
          [...document.querySelectorAll(".timeline-item:last-child .md-group:not(.md-parked)")]
            .map((g) => g.textContent)
            .join("\n"),
        );
      /**
       * Scrolls a viewport at a time to `target`: what comes into view is drawn and the scroll
       * height never changes (a group parked at a wrong height would change it once drawn).
       * Answers the text drawn on the way.
       */
      const walkTo = async (target) => {
        const { scrollHeight, height } = await metrics(page);
        const end = Math.min(target, scrollHeight - height);
        let text = await drawnText();
        for (let guard = 0; guard < 500; guard++) {
          const { top } = await metrics(page);
          if (Math.abs(end - top) <= 1) break;
          await scrollTo(page, top + Math.max(-height * 0.9, Math.min(height * 0.9, end - top)));
          await settle(page);
          await settle(page);
          assert.equal((await metrics(page)).scrollHeight, scrollHeight);
          const seen = await inView(page, 200);
          assert.ok(seen, "a drawn message in view");
          const drawnHere = await page.evaluate(() => {
            const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
            const box = el.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + 200);
            return hit?.closest(".md-parked") === null;
          });
          assert.ok(drawnHere, `what is in view at ${top} is drawn`);
          text += await drawnText();
        }
        return text;
      };
      /** Where the answer starts in the scrolling box. */
      const answerStart = () =>
        page.evaluate(() => {
          const el = /** @type {HTMLElement} */ (document.querySelector(".timeline-scroll"));
          const item = /** @type {HTMLElement} */ (document.querySelector(".timeline-item:last-child"));
          return el.scrollTop + item.getBoundingClientRect().top - el.getBoundingClientRect().top;
        });

      // at the end of the answer: its start is far above, not drawn, each group at its height
      // and without elements of its own (they are written again when it comes near)
      await scrollTo(page, 1e9);
      for (let i = 0; i < 4; i++) await settle(page);
      const atEnd = await groups();
      const parked = atEnd.filter((g) => g.parked);
      assert.ok(parked.length > atEnd.length / 2, `${parked.length} of ${atEnd.length} groups parked`);
      assert.ok(parked.every((g) => !g.boxes && g.height > 0 && g.elements === 0));
      assert.ok(!atEnd.at(-1)?.parked && atEnd.at(-1)?.boxes, "the groups in view are drawn");

      // up to the answer's start: every line is drawn on the way, the end of the answer is
      // parked instead
      const text = await walkTo(await answerStart());
      for (const k of [1, lines / 2 + 1, lines - 1])
        assert.ok(text.includes(`line ${k} of the long answer`), `line ${k}`);
      const atStart = await groups();
      assert.ok(!atStart[0].parked && atStart[0].boxes, "the answer's first group is drawn");
      assert.ok(atStart.at(-3)?.parked, "the answer's end is parked");
      assert.deepEqual(
        atStart.map((g) => Math.round(g.height)),
        atEnd.map((g) => Math.round(g.height)),
      );

      // a narrower view: every parked group stands in at the height its blocks now take, and
      // what was parked is written again when it comes near
      await page.setViewportSize({ width: 520, height: 700 });
      for (let i = 0; i < 6; i++) await settle(page);
      assert.ok(
        (await groups()).some((g) => g.parked),
        "parked again after the width change",
      );
      const down = await walkTo(1e9);
      assert.ok(down.includes(`line ${lines - 1} of the long answer`), "the end drawn again");
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it("keeps a step expanded and a tool output open after they scroll out of the document and back", async () => {
    const { page } = await openTimeline();
    try {
      const first = ".timeline-item[data-slot='m1']";
      await page.click(`${first} .step-header-btn`);
      await page.click(`${first} .tool-call-row`);
      assert.equal(await page.textContent(`${first} .tool-call-output`), "output of tool 1");
      await shot(page, "timeline-step-open");

      await scrollTo(page, 1e9);
      await settle(page);
      await settle(page);
      assert.equal(await page.$(first), null, "the message left the document");

      for (let guard = 0; guard < 500 && (await page.$(first)) === null; guard++) {
        const { top, height } = await metrics(page);
        await scrollTo(page, Math.max(0, top - height));
        await settle(page);
      }
      await scrollTo(page, 0);
      await settle(page);
      assert.equal(await page.getAttribute(`${first} .step-header-btn`, "aria-expanded"), "true");
      assert.equal(await page.textContent(`${first} .tool-call-output`), "output of tool 1");
      assert.equal(await page.textContent(`${first} .step-note`), "Read handler_1 and its tests.");
      // Copy still answers on a message drawn again
      await page.click(`${first} button[title='Copy response']`);
      assert.match((await page.textContent(`${first} button[title='Copy response']`)) ?? "", /Copied/);
    } finally {
      await page.close();
    }
  });
});
