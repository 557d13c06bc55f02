// The short rising tone at the end of a turn: a small WAV rendered here and played by one audio
// element. The first media element the page loads starts the engine's media framework, which
// holds the page's main thread for a while (tens of milliseconds, about half a second on a
// machine that never played media before). So the element is loaded while the window is idle
// after start-up (loadCompletionChime), never when an answer streams or ends. Playing needs a
// gesture once: a moment after the user's gesture that starts a turn, the element is played
// muted (the frame that shows the user's message is painted first, and the engine passes a
// gesture on to a timer of under a second), which lets the page play the chime later without a
// gesture of its own. The end of the answer only replays an element that is ready.

/** The loudest moment of the tone for a volume: 0.35 of it, never above 0.4. */
export function chimePeakGain(volume: number): number {
  return Math.min(0.4, volume * 0.35);
}

export const chimeSampleRate = 22050;
/** Where the tone stops (s). */
export const chimeSeconds = 0.24;

/**
 * The tone's samples in [-1, 1]: a sine gliding 660 -> 880 Hz exponentially over 0.09 s, its
 * gain rising exponentially 0.001 -> peak by 0.02 s and falling to 0.0001 by 0.22 s.
 */
export function chimeSamples(volume: number, rate = chimeSampleRate): Float32Array {
  const peak = chimePeakGain(volume);
  const out = new Float32Array(Math.round(chimeSeconds * rate));
  let phase = 0;
  for (let i = 0; i < out.length; i++) {
    const t = i / rate;
    const frequency = t < 0.09 ? 660 * Math.pow(880 / 660, t / 0.09) : 880;
    const gain =
      t < 0.02
        ? 0.001 * Math.pow(peak / 0.001, t / 0.02)
        : t < 0.22
          ? peak * Math.pow(0.0001 / peak, (t - 0.02) / 0.2)
          : 0.0001;
    out[i] = gain * Math.sin(phase);
    phase += (2 * Math.PI * frequency) / rate;
  }
  return out;
}

/** The tone as a mono 16-bit PCM WAV file. */
export function chimeWav(volume: number, rate = chimeSampleRate): ArrayBuffer {
  const samples = chimeSamples(volume, rate);
  const bytes = new ArrayBuffer(44 + samples.length * 2);
  const v = new DataView(bytes);
  const tag = (at: number, text: string) => {
    for (let i = 0; i < 4; i++) v.setUint8(at + i, text.charCodeAt(i));
  };
  tag(0, "RIFF");
  v.setUint32(4, 36 + samples.length * 2, true);
  tag(8, "WAVE");
  tag(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true); // PCM
  v.setUint16(22, 1, true); // mono
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  tag(36, "data");
  v.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i++)
    v.setInt16(44 + i * 2, Math.round(Math.max(-1, Math.min(1, samples[i])) * 32767), true);
  return bytes;
}

interface Player {
  audio: HTMLAudioElement;
  volume: number;
  url: string;
  /** A play once allowed: the element may play from now on, gesture or not. */
  unlocked: boolean;
  /** The muted first play while it runs; a chime waits for it. */
  priming: Promise<void> | null;
}

/** The one element; null while no chime was asked for, or where the page has no audio. */
let player: Player | null = null;

function playerFor(volume: number): Player | null {
  try {
    if (!player) {
      if (typeof Audio === "undefined" || typeof URL.createObjectURL !== "function") return null;
      const audio = new Audio();
      audio.preload = "auto";
      player = { audio, volume: NaN, url: "", unlocked: false, priming: null };
    }
    if (player.volume !== volume) {
      if (player.url) URL.revokeObjectURL(player.url);
      player.url = URL.createObjectURL(new Blob([chimeWav(volume)], { type: "audio/wav" }));
      player.volume = volume;
      player.audio.src = player.url;
    }
    return player;
  } catch {
    return null;
  }
}

/** Plays at once, so that a gesture the caller runs in still counts; never throws. */
function playNow(audio: HTMLAudioElement): Promise<void> {
  try {
    return Promise.resolve(audio.play());
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * How long after the gesture the element is made and played muted: past the frame that shows
 * the user's message, well within the second for which the engine passes the gesture on.
 */
export const chimePrimeDelayMs = 50;

/** The muted first play, from when it is asked for until it has run; a chime waits for it. */
let pending: Promise<void> | null = null;

function prime(volume: number): Promise<void> {
  const p = playerFor(volume);
  if (!p || p.unlocked) return Promise.resolve();
  if (p.priming) return p.priming;
  const { audio } = p;
  audio.muted = true;
  p.priming = playNow(audio)
    .then(() => {
      p.unlocked = true;
      audio.pause();
    })
    .catch(() => {})
    .finally(() => {
      audio.muted = false;
      audio.currentTime = 0;
      p.priming = null;
    });
  return p.priming;
}

/** How long nothing must have happened (input, scrolling) before the chime is loaded. */
export const chimeQuietMs = 1_000;

const busyEvents = ["pointerdown", "pointermove", "keydown", "wheel", "scroll"] as const;

/**
 * Makes the element and loads the tone, with no sound and no gesture needed: the costly start of
 * the media framework (the page's first media element stalls it for 40-90 ms) then happens at a
 * quiet moment, once nothing was typed, pointed or scrolled for a second and `busy` (an answer
 * streaming in) says no, rather than when a turn starts or while something moves. The gesture
 * that starts a turn still has to play it once (prepareCompletionChime), and loads the tone
 * itself if no quiet moment came first.
 */
export function loadCompletionChime(volume = 0.25, busy: () => boolean = () => false): void {
  if (!(volume > 0) || player || typeof window === "undefined") return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    clearTimeout(timer);
    for (const name of busyEvents) window.removeEventListener(name, wait, true);
  };
  const wait = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (busy()) return wait();
      stop();
      if (!player) playerFor(volume);
    }, chimeQuietMs);
  };
  for (const name of busyEvents) window.addEventListener(name, wait, { capture: true, passive: true });
  wait();
}

/** Readies the chime and plays it once, muted; call it from the user's gesture that starts a turn. */
export function prepareCompletionChime(volume = 0.25): void {
  if (!(volume > 0) || pending || player?.unlocked) return;
  pending = new Promise<void>((resolve) => {
    setTimeout(() => {
      void prime(volume).finally(() => {
        pending = null;
        resolve();
      });
    }, chimePrimeDelayMs);
  });
}

export function playCompletionChime(volume = 0.25): void {
  if (!(volume > 0)) return;
  if (pending) {
    void pending.then(() => playCompletionChime(volume));
    return;
  }
  const p = playerFor(volume);
  if (!p) return;
  const { audio } = p;
  const play = () => {
    audio.currentTime = 0;
    playNow(audio)
      .then(() => {
        p.unlocked = true;
      })
      // a chime that cannot play is not worth a message
      .catch(() => {});
  };
  if (p.priming) void p.priming.then(play);
  else play();
}
