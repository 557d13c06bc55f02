// A small HTTP server on 127.0.0.1 for the end-to-end tests: serves a probe page that
// tries to reach the application's bridge and reports what happened to /report.
import { createServer } from "node:http";

export async function startProbeServer() {
  const reports = [];
  const server = createServer((req, res) => {
    if (req.method === "POST" && req.url === "/report") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        try {
          reports.push(JSON.parse(body));
        } catch {
          reports.push({ unreadable: body });
        }
        res.writeHead(204, { "Access-Control-Allow-Origin": "*" }).end();
      });
      return;
    }
    if (req.url === "/stream") {
      req.resume();
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write("data: one\n");
      setTimeout(() => res.end("data: two\n"), 50);
      return;
    }
    if (req.method === "OPTIONS") {
      res
        .writeHead(204, {
          "Access-Control-Allow-Origin": "*",
          "Access-Control-Allow-Headers": "*",
          "Access-Control-Allow-Methods": "POST",
        })
        .end();
      return;
    }
    const where = new URL(req.url ?? "/", "http://x").searchParams.get("where") || "unknown";
    res.writeHead(200, { "Content-Type": "text/html" }).end(`<!doctype html><title>probe</title><body>probe ${where}
<script>
(async () => {
  const result = { where: ${JSON.stringify(where)}, internals: typeof window.__FRIM_INTERNALS__ };
  try { result.parentInternals = typeof window.parent.__FRIM_INTERNALS__; } catch (e) { result.parentInternals = "blocked: " + e.name; }
  try {
    const r = await fetch("frimapp://localhost/__frim/invoke/window_open_new", { method: "POST", body: "{}" });
    result.fetch = "status " + r.status + " " + (await r.text());
  } catch (e) { result.fetch = "failed: " + e; }
  await fetch("/report", { method: "POST", body: JSON.stringify(result) });
})();
</script>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
  return {
    streamUrl: () => `http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}/stream`,
    url: (where) =>
      `http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}/probe.html?where=${where}`,
    reports,
    close: () => new Promise((r) => server.close(r)),
  };
}
