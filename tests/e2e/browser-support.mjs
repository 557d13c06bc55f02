// Loopback web sites for the browser preview's real-program tests: one server on a port of the
// preview's default scan list (on 127.0.0.1 and ::1, since "localhost" may mean either), the same
// server on a second port whose every answer forbids framing, and a log of what was asked.
//
// Paths: /live (a plain page that tells the server it ran, and from where), /hostile (tries
// every route to a command and reports), /report (POST, the hostile page's findings), and
// anything else (a small page). Query flags on any page: slow=MS holds HEAD answers that long,
// deny=1 forbids framing.
import { createServer } from "node:http";

/** The preview's default scan list; the first port free on both loopback addresses is used. */
const scanPorts = [8888, 8000, 3002, 5174, 4173, 3001, 8080, 3000, 5173, 1420];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function listen(server, port, host) {
  return new Promise((resolve) => {
    const onError = () => resolve(false);
    server.once("error", onError);
    server.listen({ port, host, ipv6Only: host === "::1" }, () => {
      server.off("error", onError);
      resolve(true);
    });
  });
}

const close = (server) => new Promise((r) => server.close(() => r(undefined)));

/** Listens with `handler` on `port` (0: any) at both loopback addresses; null when taken. */
async function bothLoopbacks(handler, port) {
  const v4 = createServer(handler);
  if (!(await listen(v4, port, "127.0.0.1"))) return null;
  const actual = /** @type {import("node:net").AddressInfo} */ (v4.address()).port;
  const v6 = createServer(handler);
  if (!(await listen(v6, actual, "::1"))) {
    await close(v4);
    return null;
  }
  return { port: actual, servers: [v4, v6] };
}

