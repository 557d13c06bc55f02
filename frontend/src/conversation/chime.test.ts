// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chimePeakGain, playCompletionChime } from "./chime";

interface Recorded {
  contexts: number;
  ramps: [string, number, number][];
  started: number[];
  stopped: number[];
}

function installFakeAudio(rec: Recorded, name: "AudioContext" | "webkitAudioContext") {
  const param = (label: string) => ({
    setValueAtTime: (v: number, t: number) => rec.ramps.push([`${label}=`, v, t]),
    exponentialRampToValueAtTime: (v: number, t: number) => rec.ramps.push([`${label}~`, v, t]),
  });
  class FakeContext {
    currentTime = 10;
    destination = {};
    constructor() {
      rec.contexts++;
    }
    createOscillator() {
      return {
        type: "",
        frequency: param("freq"),
        connect: () => {},
        start: (t: number) => rec.started.push(t),
        stop: (t: number) => rec.stopped.push(t),
        onended: null,
      };
    }
    createGain() {
      return { gain: param("gain"), connect: () => {} };
    }
    close() {
      return Promise.resolve();
    }
  }
  vi.stubGlobal(name, FakeContext);
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** Lets the chime's deferred work run: the next frame, then the task after it. */
function paint() {
  vi.advanceTimersByTime(20);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "requestAnimationFrame"] });
});

describe("playCompletionChime", () => {
  it("plays a rising tone with the capped peak", () => {
    const rec: Recorded = { contexts: 0, ramps: [], started: [], stopped: [] };
    installFakeAudio(rec, "AudioContext");
    playCompletionChime(0.28);
    paint();
    expect(rec.contexts).toBe(1);
    expect(rec.ramps).toEqual([
      ["freq=", 660, 10],
      ["freq~", 880, 10.09],
      ["gain=", 0.001, 10],
      ["gain~", chimePeakGain(0.28), 10.02],
      ["gain~", 0.0001, 10.22],
    ]);
    expect(chimePeakGain(0.28)).toBeCloseTo(0.098, 10);
    expect(rec.started).toEqual([10]);
    expect(rec.stopped).toEqual([10.24]);
  });

  it("falls back to the prefixed context and caps loud volumes at 0.4", () => {
    const rec: Recorded = { contexts: 0, ramps: [], started: [], stopped: [] };
    vi.stubGlobal("AudioContext", undefined);
    installFakeAudio(rec, "webkitAudioContext");
    playCompletionChime(5);
    paint();
    expect(rec.contexts).toBe(1);
    expect(rec.ramps[3]).toEqual(["gain~", 0.4, 10.02]);
    playCompletionChime();
    paint();
    expect(rec.ramps[8]).toEqual(["gain~", 0.0875, 10.02]);
  });

  it("plays nothing at volume 0 or without audio, and never throws", () => {
    const rec: Recorded = { contexts: 0, ramps: [], started: [], stopped: [] };
    installFakeAudio(rec, "AudioContext");
    playCompletionChime(0);
    playCompletionChime(-1);
    paint();
    expect(rec.contexts).toBe(0);
    vi.stubGlobal("AudioContext", undefined);
    vi.stubGlobal("webkitAudioContext", undefined);
    expect(() => playCompletionChime(0.3)).not.toThrow();
    let attempts = 0;
    vi.stubGlobal("AudioContext", function Broken() {
      attempts++;
      throw new Error("no audio device");
    });
    expect(() => playCompletionChime(0.3)).not.toThrow();
    expect(() => paint()).not.toThrow();
    // A missing device is found out once: later chimes do not try to open it again.
    playCompletionChime(0.3);
    paint();
    expect(attempts).toBe(1);
  });

  it("touches audio only after the next frame, and makes one context for every chime", () => {
    const rec: Recorded = { contexts: 0, ramps: [], started: [], stopped: [] };
    installFakeAudio(rec, "AudioContext");
    playCompletionChime(0.28);
    expect(rec.contexts).toBe(0);
    paint();
    playCompletionChime(0.28);
    playCompletionChime(0.28);
    paint();
    expect(rec.contexts).toBe(1);
    expect(rec.started).toHaveLength(3);
  });
});
