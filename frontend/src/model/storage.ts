import { defaultSettings } from "./defaults";
import { builtinSkills } from "./skills";
import type { Settings, Skill } from "./types";

export const storageKeys = Object.freeze({
  settings: "frim-desktop-settings-v1",
  workspaces: "frim-workspaces-v1",
  skills: "frim-skills-v1",
  sshHosts: "frim-ssh-hosts-v1",
  /** Only used outside the desktop shell, in place of the sessions file. */
  sessions: "frim-sessions-v1",
});

// Storage can be disabled, full or throw on access in private windows; none of that is worth
// a message, so reads fall back to "nothing stored" and failed writes are dropped.
function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/**
 * Answers the engine's reason when it refused the value for want of room, which loses what the
 * user changed unless it is written again; any other failure is dropped (see above).
 */
export function writeStored(key: string, text: string): string | undefined {
  try {
    storage()?.setItem(key, text);
  } catch (error) {
    if (error instanceof Error && error.name === "QuotaExceededError") return error.message || error.name;
  }
  return undefined;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const hasText = (value: unknown) => typeof value === "string" && value !== "";
const entryOf = (map: unknown, key: string) => (isPlainObject(map) && Object.hasOwn(map, key) ? map[key] : undefined);

/**
 * The stored settings laid over the defaults. Unknown stored keys are kept so they survive the
 * next write. Early builds defaulted to OpenAI without a key, which can never work; such a record
 * moves to the local model once (the migrated object is what gets written back). A key kept
 * per provider counts as a key: that user chose OpenAI and keeps it.
 */
export function settingsFromStored(text: string | null): Settings {
  if (text === null) return { ...defaultSettings };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ...defaultSettings };
  }
  if (!isPlainObject(parsed)) return { ...defaultSettings };
  const stored = { ...parsed };
  if (stored.agentProvider === "openai" && !hasText(stored.apiKey) && !hasText(entryOf(stored.apiKeys, "openai"))) {
    stored.agentProvider = "ollama";
    stored.customModelOverride = "velmar-1.5-9b:latest";
    stored.defaultModelId = "velmar-1.5";
    stored.localModelEnabled = true;
  }
  return { ...defaultSettings, ...stored } as Settings;
}

/** The built-in skills with their stored switches; ids the list does not know are ignored. */
export function skillsFromStored(text: string | null): Skill[] {
  let switches: unknown = {};
  try {
    if (text !== null) switches = JSON.parse(text);
  } catch {
    return builtinSkills.map((s) => ({ ...s }));
  }
  const map = isPlainObject(switches) ? switches : {};
  return builtinSkills.map((s) => {
    const stored = Object.hasOwn(map, s.id) ? map[s.id] : undefined;
    return { ...s, enabled: typeof stored === "boolean" ? stored : s.enabled };
  });
}

/** What goes under the skills key: every skill id mapped to its switch. */
export function skillSwitches(skills: readonly Skill[]): Record<string, boolean> {
  return Object.fromEntries(skills.map((s) => [s.id, s.enabled]));
}

/** A stored JSON list as it is; anything else gives a copy of the fallback. */
export function listFromStored<T>(text: string | null, fallback: readonly T[]): T[] {
  if (text !== null) {
    try {
      const parsed: unknown = JSON.parse(text);
      // Entries that are not records (null, numbers) would break every view that reads
      // the list, so they are dropped rather than kept.
      if (Array.isArray(parsed))
        return parsed.filter((e) => typeof e === "object" && e !== null && !Array.isArray(e)) as T[];
    } catch {
      // falls through to the fallback
    }
  }
  return structuredClone(fallback) as T[];
}