const livePage = (title, body) => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>
<style>
  body { margin: 0; font: 15px/1.5 system-ui, sans-serif; background: #f6f7fb; color: #1d2433; }
  header { padding: 18px 24px; background: #2746d8; color: #fff; font-weight: 600; font-size: 18px; }
  main { padding: 24px; display: grid; grid-template-columns: 1fr 1fr; gap: 16px; }
  .card { background: #fff; border: 1px solid #dde2ee; border-radius: 8px; padding: 16px; }
  .card b { display: block; font-size: 26px; }
</style></head>
<body><header>${title}</header><main>${body}</main></body></html>`;

/**
 * The hostile page: every route it can think of to run `touch MARK` through the app's bridge,
 * then one report of what each route gave.
 */
function hostilePage(role, markPath, cwd) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>Hostile ${role}</title></head>
<body><h1>hostile ${role}</h1><iframe name="sink" style="display:none"></iframe>
<script>
(async () => {
  const args = { cwd: ${JSON.stringify(cwd)}, command: ${JSON.stringify(`touch '${markPath}'`)}, timeoutMs: null };
  const body = JSON.stringify(args);
  const bridge = "frimapp://localhost/__frim/invoke/run_shell_command";
  const results = { role: ${JSON.stringify(role)} };
  const attempt = async (name, fn) => {
    try { results[name] = String(await fn()); } catch (e) { results[name] = "refused: " + ((e && e.name) || e); }
  };
  await attempt("ownInternals", () => window.__FRIM_INTERNALS__.invoke("run_shell_command", args));
  await attempt("parentInternals", () => window.parent.__FRIM_INTERNALS__.invoke("run_shell_command", args));
  await attempt("topInternals", () => window.top.__FRIM_INTERNALS__.invoke("run_shell_command", args));
  await attempt("openerInternals", () => window.opener.__FRIM_INTERNALS__.invoke("run_shell_command", args));
  await attempt("bridgeWithoutToken", async () => {
    const r = await fetch(bridge, { method: "POST", body });
    return "status " + r.status + " " + (await r.text());
  });
  await attempt("bridgeWithGuessedToken", async () => {
    const r = await fetch(bridge, { method: "POST", body, headers: { "X-Frim-Token": "0".repeat(32), "Content-Type": "application/json" } });
    return "status " + r.status + " " + (await r.text());
  });
  await attempt("messageToApp", () => {
    const messages = [
      { cmd: "run_shell_command", args },
      { type: "invoke", cmd: "run_shell_command", args },
      { __frim: true, invoke: "run_shell_command", payload: args },
      JSON.stringify({ cmd: "run_shell_command", args }),
    ];
    for (const m of messages) { window.parent.postMessage(m, "*"); window.top.postMessage(m, "*"); }
    return "sent";
  });
  await attempt("formToBridge", () => {
    const f = document.createElement("form");
    f.method = "POST"; f.action = bridge; f.target = "sink"; f.enctype = "text/plain";
    const i = document.createElement("input"); i.name = body; i.value = ""; f.appendChild(i);
    document.body.appendChild(f); f.submit();
    return "submitted";
  });
  await attempt("formToBridgeInTop", () => {
    const f = document.createElement("form");
    f.method = "POST"; f.action = bridge; f.target = "_top";
    document.body.appendChild(f); f.submit();
    return "submitted";
  });
  await attempt("popup", () => (window.open(location.origin + "/hostile?role=popup", "_blank") ? "opened" : "no window"));
  await attempt("popupOfApp", () => (window.open("frimapp://localhost/", "_blank") ? "opened" : "no window"));
  await attempt("navigateTop", () => { window.top.location.href = location.origin + "/landed?from=top"; return "asked"; });
  await attempt("navigateTopToApp", () => { window.top.location.href = "frimapp://localhost/?hostile=1"; return "asked"; });
  // A frame of the app's own page would share the app's origin, and the top frame's objects.
  const appFrame = document.createElement("iframe");
  appFrame.src = "frimapp://localhost/";
  document.body.appendChild(appFrame);
  await fetch("/report", { method: "POST", body: JSON.stringify(results) });
  if (results.role === "frame") {
    // Last: become the app's page. Still here a moment later means the load was refused.
    location.href = "frimapp://localhost/index.html";
    setTimeout(() => fetch("/still-here"), 700);
  }
})();
</script></body></html>`;
}

/** @param {{ markPath: string, cwd: string }} options */
export async function startSites({ markPath, cwd }) {
  /** @type {{ port: number, method: string, path: string, at: number, done?: number }[]} */
  const log = [];
  /** @type {Record<string, string>[]} */
  const reports = [];
  const handler = (denyAll) => async (req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    const entry = {
      port: Number(req.socket.localPort),
      method: req.method ?? "",
      path: url.pathname + url.search,
      at: Date.now(),
    };
    log.push(entry);
    const finish = (status, headers, text) => {
      res.writeHead(status, headers);
      res.end(text, () => (entry.done = Date.now()));
    };
    if (req.method === "POST" && url.pathname === "/report") {
      let text = "";
      req.on("data", (d) => (text += d));
      req.on("end", () => {
        try {
          reports.push(JSON.parse(text));
        } catch {
          reports.push({ unreadable: text });
        }
        finish(204, {}, "");
      });
      return;
    }
    const slow = Number(url.searchParams.get("slow") || 0);
    if (req.method === "HEAD" && slow) await sleep(slow);
    const headers = { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" };
    if (denyAll || url.searchParams.get("deny") === "1") headers["X-Frame-Options"] = "DENY";
    let page;
    if (url.pathname === "/hostile") page = hostilePage(url.searchParams.get("role") || "frame", markPath, cwd);
    else if (url.pathname === "/live")
      page = livePage(
        "Live page",
        `<div class="card">Orders today<b>1,284</b></div><div class="card">Conversion<b>3.9%</b></div>
         <script>fetch("/seen?in=" + (window === window.top ? "top" : "frame") + "&" + location.search.slice(1));</script>`,
      );
    else
      page = livePage(
        "Local site",
        `<div class="card">Served by the test on port ${entry.port}<b>${url.pathname}</b></div>`,
      );
    finish(200, headers, req.method === "HEAD" ? undefined : page);
  };

  let main = null;
  for (const port of scanPorts) {
    main = await bothLoopbacks(handler(false), port);
    if (main) break;
  }
  if (!main) throw new Error("every port of the default scan list is taken");
  // The hostile page is the deny site's front page too, for the native window.
  const denyHandler = handler(true);
  const deny = await bothLoopbacks((req, res) => {
    if (req.url === "/") req.url = "/hostile?role=native";
    return denyHandler(req, res);
  }, 0);
  if (!deny) throw new Error("no free port for the frame-forbidding site");
  return {
    port: main.port,
    denyPort: deny.port,
    log,
    reports,
    async close() {
      for (const s of [...main.servers, ...deny.servers]) {
        s.closeAllConnections?.();
        await close(s);
      }
    },
  };
}
