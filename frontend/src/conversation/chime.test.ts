// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Chime = typeof import("./chime");

/** A fresh module each time: the element it makes is shared for the page's lifetime. */
async function load(): Promise<Chime> {
  vi.resetModules();
  return import("./chime");
}

interface Played {
  muted: boolean;
  at: number;
  src: string;
}

/** An audio element that records its plays; `allow` decides whether the page may play it. */
function installFakeAudio(allow: () => boolean) {
  const made: FakeAudio[] = [];
  const plays: Played[] = [];
  class FakeAudio {
    src = "";
    preload = "";
    muted = false;
    currentTime = 0.5;
    paused = true;
    constructor() {
      made.push(this);
    }
    play() {
      plays.push({ muted: this.muted, at: this.currentTime, src: this.src });
      if (!allow()) return Promise.reject(new DOMException("not allowed", "NotAllowedError"));
      this.paused = false;
      return Promise.resolve();
    }
    pause() {
      this.paused = true;
    }
  }
  vi.stubGlobal("Audio", FakeAudio);
  let urls = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:chime-${++urls}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  return { made, plays };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
/** Past the moment the muted play is made, and its answer. */
const primed = async (chime: Chime) => {
  await new Promise((r) => setTimeout(r, chime.chimePrimeDelayMs + 5));
  await settle();
};

beforeEach(() => {
  // jsdom has no object URLs
  if (typeof URL.createObjectURL !== "function") URL.createObjectURL = () => "";
  if (typeof URL.revokeObjectURL !== "function") URL.revokeObjectURL = () => {};
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the chime's sound", () => {
  it.each([
    [0.28, 22050],
    [0.25, 44100],
    [5, 22050],
  ])("volume %s at %i Hz: a WAV of 0.24 s whose loudest moment is the peak gain at 0.02 s", async (volume, rate) => {
    const { chimeWav, chimePeakGain } = await load();
    const wav = new DataView(chimeWav(volume, rate));
    const text = (at: number) => String.fromCharCode(...[0, 1, 2, 3].map((i) => wav.getUint8(at + i)));
    const count = Math.round(0.24 * rate);
    expect([text(0), text(8), text(12), text(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(wav.getUint32(4, true)).toBe(wav.byteLength - 8);
    // PCM, mono, the rate, bytes per second and per frame, 16 bits
    expect([
      wav.getUint16(20, true),
      wav.getUint16(22, true),
      wav.getUint32(24, true),
      wav.getUint32(28, true),
      wav.getUint16(32, true),
      wav.getUint16(34, true),
    ]).toEqual([1, 1, rate, rate * 2, 2, 16]);
    expect(wav.getUint32(40, true)).toBe(count * 2);
    expect(wav.byteLength).toBe(44 + count * 2);

    let loudest = 0;
    let loudestAt = 0;
    for (let i = 0; i < count; i++) {
      const s = Math.abs(wav.getInt16(44 + i * 2, true)) / 32767;
      if (s > loudest) [loudest, loudestAt] = [s, i / rate];
    }
    const peak = chimePeakGain(volume);
    expect(peak).toBeLessThanOrEqual(0.4);
    expect(loudest).toBeGreaterThan(peak * 0.97);
    expect(loudest).toBeLessThanOrEqual(peak + 1 / 32767);
    expect(loudestAt).toBeGreaterThan(0.015);
    expect(loudestAt).toBeLessThan(0.03);
  });

  it("rises from 660 to 880 Hz and fades out before it stops", async () => {
    const { chimeSamples, chimePeakGain } = await load();
    const rate = 44100;
    const s = chimeSamples(0.28, rate);
    /** Sign changes per second in [from, to) seconds, half of them a cycle each. */
    const pitch = (from: number, to: number) => {
      let changes = 0;
      for (let i = Math.round(from * rate) + 1; i < Math.round(to * rate); i++)
        if (s[i - 1] < 0 !== s[i] < 0) changes++;
      return changes / 2 / (to - from);
    };
    expect(pitch(0.0, 0.01)).toBeGreaterThan(640);
    expect(pitch(0.0, 0.01)).toBeLessThan(700);
    expect(pitch(0.1, 0.2)).toBeCloseTo(880, -1);
    const level = (from: number, to: number) =>
      Math.max(...s.slice(Math.round(from * rate), Math.round(to * rate)).map(Math.abs));
    expect(level(0, 0.001)).toBeLessThan(0.002);
    // 0.0001 from 0.22 s on, a thousandth of the peak
    expect(level(0.22, 0.24)).toBeLessThan(0.000101);
    expect(chimePeakGain(0.28)).toBeCloseTo(0.098, 10);
    expect(chimePeakGain(0.25)).toBeCloseTo(0.0875, 10);
  });
});

describe("playing the chime", () => {
  it("is readied once with a muted play, and each chime replays the same element from its start", async () => {
    const audio = installFakeAudio(() => true);
    const chime = await load();
    const { prepareCompletionChime, playCompletionChime } = chime;
    prepareCompletionChime(0.28);
    // nothing inside the gesture itself: the frame showing the user's message comes first
    expect(audio.made).toHaveLength(0);
    await new Promise((r) => setTimeout(r, chime.chimePrimeDelayMs + 5));
    expect(audio.plays).toEqual([{ muted: true, at: 0.5, src: "blob:chime-1" }]);
    await settle();
    expect(audio.made[0].paused).toBe(true);
    expect(audio.made[0].muted).toBe(false);

    prepareCompletionChime(0.28);
    playCompletionChime(0.28);
    playCompletionChime(0.28);
    await settle();
    expect(audio.made).toHaveLength(1);
    expect(audio.plays.slice(1)).toEqual([
      { muted: false, at: 0, src: "blob:chime-1" },
      { muted: false, at: 0, src: "blob:chime-1" },
    ]);
    // another volume is another sound on the same element
    playCompletionChime(0.1);
    expect(audio.plays.at(-1)).toEqual({ muted: false, at: 0, src: "blob:chime-2" });
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:chime-1");
  });

  it("loaded ahead, the element is made with its sound and plays nothing; the turn's gesture then readies that same element", async () => {
    const audio = installFakeAudio(() => true);
    const chime = await load();
    vi.useFakeTimers();
    chime.loadCompletionChime(0);
    chime.loadCompletionChime(0.28);
    // only once nothing happened for a while: a scroll or a key starts the wait over
    await vi.advanceTimersByTimeAsync(chime.chimeQuietMs - 100);
    window.dispatchEvent(new Event("scroll"));
    await vi.advanceTimersByTimeAsync(chime.chimeQuietMs - 100);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    await vi.advanceTimersByTimeAsync(chime.chimeQuietMs - 1);
    expect(audio.made).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(audio.made).toHaveLength(1);
    chime.loadCompletionChime(0.28);
    await vi.advanceTimersByTimeAsync(chime.chimeQuietMs * 3);
    window.dispatchEvent(new Event("scroll"));
    await vi.advanceTimersByTimeAsync(chime.chimeQuietMs * 3);
    vi.useRealTimers();
    expect(audio.made).toHaveLength(1);
    expect(audio.made[0]).toMatchObject({ src: "blob:chime-1", preload: "auto" });
    await primed(chime);
    expect(audio.plays).toEqual([]);

    chime.prepareCompletionChime(0.28);
    await primed(chime);
    chime.playCompletionChime(0.28);
    expect(audio.made).toHaveLength(1);
    expect(audio.plays.map((p) => [p.muted, p.src])).toEqual([
      [true, "blob:chime-1"],
      [false, "blob:chime-1"],
    ]);
  });

  it("loaded ahead, waits out a busy spell with no input in it", async () => {
    const audio = installFakeAudio(() => true);
    const chime = await load();
    vi.useFakeTimers();
    let streaming = true;
    chime.loadCompletionChime(0.28, () => streaming);
    await vi.advanceTimersByTimeAsync(chime.chimeQuietMs * 5);
    expect(audio.made).toHaveLength(0);
    streaming = false;
    await vi.advanceTimersByTimeAsync(chime.chimeQuietMs);
    vi.useRealTimers();
    expect(audio.made).toHaveLength(1);
  });

  it("a chime asked for before the muted play has run waits for it, and is heard", async () => {
    const audio = installFakeAudio(() => true);
    const chime = await load();
    chime.prepareCompletionChime(0.28);
    chime.playCompletionChime(0.28);
    expect(audio.plays).toHaveLength(0);
    await primed(chime);
    expect(audio.plays.map((p) => p.muted)).toEqual([true, false]);
    expect(audio.plays[1]).toEqual({ muted: false, at: 0, src: "blob:chime-1" });
    expect(audio.made[0].paused).toBe(false);
  });

  it("plays nothing at volume 0, and never throws where audio is missing or refused", async () => {
    let allowed = false;
    const audio = installFakeAudio(() => allowed);
    const chime = await load();
    chime.prepareCompletionChime(0);
    chime.playCompletionChime(-1);
    expect(audio.made).toHaveLength(0);

    // refused (no gesture yet): quiet, and the next turn's gesture tries again
    chime.prepareCompletionChime(0.28);
    chime.playCompletionChime(0.28);
    await primed(chime);
    allowed = true;
    chime.prepareCompletionChime(0.28);
    await primed(chime);
    expect(audio.plays.map((p) => p.muted)).toEqual([true, false, true]);
    expect(audio.made[0].muted).toBe(false);

    vi.stubGlobal("Audio", undefined);
    const none = await load();
    expect(() => none.prepareCompletionChime(0.3)).not.toThrow();
    expect(() => none.playCompletionChime(0.3)).not.toThrow();

    vi.stubGlobal(
      "Audio",
      class {
        play(): Promise<void> {
          throw new Error("no audio device");
        }
      },
    );
    const broken = await load();
    expect(() => broken.prepareCompletionChime(0.3)).not.toThrow();
    expect(() => broken.playCompletionChime(0.3)).not.toThrow();
    await primed(broken);
  });
});
