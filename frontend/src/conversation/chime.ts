// The short rising tone at the end of a turn. Every chime makes its own audio context and
// closes it once the tone is over, so a long day of turns does not pile up audio contexts.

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

export function playCompletionChime(volume = 0.25): void {
  if (!(volume > 0)) return;
  const Context = audioContextClass();
  if (!Context) return;
  try {
    const ctx = new Context();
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
    osc.onended = () => {
      ctx.close().catch(() => {});
    };
    osc.start(t);
    osc.stop(t + 0.24);
  } catch {
    // a chime that cannot play is not worth a message
  }
}
