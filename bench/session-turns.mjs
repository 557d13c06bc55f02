// What the real-program benchmarks of a conversation share: the answers the scripted provider
// plays, a turn sent as a person's typing would reach the page, and a program to send them to.

import { startFakeProvider } from "../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { launchWithSettings } from "../tests/e2e/page.mjs";

/** An answer of `lines` lines of Markdown: headings, lists, prose and a code block now and then. */
export function markdownAnswer(lines, turn) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    if (i % 50 === 0) out.push(`## Part ${i / 50 + 1} of answer ${turn}`);
    else if (i % 50 === 20) out.push("```ts");
    else if (i % 50 > 20 && i % 50 < 30)
      out.push(`const value${i} = compute(${i}, "turn ${turn}"); // a line of code in the block`);
    else if (i % 50 === 30) out.push("```");
    else if (i % 3 === 0) out.push(`- item ${i}: the **answer** goes on with \`code\` and a little more text here`);
    else out.push(`Line ${i} of the answer to turn ${turn}, long enough to wrap in a narrow pane at times.`);
  }
  return out.join("\n");
}

// Sends one prompt as a person's typing would reach React (input, then Enter) and answers the
// time until the frame that shows the finished answer.
export const turnScript = `
  const [prompt, done] = arguments;
  const ta = document.querySelector("textarea.composer-textarea");
  const lastBlock = () => [...document.querySelectorAll(".assistant-block")].at(-1) ?? null;
  const before = lastBlock();
  const t0 = performance.now();
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(ta, prompt);
  ta.dispatchEvent(new Event("input", { bubbles: true }));
  ta.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", keyCode: 13, bubbles: true, cancelable: true }));
  const check = () => {
    const b = lastBlock();
    if (b && b !== before && b.querySelector("button[title='Copy response']")) done(performance.now() - t0);
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

/**
 * Runs `run(app, turn)` in a fresh program that talks to a scripted provider of its own, and
 * ends both after. `turn(n, text)` sends the n-th short question and has the provider answer
 * `text`; `env` is added to the program's environment.
 */
export async function withProgram({ env } = {}, run) {
  const provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  const { app } = await launchWithSettings(
    { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
    { windowManager: false, env },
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
