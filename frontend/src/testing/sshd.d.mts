// Types of the test sshd (sshd.mjs) for the TypeScript tests that start it.
export const testUser: string;
export const testPassword: string;
export function sshdUnavailable(): string | null;
export function keygen(file: string, passphrase?: string): void;
export function testUserHome(): string;

export interface TestSshdServer {
  port: number;
  log(): string;
  /** Connections the server has accepted so far. */
  connections(): number;
  stop(): Promise<void>;
}

export function startSshd(options?: { authorizedKeys?: string[]; config?: string[] }): Promise<TestSshdServer>;
