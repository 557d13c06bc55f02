// The real program under Xvfb against a loopback site of the test's own: a previewed page that
// stores 1 MB blobs in its IndexedDB as fast as it can. The engine keeps such blobs in the
// temporary folder, where no storage quota counts them; the program gives its engine a
// temporary folder of its own, keeps what lands there bounded while the page writes, and empties
// it when the program ends and when it starts again. The test's temporary folder stands in for
// the person's, and the page writes for a bounded time (the machine is shared).
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, readdirSync, rmSync, statSync, lstatSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { isAlive, sleep, waitFor, serveOnLoopback } from "./harness.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";

const skip = missingTools();
const SELECT_ALL = "\uE009a\uE009";
const WRITE_FOR_MS = 20000;
// Past this the test stops the page at once: enough to tell, and the disk is shared.
const STOP_AT = 2048 * 1024 * 1024;

const FILLER = `<!doctype html><title>filler</title><p>filling</p><script>
  const open = indexedDB.open("filler", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("blobs");
  open.onsuccess = () => {
    const db = open.result;
    let n = 0;
    const put = () => {
      const bytes = new Uint8Array(1 << 20);
      crypto.getRandomValues(bytes.subarray(0, 65536));
      const tx = db.transaction("blobs", "readwrite");
      tx.objectStore("blobs").put(new Blob([bytes]), n++);
      tx.oncomplete = () => setTimeout(put, 0);
      tx.onerror = tx.onabort = () => setTimeout(put, 100);
    };
    put();
  };
</script>`;

/** Bytes on disk under `dir`, links not followed. */
function diskBytes(dir) {
  let total = 0;
  let entries = [];
  try {
    entries = readdirSync(dir);
  } catch {
    return 0;
  }
  for (const name of entries) {
    const path = join(dir, name);
    try {
      const st = lstatSync(path);
      total += st.isDirectory() ? diskBytes(path) : st.blocks * 512;
    } catch {}
  }
  return total;
}

const MiB = (bytes) => Math.round(bytes / (1024 * 1024));

describe("a previewed page that fills its IndexedDB with blobs", { skip }, () => {
  let provider;
  let site;
  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    const log = [];
    const server = createServer((req, res) => {
      log.push({ path: req.url, at: Date.now() });
      res.writeHead(200, { "Content-Type": "text/html" }).end(FILLER);
    });
    site = await serveOnLoopback(server, log);
  });
  after(async () => {
    await site?.close();
    await provider?.close();
  });

  it("keeps the program's temporary folder bounded, and empty after exit and at the next start", async (t) => {
    const home = freshHome();
    const tmp = join(home, "tmp");
    mkdirSync(tmp, { mode: 0o700 });
    const work = join(home, "work");
    mkdirSync(work);
    const env = homeEnv(home, { TMPDIR: tmp });
    let app = await startProgram(env, provider.baseUrl);
    t.after(async () => {
      await app?.close();
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    });
    const d = driver(app);
    await startSessionIn(d, work, "Hello");
    await d.mode("Browser");
    await d.type("input[aria-label='Address']", `${SELECT_ALL}127.0.0.1:${site.port}/fill\uE007`);
    await waitFor("the page", () => site.log.some((e) => e.path === "/fill"), 20000);

    let peak = 0;
    const began = Date.now();
    while (Date.now() - began < WRITE_FOR_MS) {
      peak = Math.max(peak, diskBytes(tmp));
      if (peak > STOP_AT) break;
      await sleep(250);
    }
    const written = diskBytes(join(home, ".local/share"));
    // a quit as from the desktop: the program ends on its own
    process.kill(app.pid, "SIGTERM");
    await waitFor("the program's end", () => !isAlive(app.pid), 30000);
    await sleep(1000);
    await app.close();
    app = null;
    const left = diskBytes(tmp);
    t.diagnostic(
      `temporary folder at most ${MiB(peak)} MiB over ${WRITE_FOR_MS / 1000} s, ${MiB(left)} MiB after exit; ` +
        `the data folder held ${MiB(written)} MiB`,
    );
    assert.ok(peak > 0, "the page stored blobs");
    assert.ok(peak < 1024 * 1024 * 1024, `the temporary folder held ${MiB(peak)} MiB`);
    assert.ok(left < 1024 * 1024, `${MiB(left)} MiB left after exit`);

    // what a program killed before its exit left behind goes at the next start
    const own = readdirSync(tmp).filter((n) => n.startsWith("frim-") && statSync(join(tmp, n)).isDirectory());
    assert.equal(own.length, 1, `one folder of the program's own: ${own}`);
    writeFileSync(join(tmp, own[0], "Blob-left-behind"), Buffer.alloc(4096));
    app = await startProgram(env, provider.baseUrl);
    assert.deepEqual(readdirSync(join(tmp, own[0])), [], "emptied at start");
  });
});
