// The provider's model list in the settings. Every keystroke is stored, but a listing sends the
// key to the base: a new provider lists at once, a key edit after a quiet spell, and an address
// edit only once its field is committed.
import { resolveApiKey, resolveBaseUrl } from "../agent/providers/config";
import type { Settings } from "../model/types";
import { isListableAddress, listingAddressesOf } from "./derive";
import { lifetime, type SessionStore } from "./store";

export const modelListLimit = 60;
/** Quiet after the last keystroke in a key field before the models are listed with it. */
export const keyListingQuietMs = 800;

export function modelListing(store: SessionStore) {
  const life = lifetime();
  let run = 0;
  /** The address settings as last committed; listings use these, never a half-typed field. */
  let listingAddresses: Partial<Settings> = listingAddressesOf(store.getState().settings);
  let keyListingTimer: ReturnType<typeof setTimeout> | null = null;
  let stopWatching: (() => void) | null = null;

  const cancelKeyListing = (): void => {
    if (keyListingTimer !== null) clearTimeout(keyListingTimer);
    keyListingTimer = null;
  };

  const listModels = async (): Promise<void> => {
    cancelKeyListing();
    const mine = ++run;
    if (!life.live) return;
    const state = store.getState();
    const settings = { ...state.settings, ...listingAddresses };
    const kind = settings.agentProvider;
    if (kind === "cli" || kind === "demo") return;
    const key = resolveApiKey(settings);
    if ((kind === "deepseek" || kind === "nvidia") && !key) return;
    const base = resolveBaseUrl(settings);
    if (!isListableAddress(base)) return;
    let result;
    try {
      result = await store.env.listProviderModels(kind, base, key);
    } catch {
      return;
    }
    if (mine !== run || !life.live || result.models.length === 0) return;
    const models = result.models.slice(0, modelListLimit);
    if (JSON.stringify(models) === JSON.stringify(store.getState().settings.availableModels?.[kind])) return;
    store.updateSettings((s) => ({ ...s, availableModels: { ...(s.availableModels ?? {}), [kind]: models } }));
  };

  const followListingInputs = (previous: Settings, next: Settings): void => {
    if (previous.agentProvider !== next.agentProvider) {
      void listModels();
    } else if (
      previous.apiKey !== next.apiKey ||
      JSON.stringify(previous.apiKeys ?? null) !== JSON.stringify(next.apiKeys ?? null)
    ) {
      cancelKeyListing();
      keyListingTimer = setTimeout(() => {
        keyListingTimer = null;
        void listModels();
      }, keyListingQuietMs);
    }
  };

  /** A base or endpoint field was committed (left, or Enter): its address may now be listed. */
  const commitProviderAddress = (): void => {
    const addresses = listingAddressesOf(store.getState().settings);
    if (JSON.stringify(addresses) === JSON.stringify(listingAddresses)) return;
    listingAddresses = addresses;
    void listModels();
  };

  const start = (): void => {
    life.begin();
    stopWatching = store.watch((previous, next) => {
      if (previous.settings !== next.settings) followListingInputs(previous.settings, next.settings);
    });
    void listModels();
  };

  const dispose = (): void => {
    life.end();
    stopWatching?.();
    stopWatching = null;
    cancelKeyListing();
  };

  return { commitProviderAddress, start, dispose };
}
