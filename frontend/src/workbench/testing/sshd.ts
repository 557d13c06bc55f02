// The test sshd (testing/sshd.mjs) for the workbench's remote tests: password sign-in, and room
// for the many connections the explorer, the viewer and the terminal open side by side.
import {
  sshdUnavailable,
  startSshd as startServer,
  testPassword,
  testUser,
  testUserHome,
} from "../../testing/sshd.mjs";

export { testPassword, testUser };

/** Why the remote tests cannot run here, or false. */
export function sshdMissing(): string | false {
  return sshdUnavailable() ?? false;
}

export interface RunningSshd {
  port: number;
  home: string;
  stop(): Promise<void>;
  log(): string;
}

export async function startSshd(): Promise<RunningSshd> {
  const server = await startServer({ config: ["MaxStartups 200", "MaxSessions 50"] });
  return { port: server.port, home: testUserHome(), stop: server.stop, log: server.log };
}
