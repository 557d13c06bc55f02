// @ts-check
// An internals object for Chromium tests, installed before the page's scripts run: the page
// then behaves as inside the desktop shell. Model requests are relayed line by line as
// `frim-llm-stream` events from a same-origin fetch (as the native side relays its HTTP
// client's output), files live in memory, and every call is recorded in window.__shellLog so
// tests can see what the page asked for.
//
// Install: await context.addInitScript(installFakeShell, options)
//
// The commands follow the page's command map (src/native/commandMap.ts): a wrong name, argument
// or reply fails the type check.

/** @typedef {import("../../src/native/commandMap").NativeCommandHandlers} NativeCommandHandlers */
/** @typedef {import("../../src/native/commandMap").NativeArgs<"llm_http_stream_post">} StreamPostArgs */

/**
 * @param {{ platform?: string, homeDir?: string, currentDir?: string, sessions?: string | null, files?: Record<string, string> }} [options]
 */
export function installFakeShell(options = {}) {
  const opts = {
    platform: "linux",
    homeDir: "/home/tester",
    currentDir: "/home/tester/project",
    sessions: null, // the stored sessions text, or null
    files: {},
    ...options,
  };
  const listeners = new Map();
  let nextId = 1;
  /** @type {{ cmd: string, args?: unknown }[]} */
  const log = [];
  const files = new Map(Object.entries(opts.files));
  const streams = new Map();
  /** @type {{ maximized: boolean, sessions: string | null, theme: string | null }} */
  const state = { maximized: false, sessions: opts.sessions ?? null, theme: null };
  Object.assign(window, { __shellLog: log, __shellFiles: files, __shellState: state });
  /** @param {import("../../src/native/records").HeaderPairs} pairs @returns {[string, string][]} */
  const headerList = (pairs) => pairs.map(([name, value]) => [name, value]);

  const emit = (event, payload) => {
    for (const [id, l] of [...listeners]) if (l.event === event) l.handler({ event, id, payload });
  };
  const join = (root, path) => (path.startsWith("/") ? path : `${root.replace(/\/$/, "")}/${path}`);

  /** @param {StreamPostArgs} args @returns {Promise<null>} */
  async function streamPost({ url, headers, body, streamKey }) {
    const controller = new AbortController();
    streams.set(streamKey, controller);
    const send = (payload) => emit("frim-llm-stream", { key: streamKey, ...payload });
    try {
      const target = new URL(url);
      const response = await fetch(target.pathname + target.search, {
        method: "POST",
        headers: headerList(headers),
        body,
        signal: controller.signal,
      });
      const reader = /** @type {ReadableStream<Uint8Array>} */ (response.body).getReader();
      const decoder = new TextDecoder();
      let pending = "";
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        pending += decoder.decode(value, { stream: true });
        let at;
        while ((at = pending.indexOf("\n")) >= 0) {
          send({ kind: "line", line: pending.slice(0, at).replace(/\r$/, "") });
          pending = pending.slice(at + 1);
        }
      }
      if (pending) send({ kind: "line", line: pending });
      send({ kind: "status", code: String(response.status) });
      send({ kind: "end", exitCode: 0, cancelled: false, stderr: "" });
    } catch {
      send({ kind: "end", exitCode: -1, cancelled: controller.signal.aborted, stderr: "" });
    } finally {
      streams.delete(streamKey);
    }
    return null;
  }

  /** @type {NativeCommandHandlers} */
  const commands = {
    get_system_info: () => ({
      platform: opts.platform,
      arch: "x86_64",
      appVersion: "1.15.0",
      hostName: "test-host",
      homeDir: opts.homeDir,
      currentDir: opts.currentDir,
      webviewEngine: "WebKitGTK",
      shellName: "bash",
      supportsMica: false,
    }),
    get_system_stats: () => ({ cpuPercent: 3, memUsedGb: 2, memTotalGb: 16, uptimeSecs: 600 }),
    set_window_theme: ({ theme }) => {
      state.theme = theme;
      return null;
    },
    window_minimize: () => null,
    window_toggle_maximize: () => (state.maximized = !state.maximized),
    window_toggle_fullscreen: () => false,
    window_close: () => null,
    window_open_new: () => null,
    load_persisted_sessions: () => state.sessions,
    save_persisted_sessions: ({ data }) => {
      state.sessions = data;
      return null;
    },
    llm_http_stream_post: streamPost,
    llm_http_stream_cancel: ({ streamKey }) => {
      const c = streams.get(streamKey);
      c?.abort();
      return c !== undefined;
    },
    http_get: async ({ url, headers }) => {
      const target = new URL(url);
      const r = await fetch(target.pathname + target.search, { headers: headerList(headers) });
      return { status: r.status, body: await r.text(), error: null };
    },
    llm_http_post: async ({ url, headers, body }) => {
      const target = new URL(url);
      const r = await fetch(target.pathname + target.search, { method: "POST", headers: headerList(headers), body });
      return { status: r.status, body: await r.text(), error: null };
    },
    write_workspace_file: ({ workspaceRoot, path, content }) => {
      files.set(join(workspaceRoot, path), content);
      return null;
    },
    read_workspace_file: ({ path, workspaceRoot }) => {
      const full = join(workspaceRoot ?? "", path);
      if (!files.has(full)) throw `No such file: ${full}`;
      return files.get(full) ?? "";
    },
    list_directory: ({ path }) =>
      [...files.keys()]
        .filter((f) => f.startsWith(path.replace(/\/$/, "") + "/"))
        .map((f) => ({
          name: f.split("/").pop() ?? f,
          path: f,
          isDir: false,
          size: (files.get(f) ?? "").length,
          extension: "",
        })),
    open_external_url: () => null,
    // Loopback targets only: two that answer, two that do not.
    run_network_diagnostics: () => [
      { label: "Frim Hub (frim.test)", host: "127.0.0.1:40101", reachable: true, latencyMs: 1 },
      { label: "GitHub API", host: "127.0.0.1:40102", reachable: true, latencyMs: 2 },
      { label: "npm Registry", host: "127.0.0.1:40103", reachable: false, latencyMs: 0 },
      { label: "Local Dev (5173)", host: "127.0.0.1:40104", reachable: false, latencyMs: 0 },
    ],
    mcp_probe_server: () => ({
      connected: true,
      toolsCount: 5,
      toolNames: [],
      serverName: "fake",
      message: "Handshake OK",
    }),
    // Any secret but "wrong" signs in.
    ssh_probe_connection: ({ target }) => {
      if (target.password === "wrong" || target.keyPassphrase === "wrong") {
        throw `SSH authentication failed for ${target.user}@${target.host} (method: ${target.authType}). Check the credentials and server auth settings.`;
      }
      return {
        ok: true,
        remoteUser: target.user,
        remoteHost: "fake-host",
        authMethod: target.authType ?? null,
        message: `Connected as ${target.user}@fake-host — Linux 6.1.0 x86_64 GNU/Linux`,
      };
    },
  };

  const internals = {
    async invoke(cmd, args) {
      // A body of bytes is the JSON of the arguments, encoded by the page (as the shell reads it).
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) args = JSON.parse(new TextDecoder().decode(args));
      log.push({ cmd, args });
      const run = commands[cmd];
      if (!run) throw `command ${cmd} is not available in the test shell`;
      return run(args ?? {});
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    window: {
      minimize: async () => log.push({ cmd: "window/minimize" }),
      toggleMaximize: async () => log.push({ cmd: "window/toggleMaximize" }),
      isMaximized: async () => state.maximized,
      close: async () => log.push({ cmd: "window/close" }),
      startDragging: async () => log.push({ cmd: "window/startDragging" }),
    },
  };
  Object.defineProperty(window, "__FRIM_INTERNALS__", { value: internals });
}
