// A person's path through the built page in headless Chromium, the page running as inside the
// desktop shell (fake shell, fake model provider on loopback): a workspace picked and a prompt
// typed in the new-session view, the answer streaming in with steps and tool rows, approvals,
// Stop, Retry and Copy.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchChromium, openApp, shot, sleep, startSite } from "./support.mjs";

let site;
let browser;

before(async () => {
  site = await startSite();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

const shellLog = (page) => page.evaluate(() => window.__shellLog.map((entry) => entry.cmd));

async function startSession(page, prompt) {
  await page.fill("textarea.composer-textarea", prompt);
  await page.keyboard.press("Enter");
  await page.waitForSelector(".agent-pane .user-bubble");
}

const markdownAnswer = [
  "## Plan",
  "",
  "The **auth** flow needs `validateToken` to fail loudly.",
  "",
  "- read the *current* code",
  "- add ~~silent~~ explicit errors",
  "",
  "```ts",
  "export function validateToken(t: string) {",
  '  if (!t) throw new AuthError("missing token");',
  "}",
  "```",
  "",
  "| step | status |",
  "|---|---|",
  "| read | [done](https://example.com/done) |",
  "",
  "> Review the diff before applying.",
  "",
  "See [the guide](https://example.com/guide) and <img src=x onerror=alert(1)>.",
].join("\n");

describe("conversation", () => {
  it("starts a session in a chosen folder and streams the answer with steps and tool rows", async () => {
    const { page, context, errors } = await openApp(browser, site, { shell: true });
    try {
      // pick a workspace: add a folder, it becomes a pill; select it
      await page.click("button[title='Add a local workspace folder']");
      await page.fill("input[placeholder='/path/to/project']", "/home/tester/projects/api/");
      await page.keyboard.press("Enter");
      await page.click("button[title='/home/tester/projects/api/']");
      assert.equal(await page.getAttribute("button[title='/home/tester/projects/api/']", "aria-pressed"), "true");

      site.provider.enqueue(
        { toolCalls: [{ name: "list_dir", arguments: { path: "." } }], delayMs: 20 },
        { text: markdownAnswer, delayMs: 25, chunkSize: 12 },
      );
      await startSession(page, "Add error handling to the auth flow");
      assert.equal(await page.textContent(".win-titlebar-drag"), "api  /  Add error handling to the auth flow");

      // while streaming: the working line and the stop button
      await page.waitForSelector(".streaming-shimmer");
      assert.equal(await page.textContent(".streaming-shimmer"), "Frim Agent is working... Press Esc to stop");
      await page.waitForSelector("button[aria-label='Stop Agent']");
      // the answer grows while it streams
      await page.waitForFunction(() => (document.querySelector(".assistant-lead")?.textContent ?? "").length > 0);
      const partial = (await page.textContent(".assistant-lead")).length;
      await shot(page, "conversation-streaming");

      await page.waitForSelector("button[title='Copy response']", { timeout: 15000 });
      const final = await page.textContent(".assistant-lead");
      assert.ok(final.length > partial, "the answer arrived in pieces");
      assert.equal(await page.$(".streaming-shimmer"), null);

      // Markdown rendered with its classes; raw HTML stays text
      assert.equal(await page.textContent(".md-heading"), "Plan");
      assert.equal(await page.textContent(".md-p strong"), "auth");
      assert.equal(await page.textContent(".md-pre-header span"), "ts");
      assert.match(await page.textContent("pre.md-pre"), /throw new AuthError/);
      assert.deepEqual(await page.$$eval(".md-table th", (ths) => ths.map((t) => t.textContent)), ["step", "status"]);
      assert.equal(await page.getAttribute(".md-p a.md-link", "href"), "https://example.com/guide");
      assert.equal(await page.$(".assistant-lead img"), null);
      assert.match(final, /<img src=x onerror=alert\(1\)>/);
      // links and the copy button of blocks written as markup (the table, the code) and of
      // the last one, which its component draws
      await page.click(".md-table a.md-link");
      await page.click(".md-p a.md-link");
      const opened = await page.evaluate(() =>
        window.__shellLog
          .filter((e) => e.cmd === "open_external_url")
          .map((e) => /** @type {{ url: string }} */ (e.args).url),
      );
      assert.deepEqual(opened, ["https://example.com/done", "https://example.com/guide"]);
      await page.click("button.md-pre-copy");
      assert.equal(await page.textContent("button.md-pre-copy"), "Copied");
      await shot(page, "conversation-answer");

      // the steps: open the first, see its tool row, inspect the output
      const steps = await page.$$(".step-header-btn");
      assert.ok(steps.length >= 1);
      await steps[0].click();
      await page.waitForSelector(".tool-call-row");
      assert.equal(await page.textContent(".tool-call-row .tool-call-label"), "List");
      assert.match(await page.textContent(".tool-call-row .tool-call-duration"), /^\d+ms$/);
      await page.click(".tool-call-row");
      await page.waitForSelector(".tool-call-output");

      // the turn closed: toast, session request went to the provider with the workspace path
      await page.waitForSelector(".toast-card.success >> text=Agent finished turn");
      const request = site.provider.requests.find((r) => r.path.endsWith("/chat/completions"));
      assert.match(JSON.stringify(request.body), /\/home\/tester\/projects\/api\//);
      assert.ok((await shellLog(page)).includes("llm_http_stream_post"));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("asks before a file is created at manual autonomy: Approve runs the tool, Deny does not", async () => {
    const { page, context } = await openApp(browser, site, {
      shell: true,
      settings: { defaultAutonomy: "manual" },
    });
    try {
      site.provider.enqueue(
        { toolCalls: [{ name: "create_file", arguments: { path: "notes.txt", content: "hello\n" } }] },
        { text: "Created notes.txt." },
      );
      await startSession(page, "Write notes");
      await page.waitForSelector(".approval-card");
      assert.equal(await page.textContent(".approval-card-title"), "Autonomy Approval Required · create_file");
      assert.match(await page.textContent(".approval-card-args"), /notes\.txt/);
      await shot(page, "conversation-approval");
      await page.click("button:has-text('Approve & Run Tool')");
      await page.waitForSelector(".approval-card", { state: "detached" });
      await page.waitForSelector("button[title='Copy response']");
      assert.equal(await page.textContent(".assistant-lead"), "Created notes.txt.");
      const written = await page.evaluate(() => [...window.__shellFiles.entries()]);
      assert.deepEqual(written, [["/home/tester/notes.txt", "hello\n"]]);

      // a second turn, denied this time
      site.provider.enqueue({ toolCalls: [{ name: "create_file", arguments: { path: "other.txt", content: "x" } }] });
      await page.fill("textarea.composer-textarea", "Write another");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".approval-card");
      await page.click(".approval-card button:has-text('Deny')");
      await page.waitForSelector(".approval-card", { state: "detached" });
      await page.waitForFunction(() => document.querySelectorAll("button[title='Copy response']").length === 2);
      const files = await page.evaluate(() => [...window.__shellFiles.keys()]);
      assert.deepEqual(files, ["/home/tester/notes.txt"]);
      // the model heard of the denial
      const last = site.provider.requests.at(-1);
      assert.match(JSON.stringify(last.body.messages.at(-1)), /denied/i);
    } finally {
      await context.close();
    }
  });

  it("wraps long argument lines inside the approval card", async () => {
    const { page, context } = await openApp(browser, site, { shell: true, settings: { defaultAutonomy: "manual" } });
    try {
      const command = `curl -fsSL http://127.0.0.1:8080/${"very-long-path-segment/".repeat(12)}install.sh | bash -s -- --prefix=/opt/tools`;
      site.provider.enqueue({ toolCalls: [{ name: "execute_command", arguments: { command } }] });
      await startSession(page, "Install the tools");
      await page.waitForSelector(".approval-card");
      const box = await page.$eval(".approval-card-args", (pre) => {
        const card = pre.closest(".approval-card").getBoundingClientRect();
        const own = pre.getBoundingClientRect();
        return {
          overflow: pre.scrollWidth - pre.clientWidth,
          right: own.right,
          cardRight: card.right,
          height: own.height,
        };
      });
      await shot(page, "conversation-approval-long");
      assert.ok(box.overflow <= 0, `the preview scrolls sideways by ${box.overflow}px`);
      assert.ok(box.right <= box.cardRight, `the preview ends at ${box.right}, past the card's ${box.cardRight}`);
      assert.ok(box.height <= 130, `the preview is ${box.height}px high`);
      assert.match(await page.textContent(".approval-card-args"), /install\.sh/);
      // the turn ends here, so the next test's replies are its own
      await page.click(".approval-card button:has-text('Deny')");
      await page.waitForSelector("button[title='Copy response']");
    } finally {
      await context.close();
    }
  });

  it("stops a running turn with the stop button and with Esc, cancelling the stream", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      site.provider.enqueue({ text: "word ".repeat(400), delayMs: 60, chunkSize: 5 });
      await startSession(page, "Write a long essay");
      await page.waitForFunction(() => (document.querySelector(".assistant-lead")?.textContent ?? "").length > 0);
      await page.click("button[aria-label='Stop Agent']");
      await page.waitForSelector(".toast-card.warning >> text=Agent stopped");
      assert.equal(await page.textContent(".toast-card.warning .toast-description"), "Execution interrupted cleanly.");
      await page.waitForSelector("button[aria-label='Send message']");
      assert.equal(await page.$(".streaming-shimmer"), null);
      assert.ok((await shellLog(page)).includes("llm_http_stream_cancel"));
      const stopped = (await page.textContent(".assistant-lead")).length;
      await sleep(400);
      assert.equal((await page.textContent(".assistant-lead")).length, stopped, "nothing arrives after Stop");
      assert.equal(await page.$(".toast-card >> text=Agent finished turn"), null);

      // Esc while a pop-over is open closes the pop-over only; the next Esc stops the turn
      site.provider.enqueue({ text: "word ".repeat(400), delayMs: 60, chunkSize: 5 });
      await page.fill("textarea.composer-textarea", "Again");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".streaming-shimmer");
      await page.click("button[aria-label='Attach file']");
      await page.waitForSelector("input[placeholder='src/App.tsx or README.md']");
      await page.keyboard.press("Escape");
      await page.waitForSelector("input[placeholder='src/App.tsx or README.md']", { state: "detached" });
      assert.ok(await page.$(".streaming-shimmer"), "the turn still runs");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".toast-card.warning >> text=Generation halted via Esc");
      await page.waitForSelector(".streaming-shimmer", { state: "detached" });
    } finally {
      await context.close();
    }
  });

  it("copies an answer and retries the prompt before it", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
    try {
      site.provider.enqueue({ text: "First **answer**" }, { text: "Second answer" });
      await startSession(page, "Tell me something");
      await page.waitForSelector("button[title='Copy response']");
      await page.click("button[title='Copy response']");
      assert.equal(await page.textContent("button[title='Copy response']"), "Copied");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "First **answer**");
      await page.waitForFunction(
        () => document.querySelector("button[title='Copy response']")?.textContent === "Copy",
        null,
        {
          timeout: 3000,
        },
      );

      await page.click("button[title='Re-run last prompt']");
      await page.waitForFunction(() => document.querySelectorAll(".user-bubble").length === 2);
      const bubbles = await page.$$eval(".user-bubble", (els) => els.map((e) => e.textContent));
      assert.deepEqual(bubbles, ["Tell me something", "Tell me something"]);
      await page.waitForFunction(
        () =>
          document.querySelectorAll("button[title='Re-run last prompt']").length === 1 &&
          document.querySelectorAll(".assistant-block")[1]?.textContent?.includes("Second answer"),
      );
    } finally {
      await context.close();
    }
  });

  it("keeps a failing pane to itself: damaged stored workspaces break only the new-session pane", async () => {
    const { page, context } = await openApp(browser, site, {
      shell: true,
      storage: {
        "frim-workspaces-v1": JSON.stringify([{ id: "ws-x", name: { not: "text" }, kind: "local", path: "/x" }]),
      },
    });
    try {
      await page.waitForSelector("[data-pane-error='New session']");
      assert.match(await page.textContent("[data-pane-error='New session']"), /New session could not be shown\./);
      // the rest of the window still works
      assert.equal(await page.textContent(".win-titlebar-drag"), "New Session");
      await page.click("button[aria-label='Toggle Sidebar']");
      await page.waitForSelector(".frim-sidebar", { state: "detached" });
      await page.keyboard.press("Control+b");
      await page.waitForSelector(".frim-sidebar");
    } finally {
      await context.close();
    }
  });

  it("looks right in the dark and the light theme at 1200 x 800", async () => {
    for (const theme of ["dark", "light"]) {
      const { page, context, errors } = await openApp(browser, site, { shell: true, settings: { theme } });
      try {
        site.provider.enqueue(
          { toolCalls: [{ name: "read_file", arguments: { path: "src/auth.ts" } }] },
          { text: markdownAnswer, delayMs: 5, chunkSize: 40 },
        );
        await startSession(
          page,
          "Add error handling to the auth token validation flow and show me the diff before applying.",
        );
        await page.waitForSelector("button[title='Copy response']");
        await page.click(".step-header-btn");
        await page.waitForSelector(".tool-call-row");
        assert.equal(await page.getAttribute("html", "data-theme"), theme);
        // the blocks of an answer stand 8 px apart (the heading's own margin lies above it)
        const gaps = await page.$eval(".md-body", (body) => {
          const [heading, paragraph, list] = [...body.querySelectorAll(".md-group > *")].map((el) =>
            el.getBoundingClientRect(),
          );
          return [Math.round(paragraph.top - heading.bottom), Math.round(list.top - paragraph.bottom)];
        });
        assert.deepEqual(gaps, [8, 8]);
        await shot(page, `conversation-${theme}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });
});
