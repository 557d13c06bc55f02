import type { Message } from "../../model/types";

export const historyMessageLimit = 16;
export const historyMessageChars = 6_000;
export const historyCharBudget = 32_000;

export interface HistoryEntry {
  role: "user" | "assistant";
  content: string;
}

/**
 * The earlier conversation as plain role/text pairs for the model: recent, bounded, starting
 * with the user, with neighbours of the same role merged (providers expect alternation).
 */
export function trimHistory(
  messages: readonly Message[],
  limit = historyMessageLimit,
  budget = historyCharBudget,
): HistoryEntry[] {
  if (limit <= 0) return [];
  const kept = messages.filter((m) => typeof m.content === "string" && m.content.trim() !== "").slice(-limit);
  const entries: HistoryEntry[] = [];
  for (const message of kept) {
    const text = message.content.trim().slice(0, historyMessageChars);
    const previous = entries[entries.length - 1];
    if (previous && previous.role === message.role) previous.content += "\n\n" + text;
    else entries.push({ role: message.role, content: text });
  }
  const dropLeadingNonUser = () => {
    while (entries.length > 0 && entries[0].role !== "user") entries.shift();
  };
  dropLeadingNonUser();
  const total = () => entries.reduce((sum, e) => sum + e.content.length, 0);
  while (entries.length > 2 && total() > budget) {
    entries.shift();
    dropLeadingNonUser();
  }
  return entries;
}
