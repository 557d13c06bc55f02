// What the user's data is kept in, and the other windows and processes that keep it too: the
// settings, workspaces, skill switches and hosts in the key-value storage (written on every
// change, taken over when another window writes them), and the sessions file (loaded after the
// first frame, saved after a quiet spell, merged with the sessions other windows saved, and
// never saved with a session another window deleted).
import { errorMessage } from "../model/errorText";
import { listFromStored, settingsFromStored, skillsFromStored, skillSwitches, storageKeys } from "../model/storage";
import { seedSessions } from "../model/seeds";
import type { Session, SshHost, Workspace } from "../model/types";
import { mergeLoadedSessions, othersSessions, readStoredSessions } from "./derive";
import { SessionSaver } from "./saver";
import { lifetime, type SessionState, type SessionStore } from "./store";
import type { Toasts } from "./toasts";

const ignore = () => {};
// The system's error texts end without a full stop; the toast goes on with a sentence of its own.
const asSentence = (text: string) => (/[.!?]$/.test(text) ? text : `${text}.`);

/**
 * A failed save, of the sessions file or of a stored setting, is tried again after these waits,
 * the last one over and over until it succeeds: each try writes the whole history.
 */
export const saveRetryMs = [2_000, 4_000, 8_000] as const;

export function persistence(
  store: SessionStore,
  { pushToast }: Pick<Toasts, "pushToast">,
  stopTurnIn: (sessionId: string) => void,
) {
  const { env } = store;
  const life = lifetime();
  const saver = new SessionSaver<Session[]>(
    (list) => saveSessions(list),
    () => store.getState().sessions,
    undefined,
    undefined,
    (error) => (error === null ? saved() : notSaved(errorMessage(error))),
  );
  /** Why saving fails, while it does: the user is told once, and again when it works. */
  let failure: string | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  /** Tries made since saving last worked. */
  let retries = 0;
  /** Stored values the storage refused (full), by key: written again until it takes them. */
  const unstored = new Map<string, string>();
  /** A close was kept back for unsaved changes: the next one goes through. */
  let closeWarned = false;
  /** New sessions not yet saved with their first prompt: saved at once when it arrives. */
  const awaitingFirstSave = new Set<string>();
  /** The list just loaded, when the file already holds it as it is: nothing to write back. */
  let listAsStored: Session[] | null = null;
  let loadFailureShown = false;
  /** Entries of the file this window cannot show: written back as they were with every save. */
  let unreadable: unknown[] = [];
  /** Sessions shown mended, by the object shown, and the file's entry saved while it is unchanged. */
  let asStored = new Map<Session, unknown>();
  /** Every session id this window's list has held: the rest of the file is other windows'. */
  const knownSessionIds = new Set<string>();
  /** Other windows' sessions in the file as this window last wrote it; null: read it again. */
  let othersStored: Session[] | null = null;
  /** Saves announced by other windows so far. */
  let savesHeard = 0;
  /** Sessions another window deleted: never taken in from the file, never saved back. */
  const deletedElsewhere = new Set<string>();
  let stopWatching: (() => void)[] = [];

  const notSaved = (reason: string): void => {
    if (failure === null) {
      failure = reason;
      pushToast("Changes could not be saved", `${reason} Saving is tried again every few seconds.`, "error");
    }
    if (retryTimer === null && life.live)
      retryTimer = setTimeout(retry, saveRetryMs[Math.min(retries++, saveRetryMs.length - 1)]);
  };

  const saved = (): void => {
    if (failure === null || saver.failing || unstored.size > 0) return;
    failure = null;
    retries = 0;
    closeWarned = false;
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    pushToast("Changes saved", "Saving works again.", "success");
  };

  const retry = (): void => {
    retryTimer = null;
    for (const [key, text] of [...unstored]) writeStored(key, text);
    if (saver.failing) saver.saveSoon();
    else saved();
  };

  /** Values the storage took, not yet known to be kept on disk; one look at a time. */
  const unchecked = new Map<string, string>();
  let checking = false;
  const checkKept = (): void => {
    const kept = env.storage.kept;
    if (!kept || checking || unchecked.size === 0) return;
    checking = true;
    const batch = new Map(unchecked);
    unchecked.clear();
    kept()
      .then(
        () => {
          let any = false;
          for (const key of batch.keys()) any = unstored.delete(key) || any;
          if (any) saved();
        },
        (reason: unknown) => {
          for (const [key, text] of batch) unstored.set(key, text);
          notSaved(errorMessage(reason));
        },
      )
      .finally(() => {
        checking = false;
        checkKept();
      });
  };

  /**
   * Stores a value; one the storage refuses, or cannot keep for want of room, is kept to be
   * written again.
   */
  const writeStored = (key: string, text: string): void => {
    // Written again after it could not be kept: the storage takes an unchanged value for no
    // change at all and would not write it. Trailing space changes the text, not what it means.
    const again = unstored.has(key) && env.storage.read(key) === text ? `${text} ` : text;
    const refused = env.storage.write(key, again);
    if (typeof refused === "string") {
      unstored.set(key, text);
      notSaved(refused);
    } else if (env.storage.kept) {
      unchecked.set(key, text);
      checkKept();
    } else if (unstored.delete(key)) saved();
  };

  const noteSessionIds = (sessions: readonly Session[]): void => {
    for (const s of sessions) knownSessionIds.add(s.id);
  };
  noteSessionIds(store.getState().sessions);
  store.watch((previous, next) => {
    if (previous.sessions !== next.sessions) noteSessionIds(next.sessions);
  });

  const applySettings = (): void => {
    const { settings, zoomPercent } = store.getState();
    try {
      env.applySettings(settings, zoomPercent);
    } catch {
      // the document is the views' business; a failure there must not stop the save
    }
    env.commands.setWindowTheme(settings.theme).catch(ignore);
    writeStored(storageKeys.settings, JSON.stringify(settings));
  };

  /** Writes what changed while this window is live. */
  const followChanges = (previous: SessionState, next: SessionState): void => {
    if (previous.workspaces !== next.workspaces) writeStored(storageKeys.workspaces, JSON.stringify(next.workspaces));
    if (previous.skills !== next.skills) writeStored(storageKeys.skills, JSON.stringify(skillSwitches(next.skills)));
    if (previous.sshHosts !== next.sshHosts) writeStored(storageKeys.sshHosts, JSON.stringify(next.sshHosts));
    if (previous.sessions !== next.sessions && next.sessionsLoaded && next.sessions !== listAsStored) {
      saver.schedule();
      if (previous.sessionsLoaded) saveNewSessionsAtOnce(previous.sessions, next.sessions);
    }
    if (previous.settings !== next.settings || previous.zoomPercent !== next.zoomPercent) applySettings();
  };

  /**
   * A session made here is in no file until its first save, and a crash of the page before it
   * would take the prompt with it: that save comes as soon as the session holds its prompt, not
   * after the quiet spell. Sessions are made at the top of the list.
   */
  const saveNewSessionsAtOnce = (previous: readonly Session[], next: readonly Session[]): void => {
    if (next.length > previous.length) {
      const had = new Set(previous.map((s) => s.id));
      for (const s of next.slice(0, next.length - previous.length + 1)) if (!had.has(s.id)) awaitingFirstSave.add(s.id);
    }
    if (awaitingFirstSave.size === 0) return;
    let now = false;
    for (const id of [...awaitingFirstSave]) {
      const s = next.find((x) => x.id === id);
      if (s && !s.messages.some((m) => m.role === "user")) continue;
      awaitingFirstSave.delete(id);
      if (s) now = true;
    }
    if (now) saver.saveSoon();
  };

  /**
   * Every window saves the whole list; reading the file first keeps the sessions another
   * window made. A file that cannot be read is not written over: the save fails and the next
   * change tries again.
   */
  async function saveSessions(list: Session[]): Promise<void> {
    // Reading a large file back costs as much as writing it: it is read only when another
    // window may have written it since this one did (or when nobody can say).
    const notices = env.sessionNotices;
    const heard = savesHeard;
    let theirs = notices ? othersStored : null;
    if (theirs === null) {
      const stored = await env.commands.loadPersistedSessions();
      theirs = othersSessions(list, stored ?? [], knownSessionIds);
    } else {
      theirs = othersSessions(list, theirs, knownSessionIds);
    }
    let own: unknown[] = list;
    if (asStored.size > 0) {
      const shown = new Set(list);
      for (const s of asStored.keys()) if (!shown.has(s)) asStored.delete(s);
      own = list.map((s) => (asStored.has(s) ? asStored.get(s) : s));
    }
    await env.commands.savePersistedSessions([...theirs, ...own, ...unreadable]);
    notices?.announceSave();
    // a save another window announced meanwhile may be in the file under this one's
    othersStored = heard === savesHeard ? theirs : null;
  }

  /** Another window stored settings, workspaces, skill switches or hosts: take them over. */
  const rereadStored = (key: string | null): void => {
    const { storage } = env;
    const state = store.getState();
    const wanted = (k: string) => key === null || key === k;
    const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
    const patch: Partial<SessionState> = {};
    if (wanted(storageKeys.settings)) {
      const settings = settingsFromStored(storage.read(storageKeys.settings));
      if (!same(settings, state.settings)) patch.settings = settings;
    }
    if (wanted(storageKeys.workspaces)) {
      const workspaces = listFromStored<Workspace>(storage.read(storageKeys.workspaces), state.workspaces);
      if (!same(workspaces, state.workspaces)) patch.workspaces = workspaces;
    }
    if (wanted(storageKeys.skills)) {
      const skills = skillsFromStored(storage.read(storageKeys.skills));
      if (!same(skillSwitches(skills), skillSwitches(state.skills))) patch.skills = skills;
    }
    if (wanted(storageKeys.sshHosts)) {
      const sshHosts = listFromStored<SshHost>(storage.read(storageKeys.sshHosts), state.sshHosts);
      if (!same(sshHosts, state.sshHosts)) patch.sshHosts = sshHosts;
    }
    if (Object.keys(patch).length > 0) store.commit(patch);
  };

  const removeSession = (id: string): void => {
    stopTurnIn(id);
    const state = store.getState();
    const sessions = state.sessions.filter((s) => s.id !== id);
    const patch: Partial<SessionState> = { sessions };
    if (state.activeSessionId === id) {
      if (sessions.length > 0) patch.activeSessionId = sessions[0].id;
      else patch.activeView = "new_session";
    }
    const overlays = state.overlays.filter((o) => !("sessionId" in o && o.sessionId === id));
    if (overlays.length !== state.overlays.length) patch.overlays = overlays;
    store.commit(patch);
  };

  /** Removes a session, in the other windows too; a turn running in it is stopped first. */
  const deleteSession = (id: string): void => {
    removeSession(id);
    env.sessionNotices?.announceDeleted([id]);
  };

  /**
   * Another window deleted sessions: they go from this window's list as if deleted here, and
   * being known here keeps them out of what this window saves even when it never had them.
   */
  const dropDeletedElsewhere = (ids: readonly string[]): void => {
    for (const id of ids) {
      deletedElsewhere.add(id);
      knownSessionIds.add(id);
      if (store.getState().sessions.some((s) => s.id === id)) removeSession(id);
    }
  };

  const loadStoredSessions = (current: () => boolean): void => {
    // A long history takes a while to read and parse: the window shows its first frame
    // (the new-session view) before it starts, and the list arrives after.
    const afterFirstFrame = env.afterFirstFrame ?? ((run: () => void) => run());
    afterFirstFrame(() => {
      if (!current() || store.getState().sessionsLoaded) return;
      const heard = savesHeard;
      const loaded = (stored: unknown[] | null): void => {
        if (!current() || store.getState().sessionsLoaded) return;
        // The file holds no other window's session but what was just read (all of it is in
        // this window's list now): the first save need not read it all again, unless another
        // window said it saved meanwhile.
        if (heard === savesHeard) othersStored = [];
        if (stored === null) {
          store.commit({ sessionsLoaded: true });
          return;
        }
        // the file may not yet be saved without a session another window deleted meanwhile
        const read = readStoredSessions(stored);
        unreadable = read.unreadable;
        asStored = read.asStored;
        const loaded = read.sessions.filter((s) => !deletedElsewhere.has(s.id));
        const state = store.getState();
        const sessions = mergeLoadedSessions(
          state.sessions,
          loaded,
          seedSessions.map((s) => s.id),
        );
        // nothing made here before it arrived, nothing left out, nothing that reads differently
        const unchanged =
          sessions.length === loaded.length && loaded.length + unreadable.length === stored.length && !read.changed;
        if (unchanged) listAsStored = sessions;
        if (unreadable.length > 0) {
          const n = unreadable.length;
          pushToast(
            n === 1 ? "A session could not be read" : `${n} sessions could not be read`,
            `${n === 1 ? "It is" : "They are"} kept in the sessions file as ${n === 1 ? "it was" : "they were"}.`,
            "warning",
          );
        }
        const keepActive = sessions.some((s) => s.id === state.activeSessionId);
        store.commit({
          sessionsLoaded: true,
          sessions,
          activeSessionId: keepActive ? state.activeSessionId : (sessions[0]?.id ?? ""),
          ...(sessions.length === 0 ? { activeView: "new_session" as const } : {}),
        });
      };
      const notLoaded = (error: unknown): void => {
        // The list stays unloaded, so nothing is saved over the user's file in this run; the
        // user has to know that what they do now is not kept.
        if (!current() || loadFailureShown) return;
        loadFailureShown = true;
        pushToast(
          "Sessions could not be loaded",
          `${asSentence(errorMessage(error))} Session changes are not saved until the next start.`,
          "error",
        );
      };
      env.commands.loadPersistedSessions().then(loaded, (error) => {
        if (!current() || store.getState().sessionsLoaded) return;
        // A file that cannot be read for what it holds would stop every save of this run: it
        // goes aside under a name of its own, kept as it is, and this run saves anew.
        env.commands.setAsidePersistedSessions().then(
          (movedTo) => {
            if (!current() || store.getState().sessionsLoaded) return;
            if (movedTo === null) {
              // gone or readable meanwhile (another window saved): read it once more
              env.commands.loadPersistedSessions().then(loaded, notLoaded);
              return;
            }
            // A file held back by bad bytes only (a broken character, a raw control character
            // in a text) is put back with those bytes replaced: every session shows.
            const lost = (): void => {
              pushToast(
                "Sessions could not be loaded",
                `${asSentence(errorMessage(error))} The file is kept as ${movedTo}.`,
                "error",
              );
              loaded([]);
            };
            env.commands.loadPersistedSessions().then((mended) => {
              if (!current() || store.getState().sessionsLoaded) return;
              if (mended === null) return lost();
              pushToast(
                "Sessions loaded with bad bytes replaced",
                `The file as it was is kept as ${movedTo}.`,
                "warning",
              );
              loaded(mended);
            }, lost);
          },
          () => notLoaded(error),
        );
      });
    });
  };

  /** Stores the lists as they start, follows every change, and loads the sessions file. */
  const start = (): void => {
    const current = life.begin();
    saver.revive();
    const state = store.getState();
    writeStored(storageKeys.workspaces, JSON.stringify(state.workspaces));
    writeStored(storageKeys.skills, JSON.stringify(skillSwitches(state.skills)));
    writeStored(storageKeys.sshHosts, JSON.stringify(state.sshHosts));
    applySettings();
    stopWatching = [store.watch(followChanges)];
    const storageWatch = env.watchStorage?.((key) => rereadStored(key));
    if (storageWatch) stopWatching.push(storageWatch);
    const noticeWatch = env.sessionNotices?.watch((notice) => {
      if (notice.kind === "deleted") return dropDeletedElsewhere(notice.ids);
      savesHeard++;
      othersStored = null;
    });
    if (noticeWatch) stopWatching.push(noticeWatch);
    // a turn streaming when the window closes: what it has so far is saved before it goes;
    // when saving fails, the window stays and says why, once: a second close goes all the same
    const closeWatch = env.beforeWindowClose?.(async () => {
      if (store.getState().sessionsLoaded) await saver.saveNow();
      for (const [key, text] of [...unstored]) writeStored(key, text);
      if (failure === null || closeWarned) return;
      closeWarned = true;
      pushToast(
        "Changes are not saved",
        `${failure} Close the window again to close it anyway; the unsaved changes are lost.`,
        "error",
      );
      return "keep" as const;
    });
    if (closeWatch) stopWatching.push(closeWatch);
    if (!store.getState().sessionsLoaded) loadStoredSessions(current);
  };

  /** The window goes: answers still on their way are dropped. */
  const dispose = (): void => {
    life.end();
    for (const stop of stopWatching) stop();
    stopWatching = [];
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    othersStored = null;
    saver.dispose();
  };

  return { deleteSession, start, dispose };
}
