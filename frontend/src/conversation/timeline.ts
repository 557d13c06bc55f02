import type { Message } from "../model/types";

/** How close to the bottom (px) the timeline must be to keep following a streaming answer. */
export const followThresholdPx = 80;

export function isNearBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < followThresholdPx;
}

/** The text of the user message nearest before the last message, which Retry sends again. */
export function retryPromptFor(messages: readonly Message[]): string | undefined {
  for (let i = messages.length - 2; i >= 0; i--) {
    if (messages[i].role === "user") return messages[i].content;
  }
  return undefined;
}
