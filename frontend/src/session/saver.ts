// Writes the session list after a quiet spell, one write at a time. A streaming turn changes
// the list many times a second; a save that outlasts the quiet spell must neither overlap the
// next one nor let an older list land after a newer one.

export const sessionSaveDelayMs = 800;

export class SessionSaver<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = false;
  /** The list changed since the last save started. */
  private dirty = false;
  private disposed = false;

  constructor(
    private readonly save: (list: T) => Promise<void>,
    private readonly latest: () => T,
    private readonly delayMs = sessionSaveDelayMs,
  ) {}

  /** The list changed: save it once it has been quiet for the delay. */
  schedule(): void {
    if (this.disposed) return;
    this.dirty = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.inFlight) this.flush();
      // else: the save in flight starts the next one when it ends
    }, this.delayMs);
  }

  private flush(): void {
    this.dirty = false;
    this.inFlight = true;
    let saving: Promise<void>;
    try {
      saving = Promise.resolve(this.save(this.latest()));
    } catch (error) {
      saving = Promise.reject(error);
    }
    saving
      .catch(() => {
        // a failed save is retried by the next change
      })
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
