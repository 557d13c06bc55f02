import type { Message } from "../model/types";

/** The prompt the composer sends: the trimmed text, then the attached paths on a line of their own. */
export function buildPrompt(text: string, attachments: readonly string[]): string {
  const prompt = text.trim();
  if (attachments.length === 0) return prompt;
  return `${prompt}\n[Attached files to inspect: ${attachments.join(", ")}]`;
}

/** Messages kept verbatim by /compact; the older ones become one summary message. */
export const compactKeep = 4;
const compactLines = 6;
const compactLineChars = 140;

/**
 * The timeline after /compact, or null when it is already short. The summary quotes the last
 * six non-empty older messages, each cut to 140 characters with its whitespace runs squeezed.
 */
export function compactMessages(messages: readonly Message[], now: number): Message[] | null {
  if (messages.length <= compactKeep) return null;
  const kept = messages.slice(-compactKeep);
  const older = messages.slice(0, -compactKeep);
  const lines = older
    .filter((m) => m.content.trim() !== "")
    .slice(-compactLines)
    .map((m) => {
      const text = [...m.content.trim()].slice(0, compactLineChars).join("").replace(/\s+/g, " ");
      return `- **${m.role === "user" ? "User" : "Agent"}**: ${text}`;
    });
  const summary: Message = {
    id: `compact-${now}`,
    role: "assistant",
    content: `**Compacted context (${older.length} earlier messages):**\n${lines.join("\n")}`,
    timestamp: "Compacted",
  };
  return [summary, ...kept];
}
