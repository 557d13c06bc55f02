// Every application action once: its id, its title, its keys and what it runs. The window-wide
// key handler, the slash commands, the command palette, the shortcuts table and the menus all
// read this table; each area's rows and the effects they run live in actions/, a file per area.
import type { SessionState } from "../session";
import { slashTable } from "./actions/composer";
import { sessionCommands } from "./actions/session";
import { windowCommands } from "./actions/window";
import { workbenchCommands } from "./actions/workbench";
import type { AppCommand, KeyChord } from "./types";

/** The application's actions; the slash commands last, in the composer menu's order. */
export const commands: readonly AppCommand[] = [
  ...windowCommands,
  ...workbenchCommands,
  ...sessionCommands,
  ...slashTable,
];

export type CommandId = string;

export function commandById(id: CommandId): AppCommand | undefined {
  return commands.find((c) => c.id === id);
}

export function commandTitle(command: AppCommand, state: SessionState): string {
  return typeof command.title === "function" ? command.title(state) : command.title;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey?: boolean;
}

function chordMatches(chord: KeyChord, e: KeyLike): boolean {
  if (chord.mod && !(e.ctrlKey || e.metaKey)) return false;
  if (chord.shift && !e.shiftKey) return false;
  // Letters compare without case; other keys by their exact key value.
  return chord.key.length === 1 && e.key.length === 1 ? e.key.toLowerCase() === chord.key : e.key === chord.key;
}

const modifiersOf = (chord: KeyChord) => Number(chord.mod ?? false) + Number(chord.shift ?? false);

/**
 * The keyed commands in the order the key handler tries them: a chord naming more modifiers
 * before the shorter one it contains (Mod+Shift+N before Mod+N), whatever area each is in.
 */
const keyed: readonly { chord: KeyChord; command: AppCommand }[] = commands
  .flatMap((command) => (command.keys ?? []).map((chord) => ({ chord, command })))
  .sort((a, b) => modifiersOf(b.chord) - modifiersOf(a.chord));

/** The command whose keys the press matches, or null. */
export function commandForKey(e: KeyLike): AppCommand | null {
  return keyed.find((k) => chordMatches(k.chord, e))?.command ?? null;
}

/** A chord as the shortcuts table and the palette show it: "Ctrl+Shift+N", "F11", "Esc". */
export function chordLabel(chord: KeyChord): string {
  const key = chord.key === "Escape" ? "Esc" : chord.key.length === 1 ? chord.key.toUpperCase() : chord.key;
  return `${chord.mod ? "Ctrl+" : ""}${chord.shift ? "Shift+" : ""}${key}`;
}

/** The keys of a command for display: its first chord, or its hint. */
export function commandKeys(command: AppCommand): string | undefined {
  return command.keys?.[0] ? chordLabel(command.keys[0]) : command.hint;
}
