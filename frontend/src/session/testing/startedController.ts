// A session controller over a fake environment, started as a mounted window starts it: what the
// tests of each session module drive. `disposeStarted` ends every one made since the last call.
import { vi } from "vitest";
import type { AgentTurnRequest } from "../../agent/loop/types";
import { seedSessions } from "../../model/seeds";
import type { Session, SshHost } from "../../model/types";
import { createSessionController, type SessionController } from "../controller";
import type { SessionEnvironment } from "../environment";
import { findOverlay } from "../overlays";
import { fakeEnvironment, type FakeEnvOptions } from "./fakeEnvironment";

const started: SessionController[] = [];

export function disposeStarted(): void {
  for (const c of started.splice(0)) c.dispose();
  vi.useRealTimers();
}

/** A controller the test made itself, ended with the others. */
export function disposedAfter(controller: SessionController): SessionController {
  started.push(controller);
  return controller;
}

export function setup(options: FakeEnvOptions = {}, extra: Partial<SessionEnvironment> = {}) {
  const fake = fakeEnvironment(options);
  const controller = createSessionController({ ...fake.env, ...extra });
  started.push(controller);
  controller.start();
  return {
    ...fake,
    controller,
    get state() {
      return controller.getState();
    },
    get signInRequest() {
      return findOverlay(controller.getState().overlays, "sshSignIn")?.request ?? null;
    },
  };
}

export const session = (id: string, over: Partial<Session> = {}): Session => ({
  ...structuredClone(seedSessions[0]),
  id,
  title: id,
  ...over,
});
export const webHost: SshHost = {
  id: "ssh-web",
  name: "web1",
  host: "10.1.1.1",
  port: 22,
  user: "deploy",
  authType: "password",
};

/** A loop that does what the test says, through the real callbacks. */
export function scriptedLoop(script: (request: AgentTurnRequest) => Promise<void> | void) {
  const requests: AgentTurnRequest[] = [];
  const runAgentLoop = async (request: AgentTurnRequest) => {
    requests.push(request);
    await script(request);
  };
  return { runAgentLoop, requests };
}
