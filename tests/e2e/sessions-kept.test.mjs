// The sessions file in the real program, when what it holds is odd or the window goes mid-turn:
// stored entries the window cannot show stay in the file exactly as they were while the rest is
// shown and saved, and a window closed while an answer streams keeps the prompt and the answer
// so far for the next start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { isAlive, sleep, waitFor } from "./harness.mjs";
import { keptHome, launchWithSettings, storedSession } from "./page.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

let provider;
let scratch;
before(async () => {
  provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  scratch = mkdtempSync(join(tmpdir(), "frim-e2e-kept-"));
});
after(async () => {
  await provider?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const newHome = (name) => keptHome(scratch, name);

const start = (home) =>
  launchWithSettings(
    { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
    { env: home.env },
  );

const readStored = (path) => JSON.parse(readFileSync(path, "utf8"));

test("odd entries of the sessions file stay as they were, the rest is shown and saved, and no pane breaks", async () => {
  const home = newHome("odd");
  const step = { id: "st", title: "Read the manifest", status: "done", expanded: true, tools: [] };
  const user = { id: "u1", role: "user", content: "Look at the manifest", timestamp: "Now" };
  const answer = {
    id: "a1",
    role: "assistant",
    content: "The manifest is fine.",
    timestamp: "Now",
    steps: [null, step],
  };
  const noFiles = storedSession("s-nofiles", { messages: [user] });
  delete noFiles.files;
  const shown = [
    storedSession("s-nullstep", { messages: [user, answer] }),
    storedSession("s-nullmsg", { messages: [null, user] }),
    noFiles,
  ];
  const odd = [42, "text", null, [1, 2, 3], storedSession("s-object", { messages: { u1: user } })];
  const stored = [shown[0], odd[0], shown[1], odd[1], odd[2], shown[2], odd[3], odd[4]];
  writeFileSync(home.sessionsFile, JSON.stringify(stored), { mode: 0o600 });

  const { app, page } = await start(home);
  try {
    await page.waitFor(".session-row[data-session-id='s-nofiles']");
    const rows = await app.exec(
      `return [...document.querySelectorAll(".session-row")].map((r) => r.dataset.sessionId)`,
    );
    assert.deepEqual([...rows].sort(), ["s-nofiles", "s-nullmsg", "s-nullstep"]);
    await waitFor("the toast", async () =>
      (await page.texts(".toast-card")).some((t) => t.includes("5 sessions could not be read")),
    );

    for (const id of ["s-nullstep", "s-nullmsg", "s-nofiles"]) {
      await page.click(`.session-row[data-session-id='${id}']`);
      await page.waitFor(".session-header-title");
      await waitFor(`${id} shown`, async () => (await page.text(".session-header-title")) === `Session ${id}`);
      await sleep(300);
      assert.deepEqual(await page.texts("[data-pane-error]"), [], `a pane broke in ${id}`);
    }
    await page.click(".session-row[data-session-id='s-nullstep']");
    await page.waitFor(".step-title");
    assert.deepEqual(await page.texts(".step-title"), ["Read the manifest"]);

    // a change of this run is saved, and every stored entry is still in the file as it was
    await page.click(".session-row[data-session-id='s-nofiles']");
    await page.type("textarea.composer-textarea", "Say hello\uE007");
    await waitFor(
      "the saved turn",
      () => {
        try {
          const list = readStored(home.sessionsFile);
          return list.find((s) => s?.id === "s-nofiles")?.messages?.some((m) => m?.content === "Echo: Say hello");
        } catch {
          return false;
        }
      },
      20000,
    );
    const saved = readStored(home.sessionsFile);
    for (const entry of [...odd, shown[0], shown[1]])
      assert.ok(
        saved.some((s) => JSON.stringify(s) === JSON.stringify(entry)),
        `kept: ${JSON.stringify(entry)}`,
      );
    assert.equal(saved.length, stored.length);
  } finally {
    await app.close();
  }
});

/** @type {[string, string, (app: any) => Promise<unknown>][]} */
const endings = [
  ["a window closed", "close", async (app) => app.exec(`document.querySelector("button[aria-label='Close']").click()`)],
  // what a log-out or `kill` sends: the program closes its windows as the user would
  ["a program asked to quit (SIGTERM)", "term", async (app) => process.kill(app.pid, "SIGTERM")],
];

for (const [ending, name, end] of endings)
  test(`${ending} 4 s into a 10 s answer keeps the prompt and the answer so far for the next start`, async () => {
    const home = newHome(name);
    // numbered words, so that how far the answer got can be read from its text
    const words = Array.from({ length: 110 }, (_, i) => `w${i + 1}`).join(" ");
    provider.enqueue({ text: words, chunkSize: 5, delayMs: 90 });

    let { app, page } = await start(home);
    let shownAtClose = 0;
    try {
      await page.type("textarea.composer-textarea", "Tell a long story\uE007");
      const sent = Date.now();
      await waitFor("the answer to start", async () =>
        /w1/.test((await page.texts(".assistant-block .assistant-lead")).join(" ")),
      );
      await sleep(Math.max(0, 4000 - (Date.now() - sent)));
      const lastWord = (text) => Math.max(0, ...[...text.matchAll(/w(\d+)\b/g)].map((m) => Number(m[1])));
      shownAtClose = lastWord((await page.texts(".assistant-block .assistant-lead")).join(" "));
      assert.ok(shownAtClose > 0 && shownAtClose < 110, `the answer is on its way: ${shownAtClose}`);
      await end(app);
      await waitFor("the program to end", () => !isAlive(app.pid), 15000);

      const saved = readStored(home.sessionsFile);
      const session = saved.find((s) => s.messages?.some((m) => m.content === "Tell a long story"));
      assert.ok(session, "the prompt is in the file");
      const answer = session.messages.at(-1);
      assert.equal(answer.role, "assistant");
      // what the window showed when it closed, not only what a save a while earlier held
      assert.ok(
        lastWord(answer.content) >= shownAtClose,
        `saved up to w${lastWord(answer.content)}, shown up to w${shownAtClose}`,
      );
    } finally {
      await app.close();
    }

    ({ app, page } = await start(home));
    try {
      await page.waitFor(".session-row");
      await app.exec(`document.querySelector(".session-row").click()`);
      await waitFor("the conversation", async () =>
        (await page.texts(".assistant-block .assistant-lead")).join(" ").includes("w1"),
      );
      const text = await app.exec("return document.querySelector('.agent-pane').textContent");
      assert.ok(text.includes("Tell a long story"), "the prompt is shown");
      assert.ok(text.includes(`w${shownAtClose}`), "the answer so far is shown");
    } finally {
      await app.close();
    }
  });

test("a program killed 4 s into a 10 s answer: the next start shows the answer so far as cut, not running", async () => {
  const home = newHome("killed");
  const words = Array.from({ length: 110 }, (_, i) => `w${i + 1}`).join(" ");
  provider.enqueue({ text: words, chunkSize: 5, delayMs: 90 });
  const prompt = "Tell a long story, then be cut";
  const stored = () => {
    try {
      return readStored(home.sessionsFile).find((s) => s.messages?.some((m) => m.content === prompt)) ?? null;
    } catch {
      return null;
    }
  };

  let { app, page } = await start(home);
  try {
    await page.type("textarea.composer-textarea", `${prompt}\uE007`);
    // saved while the answer streams, then ended the way an engine's fatal error ends it
    await waitFor("the answer saved on its way", () => /w\d/.test(stored()?.messages.at(-1)?.content ?? ""), 20000);
    await sleep(1000);
    process.kill(app.pid, "SIGKILL");
    await waitFor("the program to end", () => !isAlive(app.pid), 15000);
  } finally {
    await app.close();
  }
  const cut = stored();
  assert.equal(cut.status, "running", "the kill left the turn as running in the file");
  const text = cut.messages.at(-1).content;

  ({ app, page } = await start(home));
  try {
    await page.waitFor(".session-row");
    await app.exec(`document.querySelector(".session-row").click()`);
    await waitFor("the conversation", async () =>
      (await page.texts(".assistant-block .assistant-lead")).join(" ").includes("w1"),
    );
    await sleep(500);
    const shown = await app.exec("return document.body.textContent");
    assert.ok(shown.includes(text.split(" ").at(-1)), "the answer so far is shown");
    assert.equal(await page.exists(".streaming-shimmer"), false, "nothing streams");
    // the page holds it as cut, waiting for review, and saves it so
    await waitFor("the session as cut in the file", () => stored()?.status === "needs_review", 15000);
  } finally {
    await app.close();
  }
});

test("a sessions file with bad bytes is set aside as it was, and every session shows with them replaced", async () => {
  const home = newHome("bad-bytes");
  const titles = ["Plain", "Caf\u00e9 broken", "Nul inside"];
  const text = JSON.stringify(titles.map((title, i) => storedSession(`s-bad-${i}`, { title })));
  // one byte that is no UTF-8, and a raw NUL in a title
  const bytes = Buffer.from(text, "utf8");
  const raw = Buffer.from(
    bytes.toString("latin1").replace("Caf\u00c3\u00a9", "Caf\u00e9").replace("Nul inside", "Nul\u0000inside"),
    "latin1",
  );
  writeFileSync(home.sessionsFile, raw, { mode: 0o600 });

  const { app, page } = await start(home);
  try {
    await waitFor("the toast", async () =>
      (await page.texts(".toast-card")).some((t) => t.includes("Sessions loaded with bad bytes replaced")),
    );
    await page.waitFor(".session-row[data-session-id='s-bad-2']");
    const rows = await app.exec(
      `return [...document.querySelectorAll(".session-row")].map((r) => r.dataset.sessionId)`,
    );
    assert.deepEqual([...rows].sort(), ["s-bad-0", "s-bad-1", "s-bad-2"]);
    const dir = join(home.home, ".config", "dev.frim.desktop");
    const aside = readdirSync(dir).filter((n) => n.startsWith("frim-sessions.json.unreadable-"));
    assert.equal(aside.length, 1, `set aside: ${aside}`);
    assert.deepEqual(readFileSync(join(dir, aside[0])), raw, "the file set aside is as it was");
    const stored = readStored(home.sessionsFile);
    assert.deepEqual(
      stored.map((s) => s.title),
      ["Plain", "Caf\uFFFD broken", "Nul\uFFFDinside"],
    );
    assert.ok(isAlive(app.pid));
  } finally {
    await app.close();
  }
});
