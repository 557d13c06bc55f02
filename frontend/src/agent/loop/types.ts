import type { AutonomyLevel, FileTab, Message, ProviderKind, ReasoningLevel, Settings, Skill } from "../../model/types";
import type { SshTarget } from "../../native/records";
import type { StreamTransport } from "../providers/transport";
import type { ToolCommands } from "../tools/execute";

/** How the loop writes into the session; every callback is bound to one turn's message. */
export interface AgentCallbacks {
  /** Replaces the turn's assistant message by `updater(message)`. */
  onUpdateMessage(updater: (message: Message) => Message): void;
  /** A tool wrote a file; may answer the id under which the tab was filed. */
  onFileModified(tab: FileTab): string | void;
  /** One model call's usage. */
  onTokensAdded(tokens: number, costUsd: number): void;
  /** Asks the user; true runs the tool. */
  onRequestApproval(toolName: string, summary: string, argsPreview: string): Promise<boolean>;
}

export interface AgentTurnRequest {
  prompt: string;
  /** The session's messages before this turn. */
  history: readonly Message[];
  workspacePath: string;
  modelId: string;
  reasoning: ReasoningLevel;
  autonomy: AutonomyLevel;
  specMode: boolean;
  settings: Settings;
  signal: AbortSignal;
  remote: SshTarget | null;
  /** All skills; the prompt keeps the enabled ones. */
  skills: readonly Skill[];
  callbacks: AgentCallbacks;
}

/** The loop's outside world: model transport, command client and clock. */
export interface AgentLoopEnv {
  streamTransport: StreamTransport;
  commands: ToolCommands;
  now(): number;
  /** Resolves after `ms`, or at once when `signal` aborts. */
  sleep(ms: number, signal: AbortSignal): Promise<void>;
}

/** A model call that failed; its text is already in the turn's message. */
export interface ProviderFailure {
  provider: ProviderKind;
  /** Where the call went: the API base of a chat-completions kind, the Messages address otherwise. */
  base: string;
  /** The failure as the provider or the transfer gave it. */
  detail: string;
}

/** How the turn's work ended, as far as the turn runner's closing needs to know. */
export interface AgentTurnOutcome {
  /** The turn ended because its last model call failed. */
  providerError?: ProviderFailure;
}
