// Writes the session list after a quiet spell, one write at a time. A streaming turn changes
// the list many times a second; a save that outlasts the quiet spell must neither overlap the
// next one nor let an older list land after a newer one. A list that never stays quiet (an
// answer streaming for minutes) is still saved every few seconds, and what is pending is saved
// at once when the window goes.

export const sessionSaveDelayMs = 800;
/** The longest a change waits for the quiet spell. */
export const sessionSaveMaxWaitMs = 3_000;

export class SessionSaver<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = false;
  /** The list changed since the last save started. */
  private dirty = false;
  private disposed = false;
  /** When the oldest change not yet saved was made; null: none is waiting. */
  private waitingSince: number | null = null;
  private saving: Promise<void> = Promise.resolve();
  /** The last save failed: what the window shows is not what is stored. */
  private failed = false;

  constructor(
    private readonly save: (list: T) => Promise<void>,
    private readonly latest: () => T,
    private readonly delayMs = sessionSaveDelayMs,
    private readonly maxWaitMs = sessionSaveMaxWaitMs,
    /** Told how each save ended: null when it succeeded, else its error. */
    private readonly ended: (error: unknown) => void = () => {},
  ) {}

  /** Whether the last save failed (until one succeeds). */
  get failing(): boolean {
    return this.failed;
  }

  /** Saves at once, without the quiet spell (right after a save in flight). */
  saveSoon(): void {
    if (this.disposed) return;
    this.dirty = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!this.inFlight) this.flush();
  }

  /** The list changed: save it once it has been quiet for the delay, or has waited the longest. */
  schedule(): void {
    if (this.disposed) return;
    this.dirty = true;
    const now = Date.now();
    if (this.waitingSince === null) this.waitingSince = now;
    if (this.timer !== null) clearTimeout(this.timer);
    const wait = Math.max(0, Math.min(this.delayMs, this.waitingSince + this.maxWaitMs - now));
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.inFlight) this.flush();
      // else: the save in flight starts the next one when it ends
    }, wait);
  }

  /**
   * Saves what is pending now, without waiting for the quiet spell, and answers once it (and a
   * save already on its way) has ended: the window is about to go.
   */
  async saveNow(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    // what a failed save left unsaved is tried once more
    if (this.failed) this.dirty = true;
    // a change made while a save runs is saved right after it; a few rounds at most
    for (let round = 0; round < 3 && (this.inFlight || this.dirty); round++) {
      if (!this.inFlight) this.flush();
      await this.saving;
    }
  }

  private flush(): void {
    this.dirty = false;
    this.waitingSince = null;
    this.inFlight = true;
    let saving: Promise<void>;
    try {
      saving = Promise.resolve(this.save(this.latest()));
    } catch (error) {
      saving = Promise.reject(error);
    }
    this.saving = saving
      .then(
        () => {
          this.failed = false;
          this.ended(null);
        },
        (error: unknown) => {
          // tried again by the next change, or by whoever hears of it
          this.failed = true;
          this.ended(error);
        },
      )
      .finally(() => {
        this.inFlight = false;
        if (this.dirty && this.timer === null && !this.disposed) this.flush();
      });
  }

  /** Drops a pending save (the page is going away; unsaved changes are lost by design). */
  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** For a controller that starts again after a dispose (React's strict mode does that). */
  revive(): void {
    this.disposed = false;
  }
}
