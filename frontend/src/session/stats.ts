// What the program learns of the machine: its facts once at start-up (which also point the
// placeholder workspaces and computers at them) and its load, polled while the computers view
// shows it.
import { rewriteComputersForStart, rewriteWorkspacesForStart } from "./derive";
import { lifetime, type SessionStore } from "./store";

export const statsPollMs = 5_000;

const ignore = () => {};

export function stats(store: SessionStore) {
  const life = lifetime();
  let timer: ReturnType<typeof setInterval> | null = null;
  let run = 0;
  let stopWatching: (() => void) | null = null;

  const pollStats = (): void => {
    const wanted = life.live && store.getState().activeView === "computers";
    if (wanted && timer === null) {
      const mine = ++run;
      const tick = () =>
        store.env.commands.getSystemStats().then((localStats) => {
          if (mine === run) store.commit({ localStats });
        }, ignore);
      void tick();
      timer = setInterval(tick, statsPollMs);
    } else if (!wanted && timer !== null) {
      clearInterval(timer);
      timer = null;
      run++;
    }
  };

  const start = (): void => {
    const current = life.begin();
    stopWatching = store.watch((previous, next) => {
      if ((previous.activeView === "computers") !== (next.activeView === "computers")) pollStats();
    });
    pollStats();
    store.env.commands.getSystemInfo().then((info) => {
      if (!current()) return;
      const state = store.getState();
      store.commit({
        systemInfo: info,
        workspaces: rewriteWorkspacesForStart(state.workspaces, info),
        computers: rewriteComputersForStart(state.computers, info),
      });
    }, ignore);
  };

  const dispose = (): void => {
    life.end();
    stopWatching?.();
    stopWatching = null;
    pollStats();
  };

  return { start, dispose };
}
