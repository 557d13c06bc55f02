import { commands } from "../commands/registry";
import type { SlashCommand } from "../model/types";

const slashRows: readonly SlashCommand[] = commands.flatMap((c) => (c.slash ? [c.slash] : []));

/**
 * The slash commands a composer text asks for: only while the text is one word starting with
 * "/" (a command followed by more words, or by a line break, is a prompt), matched by prefix in
 * the registry's order.
 */
export function slashMatches(text: string): readonly SlashCommand[] {
  if (!text.startsWith("/") || /\s/.test(text)) return [];
  const typed = text.toLowerCase();
  return slashRows.filter((c) => c.cmd.startsWith(typed));
}
