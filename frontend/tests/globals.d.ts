// What the browser tests and benchmarks put on the page's window.
export {};

declare global {
  interface Window {
    __shellLog: { cmd: string; args?: unknown }[];
    __shellFiles: Map<string, string>;
    __shellState: { maximized: boolean; sessions: string | null; theme: string | null };
    // numbers in the first-frame benchmark, records in the streaming one
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    __longTasks: any[];
    __frames: number[];
    __allMs: number;
    __firstFrameMs: number;
  }
}
