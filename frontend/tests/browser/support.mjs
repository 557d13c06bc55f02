// Shared pieces of the browser tests: the built page served on loopback (with the model
// provider behind the same origin, as the page outside the desktop shell calls it directly),
// headless Chromium, and a page opened with chosen settings.
import { createReadStream, existsSync, mkdirSync, statSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startFakeProvider } from "../../src/agent/loop/testing/fakeProvider.mjs";
import { installFakeShell } from "./fakeShell.mjs";

export const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const DIST = join(FRONTEND, "dist");
export const SHOTS = process.env.FRIM_SHOTS_DIR || join(FRONTEND, "tests/browser/.shots");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Serves dist/ and relays /v1/* to a fake provider of its own. `hold(ms)` makes the relay wait
 * that long before answering the next model calls, so a test can press Stop while one runs.
 */
export async function startSite() {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("frontend/dist is missing: run `npm run build` first");
  const provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  let holdMs = 0;
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname.startsWith("/v1/")) {
      const wait = holdMs;
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", async () => {
        if (wait) await sleep(wait);
        const upstream = httpRequest(
          {
            host: "127.0.0.1",
            port: provider.port,
            path: url.pathname + url.search,
            method: req.method,
            headers: req.headers,
          },
          (answer) => {
            res.writeHead(answer.statusCode ?? 502, answer.headers);
            answer.pipe(res);
          },
        );
        upstream.on("error", () => res.destroy());
        res.on("close", () => upstream.destroy());
        upstream.end(Buffer.concat(chunks));
      });
      return;
    }
    let file = normalize(join(DIST, decodeURIComponent(url.pathname)));
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, "index.html");
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
  const origin = `http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}`;
  return {
    origin,
    provider,
    providerBase: `${origin}/v1`,
    hold(ms) {
      holdMs = ms;
    },
    async close() {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
      await provider.close();
    },
  };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/**
 * A fresh page (own storage) at 1200 x 800 with the given settings and stored values. Unless
 * told otherwise the model provider is the fake one behind the site. With `shell` (options of
 * the fake shell, or true) the page runs as inside the desktop shell.
 */
/**
 * @param {import("playwright-core").Browser} browser
 * @param {Awaited<ReturnType<typeof startSite>>} site
 * @param {{ settings?: object, storage?: Record<string, unknown>, shell?: boolean | object | null, viewport?: { width: number, height: number } }} [options]
 */
export async function openApp(
  browser,
  site,
  { settings = {}, storage = {}, shell = null, viewport = { width: 1200, height: 800 } } = {},
) {
  const context = await browser.newContext({ viewport });
  if (shell) await context.addInitScript(installFakeShell, shell === true ? {} : shell);
  const values = {
    "frim-desktop-settings-v1": JSON.stringify({
      agentProvider: "ollama",
      localModelEndpoint: site.providerBase,
      soundEffects: false,
      ...settings,
    }),
    ...storage,
  };
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem("__seeded")) return;
    sessionStorage.setItem("__seeded", "1");
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, values);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(site.origin + "/");
  await page.waitForSelector(".frim-app-shell");
  return { page, context, errors };
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  const path = join(SHOTS, `${name}.png`);
  await page.screenshot({ path });
  return path;
}
