// The page's one door to the native side. Injected into the top frame of application
// windows only; the token never reaches other frames.
(() => {
  if (window.__FRIM_INTERNALS__) return;
  const TOKEN = "@TOKEN@";
  const BASE = "@ORIGIN@/__frim/";
  const listeners = new Map();
  const closeHandlers = new Set();
  let nextId = 1;

  async function call(path, body, raw) {
    const headers = { "X-Frim-Token": TOKEN };
    headers["Content-Type"] = raw ? "application/octet-stream" : "application/json";
    const res = await fetch(BASE + path, { method: "POST", headers, body });
    const text = await res.text();
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      throw text;
    }
    if (msg.ok) return msg.value;
    throw msg.error;
  }

  const internals = {
    invoke(cmd, args) {
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      const body = raw ? args : JSON.stringify(args === undefined ? {} : args);
      return call("invoke/" + encodeURIComponent(cmd), body, raw);
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    /** `handler` runs before the window closes, which waits (a while) for its promise. */
    onBeforeClose(handler) {
      closeHandlers.add(handler);
      return () => closeHandlers.delete(handler);
    },
    async __beforeClose() {
      await Promise.allSettled([...closeHandlers].map(async (h) => h()));
    },
    window: Object.freeze({
      minimize: () => call("window/minimize", ""),
      toggleMaximize: () => call("window/toggleMaximize", ""),
      isMaximized: () => call("window/isMaximized", ""),
      close: () => call("window/close", ""),
      startDragging: () => call("window/startDragging", ""),
    }),
    __dispatch(event, payloadText) {
      const payload = JSON.parse(payloadText);
      for (const [id, l] of [...listeners]) {
        if (l.event !== event) continue;
        try {
          l.handler({ event, id, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, "__FRIM_INTERNALS__", { value: Object.freeze(internals) });
})();
