// The real program under Xvfb: its web process starts with the script engine's and the
// toolkit's options the program picks for it, unless the person starting the program chose
// otherwise; the commands it runs for the person get the person's environment, not those.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import { launchApp, waitFor, childrenRunning } from "./harness.mjs";
import { missingTools } from "./workbench-support.mjs";

const skip = missingTools();

/** `NAME=value` entries, split at `separator`, as a map. */
function entries(text, separator) {
  const env = new Map();
  for (const entry of text.split(separator)) {
    const eq = entry.indexOf("=");
    if (eq > 0) env.set(entry.slice(0, eq), entry.slice(eq + 1));
  }
  return env;
}

/** The environment of the program's web process, once it has one. */
async function webProcessEnv(app) {
  const pid = await waitFor("the web process", () => childrenRunning(app.pid, "WebKitWebProcess")[0]);
  return entries(readFileSync(`/proc/${pid}/environ`, "utf8"), "\0");
}

/** The environment a command the program runs for the person sees. */
async function commandEnv(app) {
  const run = await app.invoke("run_shell_command", { cwd: "/", command: "env -0" });
  assert.equal(run.ok, true, JSON.stringify(run));
  return entries(run.value.stdout, "\0");
}

// The optimising compiler's two tiers: their compiled code and the records they keep for it
// cost more memory after a long session than their speed is worth to the page. With young
// collections, what the page drops stays until a rare full one. A collection is due at twice
// what the last one kept, from 8 MiB up, on every machine: the engine's own rule lets the heap
// grow to four times that on machines of 16 GiB or more. The toolkit's OpenGL, unused by the web
// view while its buffer-sharing renderer is off, is not loaded.
const programs = {
  JSC_useFTLJIT: "false",
  JSC_useDFGJIT: "false",
  JSC_useGenerationalGC: "false",
  JSC_largeHeapSize: "8388608",
  JSC_aggressiveHeapThresholdInMB: "4294967295",
  GDK_BACKEND: "x11",
  WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  GDK_GL: "disable",
};

describe("the web process's engine options", { skip }, () => {
  const cases = [
    { name: "the program's choice", env: {} },
    {
      name: "the person's own choice",
      env: {
        JSC_useFTLJIT: "true",
        JSC_useDFGJIT: "true",
        JSC_useGenerationalGC: "true",
        JSC_largeHeapSize: "33554432",
        JSC_aggressiveHeapThresholdInMB: "16384",
      },
    },
    { name: "one chosen, the others the program's", env: { JSC_useGenerationalGC: "true", GDK_GL: "" } },
    {
      name: "the buffer-sharing renderer chosen, with the toolkit's OpenGL it draws through",
      env: { WEBKIT_DISABLE_DMABUF_RENDERER: "0" },
      expect: { GDK_GL: undefined },
    },
  ];
  for (const c of cases)
    it(c.name, async () => {
      const env = { ...c.env };
      // The test's own environment decides none of the cases.
      for (const name of Object.keys(programs)) if (!(name in env)) env[name] = undefined;
      const app = await launchApp({ windowManager: false, env });
      try {
        const got = await webProcessEnv(app);
        for (const [name, value] of Object.entries({ ...programs, ...c.env, ...c.expect }))
          assert.equal(got.get(name), value, name);
        // A command sees only what the person set.
        const command = await commandEnv(app);
        for (const name of Object.keys(programs)) assert.equal(command.get(name), c.env[name], `${name} in a command`);
      } finally {
        await app.close();
      }
    });
});
