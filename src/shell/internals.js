// The page's one door to the native side. Injected into the top frame of application
// windows only; the token never reaches other frames.
(() => {
  if (window.__FRIM_INTERNALS__) return;
  const TOKEN = "@TOKEN@";
  const BASE = "@ORIGIN@/__frim/";
  const listeners = new Map();
  const closeHandlers = new Set();
  let nextId = 1;

  // A call whose request dies on its way (WebKit's network process ended, the load was
  // cancelled) would never settle: the turn or save waiting on it would wait for good. The
  // native side tells the page on another route (the one events take) when it has answered a
  // call; an answer that has not arrived a while after that was lost with its request.
  // Calls are named by this page's load and their number in it: after a reload, the native
  // side's notice for an old call must not reach a new call that happens to have its number.
  const calls = new Map();
  const LOAD = Date.now().toString(36) + Math.random().toString(36).slice(2, 10);
  let nextCall = 1;
  const LOST_AFTER_MS = 5000;
  const lostText = (what) => "Lost the connection to the application: " + what;
  function wait(pending) {
    const armed = Date.now();
    pending.timer = setTimeout(() => {
      // A page that was busy for longer than the wait runs its answer's tasks first.
      if (Date.now() - armed > LOST_AFTER_MS + 1000) wait(pending);
      else pending.fail();
    }, LOST_AFTER_MS);
  }

  async function call(path, body, raw) {
    const id = LOAD + "-" + nextCall++;
    const headers = { "X-Frim-Token": TOKEN, "X-Frim-Call": id };
    headers["Content-Type"] = raw ? "application/octet-stream" : "application/json";
    const pending = { timer: 0, arrived: false, fail: () => {} };
    const lost = new Promise((_, reject) => {
      pending.fail = () => reject(lostText("the answer to " + path.replace(/^invoke\//, "") + " never arrived"));
    });
    lost.catch(() => {});
    calls.set(id, pending);
    let text;
    try {
      const res = await Promise.race([fetch(BASE + path, { method: "POST", headers, body }), lost]);
      // The answer is arriving: a large one may take a while, and a transfer cut short fails.
      pending.arrived = true;
      clearTimeout(pending.timer);
      text = await res.text();
    } catch (e) {
      throw typeof e === "string" ? e : lostText(e instanceof Error ? e.message : String(e));
    } finally {
      clearTimeout(pending.timer);
      calls.delete(id);
    }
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
    /**
     * `handler` runs before the window closes, which waits (a while) for its promise; the
     * window stays when it answers "keep" (it could not save what the user made).
     */
    onBeforeClose(handler) {
      closeHandlers.add(handler);
      return () => closeHandlers.delete(handler);
    },
    async __beforeClose() {
      const answers = await Promise.allSettled([...closeHandlers].map(async (h) => h()));
      return answers.some((a) => a.status === "fulfilled" && a.value === "keep");
    },
    window: Object.freeze({
      minimize: () => call("window/minimize", ""),
      toggleMaximize: () => call("window/toggleMaximize", ""),
      isMaximized: () => call("window/isMaximized", ""),
      close: () => call("window/close", ""),
      startDragging: () => call("window/startDragging", ""),
      // whether the pages' data folder has room for the stored values just written
      checkStorage: () => call("window/checkStorage", ""),
    }),
    __answered(id) {
      const pending = calls.get(id);
      if (pending && !pending.timer && !pending.arrived) wait(pending);
    },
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
