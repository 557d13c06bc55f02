// The window-wide key handler's table is the command registry; this maps a key press to the id
// of the first command whose keys it matches.
import { commandForKey, type KeyLike } from "../commands/registry";

export type { KeyLike } from "../commands/registry";

export function matchShortcut(e: KeyLike): string | null {
  return commandForKey(e)?.id ?? null;
}
