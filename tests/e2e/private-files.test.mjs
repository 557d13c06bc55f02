// The real program under Xvfb: what it keeps for its user (the sessions, the pages' stored
// settings with a provider key, WebKit's storage and caches) is readable by that user alone.
// Its folders are 0700 and the files in them 0600, on a fresh home and on one where an older
// version left the folders open to everyone.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { launchApp, sleep, waitFor } from "./harness.mjs";
import { freshHome, homeEnv, missingTools } from "./workbench-support.mjs";

const skip = missingTools();

/** Every folder and file beneath `dir` (itself included) with its permission bits. */
function modesBeneath(dir) {
  const out = [];
  const walk = (path) => {
    const st = statSync(path);
    out.push({ path, dir: st.isDirectory(), mode: st.mode & 0o777 });
    if (st.isDirectory()) for (const name of readdirSync(path)) walk(join(path, name));
  };
  walk(dir);
  return out;
}

const cases = [
  { name: "a fresh home", prepare: () => {} },
  {
    name: "a home whose folders an older version made readable by everyone",
    prepare: (_home, folders) => {
      for (const dir of folders) {
        mkdirSync(dir, { recursive: true, mode: 0o755 });
        chmodSync(dir, 0o755);
      }
    },
  },
];

describe("the program's own files", { skip }, () => {
  for (const { name, prepare } of cases) {
    it(`are its user's alone on ${name}`, async () => {
      const home = freshHome();
      const folders = [
        join(home, ".config/dev.frim.desktop"),
        join(home, ".local/share/frim"),
        join(home, ".cache/frim"),
      ];
      prepare(home, folders);
      const app = await launchApp({ env: homeEnv(home) });
      try {
        // A provider key in the stored settings, and a saved session list.
        await app.exec(
          `localStorage.setItem("frim-desktop-settings-v1", JSON.stringify({ openaiApiKey: "sk-test-private" }));`,
        );
        assert.deepEqual(await app.invoke("save_persisted_sessions", { data: "[]" }), { ok: true, value: null });
        const storage = join(home, ".local/share/frim/localstorage");
        await waitFor("the page's storage on disk", () => {
          try {
            return readdirSync(storage).some((f) => f.endsWith(".localstorage"));
          } catch {
            return false;
          }
        });
        await sleep(1000); // its journal files follow
        for (const dir of folders) {
          const entries = modesBeneath(dir);
          const open = entries.filter((e) => e.mode !== (e.dir ? 0o700 : 0o600));
          assert.deepEqual(
            open.map((e) => `${e.mode.toString(8)} ${e.path}`),
            [],
            `everything beneath ${dir} is 0700 (folders) or 0600 (files)`,
          );
        }
        assert.ok(modesBeneath(storage).some((e) => e.path.endsWith(".localstorage")));
        assert.ok(modesBeneath(folders[0]).some((e) => e.path.endsWith("frim-sessions.json")));
      } finally {
        await app.close();
        rmSync(home, { recursive: true, force: true, maxRetries: 5 });
      }
    });
  }
});
