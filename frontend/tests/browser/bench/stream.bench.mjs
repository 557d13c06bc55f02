// Benchmark: an answer of 2,000 lines streamed at 200 lines per second into the conversation
// of the built page (inside the fake shell, through the real stream pipeline). Reports the
// main thread's long tasks while it streams; the goal is none over 50 ms.
//   npm run build && node tests/browser/bench/stream.bench.mjs
import { launchChromium, openApp, startSite } from "../support.mjs";

function answerLines(count) {
  const lines = [];
  for (let i = 0; lines.length < count; i++) {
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
  return lines.slice(0, count);
}

const site = await startSite();
const browser = await launchChromium();
try {
  const { page, context } = await openApp(browser, site, { shell: true });
  const lines = answerLines(2000);
  const text = lines.join("\n");
  // one line per streamed chunk, 5 ms apart: 200 lines per second
  const average = Math.ceil(text.length / lines.length);
  site.provider.enqueue({ text, chunkSize: average, delayMs: 5 });
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ at: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask" });
    // Long animation frames include the style and layout work a task leaves for the frame.
    window.__frames = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__frames.push(entry.duration);
    }).observe({ type: "long-animation-frame" });
  });
  const started = Date.now();
  await page.fill("textarea.composer-textarea", "Write the long answer");
  await page.keyboard.press("Enter");
  // polled slowly from here, so the measuring does not load the page it measures
  await page.waitForFunction(() => document.querySelector("button[title='Copy response']") !== null, null, {
    polling: 1000,
    timeout: 120000,
  });
  const seconds = (Date.now() - started) / 1000;
  const tasks = (await page.evaluate(() => window.__longTasks)).map((t) => t.duration);
  const frames = await page.evaluate(() => window.__frames);
  const blocks = await page.$$eval(".assistant-lead .md-group > *", (els) => els.length);
  const over = tasks.filter((d) => d > 50);
  console.log(
    `streamed ${lines.length} lines (${text.length} characters) in ${seconds.toFixed(1)} s; ${blocks} blocks rendered`,
  );
  const longest = (list) => (list.length ? Math.max(...list).toFixed(0) : "0");
  console.log(`main-thread tasks over 50 ms: ${over.length} (longest ${longest(tasks)} ms)`);
  console.log(
    `animation frames over 50 ms (script, style and layout together): ${frames.length} (longest ${longest(frames)} ms)`,
  );
  await context.close();
} finally {
  await browser.close();
  await site.close();
}
