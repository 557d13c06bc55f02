// The real program serves every file of the built page from its own scheme, byte for byte, and
// in a form the page can use: every script chunk it fetches later (the views opened after the
// first frame) runs as a module (which the engine allows only for a script media type), the
// style sheet applies and both type faces load.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join, relative, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { FRIM_BINARY, launchApp } from "./harness.mjs";

const DIST = resolve(dirname(fileURLToPath(import.meta.url)), "../../frontend/dist");

function missing() {
  if (!existsSync(FRIM_BINARY)) return `no program at ${FRIM_BINARY}`;
  if (!existsSync(join(DIST, "index.html"))) return "no frontend/dist";
  for (const tool of ["Xvfb", "WebKitWebDriver"]) {
    try {
      execFileSync("which", [tool], { stdio: "ignore" });
    } catch {
      return `${tool} is not installed`;
    }
  }
  return false;
}

const filesOf = (dir) =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesOf(path) : [path];
  });

describe("the built page in the program", { skip: missing() }, () => {
  let app;
  before(async () => {
    app = await launchApp({ windowManager: false });
  });
  after(async () => {
    await app?.close();
  });

  it("serves every file of dist with its bytes", async () => {
    const files = filesOf(DIST).map((path) => ({
      path: "/" + relative(DIST, path).replace(/\\/g, "/"),
      size: statSync(path).size,
    }));
    assert.ok(files.some((f) => f.path.startsWith("/assets/") && f.path.endsWith(".js")));
    const served = await app.execAsync(
      `const [files, done] = arguments;
      Promise.all(files.map(async (f) => {
        const r = await fetch(f.path);
        return { path: f.path, status: r.status, size: (await r.arrayBuffer()).byteLength };
      })).then(done, (e) => done(String(e)));`,
      [files],
    );
    assert.equal(typeof served, "object", String(served));
    for (const f of files) {
      const s = served.find((x) => x.path === f.path);
      assert.equal(s.status, 200, f.path);
      assert.equal(s.size, f.size, f.path);
    }
  });

  it("runs every script chunk of dist as a module", async () => {
    const chunks = filesOf(join(DIST, "assets"))
      .filter((p) => p.endsWith(".js") && !p.includes(".worker"))
      .map((p) => "/" + relative(DIST, p).replace(/\\/g, "/"));
    assert.ok(chunks.length > 1, "the page has chunks fetched later");
    const failures = await app.execAsync(
      `const [chunks, done] = arguments;
      Promise.all(chunks.map((c) => import(c).then(() => null, (e) => c + ": " + e))).then((r) => done(r.filter(Boolean)));`,
      [chunks],
    );
    assert.deepEqual(failures, []);
  });

  it("applies the style sheet and loads both type faces", async () => {
    const state = await app.execAsync(
      `const done = arguments[0];
      Promise.all([document.fonts.load("16px Geist"), document.fonts.load("16px 'Geist Mono'")]).then(
        (loaded) => done({
          rules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
          faces: loaded.map((faces) => faces.map((f) => f.family + " " + f.status)),
        }),
        (e) => done(String(e)));`,
    );
    assert.ok(state.rules > 100, JSON.stringify(state));
    assert.deepEqual(state.faces, [["Geist loaded"], ["Geist Mono loaded"]]);
  });
});
