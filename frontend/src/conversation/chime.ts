// The short rising tone at the end of a turn. Opening an audio context opens the sound device,
// which can hold the page's main thread for a long time (close to half a second where there is
// no device at all). So the context is made once, on the first chime, and every chime waits
// until the frame that shows the end of the answer has been painted before it touches audio.

type AudioContextClass = typeof AudioContext;

function audioContextClass(): AudioContextClass | undefined {
  if (typeof window === "undefined") return undefined;
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext;
}

/** The loudest moment of the tone for a volume: 0.35 of it, never above 0.4. */
export function chimePeakGain(volume: number): number {
  return Math.min(0.4, volume * 0.35);
}

/** The one context, made with this class; null when making it failed (no device: no retries). */
let shared: { Context: AudioContextClass; ctx: AudioContext | null } | null = null;

function contextFor(Context: AudioContextClass): AudioContext | null {
  if (!shared || shared.Context !== Context || shared.ctx?.state === "closed") {
    shared = { Context, ctx: null };
    try {
      shared.ctx = new Context();
    } catch {
      // no sound device: chimes stay silent from now on
    }
  }
  return shared.ctx;
}

/** Runs `work` after the next frame has been painted (at once where there are no frames). */
function afterNextFrame(work: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(work, 0));
  else setTimeout(work, 0);
}

function tone(Context: AudioContextClass, volume: number): void {
  try {
    const ctx = contextFor(Context);
    if (!ctx) return;
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    const t = ctx.currentTime;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.setValueAtTime(660, t);
    osc.frequency.exponentialRampToValueAtTime(880, t + 0.09);
    gain.gain.setValueAtTime(0.001, t);
    gain.gain.exponentialRampToValueAtTime(chimePeakGain(volume), t + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.22);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(t);
    osc.stop(t + 0.24);
  } catch {
    // a chime that cannot play is not worth a message
  }
}

export function playCompletionChime(volume = 0.25): void {
  if (!(volume > 0)) return;
  const Context = audioContextClass();
  if (!Context) return;
  afterNextFrame(() => tone(Context, volume));
}
