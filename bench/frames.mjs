// Frame gaps in the program's page: WebKit reports no long tasks, so the benchmarks read stalls
// as gaps between animation frames.

/**
 * Script for the page: records frame times until `stopRecording` runs. Each recording has its
 * own number, so the previous phase's frame loop (its callback still queued when the next phase
 * starts) ends instead of recording every frame a second time.
 */
export const startRecording = `
  window.__frames = [performance.now()];
  const run = (window.__recording = (window.__recordings || 0) + 1);
  window.__recordings = run;
  const tick = () => { if (window.__recording !== run) return; window.__frames.push(performance.now()); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;

/** Script for the page: ends the recording and answers the gaps between its frames (ms). */
export const stopRecording = `
  window.__recording = 0;
  const f = window.__frames, gaps = [];
  for (let i = 1; i < f.length; i++) gaps.push(f[i] - f[i - 1]);
  return gaps;`;

/** Async script for the page: answers after a few quiet frames, so a late long frame is counted. */
export const quietFrames = `const done = arguments[arguments.length - 1]; let n = 0; const f = () => (++n < 5 ? requestAnimationFrame(f) : done()); requestAnimationFrame(f);`;
