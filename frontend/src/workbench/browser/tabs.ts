// The preview's tabs as plain values: each operation answers the new tab list (and the active
// tab), never changes one in place. Probes are matched to the navigation that asked for them.
import type { BrowserTab, UrlProbeResult } from "../../model/types";
import { BUILTIN_TITLE, BUILTIN_URL, isBuiltinUrl, normalizePreviewUrl, previewTabTitle } from "./address";

/** A tab of the preview, with the id of the probe whose reply it waits for. */
export interface PreviewTab extends BrowserTab {
  /** Grows with every probe started for this tab; a reply carrying an older number is stale. */
  probeSeq: number;
}

export interface TabsState {
  tabs: PreviewTab[];
  activeId: string;
}

/** A probe to start: the tab, the address and the number its reply must carry. */
export interface ProbeRequest {
  tabId: string;
  address: string;
  seq: number;
}

export function makeTab(id: string, address: string = BUILTIN_URL, title: string = BUILTIN_TITLE): PreviewTab {
  return {
    id,
    title,
    url: address,
    history: [address],
    historyIndex: 0,
    muted: false,
    controlMode: "user",
    reloadKey: 0,
    probe: null,
    loading: false,
    probeSeq: 0,
  };
}

export function initialTabs(): TabsState {
  return { tabs: [makeTab("btab-1")], activeId: "btab-1" };
}

/** An id that matches no tab means the first tab. */
export function activeTab(state: TabsState): PreviewTab {
  return state.tabs.find((t) => t.id === state.activeId) ?? state.tabs[0];
}

function replaceTab(state: TabsState, id: string, change: (tab: PreviewTab) => PreviewTab): TabsState {
  return { ...state, tabs: state.tabs.map((t) => (t.id === id ? change(t) : t)) };
}

/** Shows `address` in the tab: clears its probe and, for a web address, starts a new one. */
function show(tab: PreviewTab, address: string): { tab: PreviewTab; probe: ProbeRequest | null } {
  const builtin = isBuiltinUrl(address);
  const seq = tab.probeSeq + 1;
  return {
    tab: { ...tab, url: address, title: previewTabTitle(address), probe: null, loading: !builtin, probeSeq: seq },
    probe: builtin ? null : { tabId: tab.id, address, seq },
  };
}

export interface Step {
  state: TabsState;
  probe: ProbeRequest | null;
}

/** Navigates a tab (the active one unless named) to the text: forward entries are dropped. */
export function navigate(state: TabsState, text: string, tabId?: string): Step {
  const tab = tabId ? state.tabs.find((t) => t.id === tabId) : activeTab(state);
  if (!tab) return { state, probe: null };
  const address = normalizePreviewUrl(text);
  const history = [...tab.history.slice(0, tab.historyIndex + 1), address];
  const shown = show({ ...tab, history, historyIndex: history.length - 1 }, address);
  return { state: replaceTab(state, tab.id, () => shown.tab), probe: shown.probe };
}

/**
 * Back (-1) or Forward (+1) in the active tab's history. The entry reached is probed anew, so
 * the frame-blocked notice always speaks of the address shown.
 */
export function goHistory(state: TabsState, delta: -1 | 1): Step {
  const tab = activeTab(state);
  const index = tab.historyIndex + delta;
  if (index < 0 || index >= tab.history.length) return { state, probe: null };
  const shown = show({ ...tab, historyIndex: index }, tab.history[index]);
  return { state: replaceTab(state, tab.id, () => shown.tab), probe: shown.probe };
}

export function canGoBack(tab: PreviewTab): boolean {
  return tab.historyIndex > 0;
}

export function canGoForward(tab: PreviewTab): boolean {
  return tab.historyIndex < tab.history.length - 1;
}

/** A probe's reply counts only while its tab still waits for that very probe. */
export function applyProbe(state: TabsState, request: ProbeRequest, result: UrlProbeResult | null): TabsState {
  const tab = state.tabs.find((t) => t.id === request.tabId);
  if (!tab || tab.probeSeq !== request.seq || tab.url !== request.address) return state;
  return replaceTab(state, tab.id, (t) => ({ ...t, loading: false, probe: result }));
}

export function addTab(state: TabsState, now: number): TabsState {
  let id = `btab-${now}`;
  // Two tabs made within one millisecond would share an id.
  for (let n = 1; state.tabs.some((t) => t.id === id); n++) id = `btab-${now}-${n}`;
  return { tabs: [...state.tabs, makeTab(id)], activeId: id };
}

/** Closing the only tab takes it back to the built-in page, as a new history entry. */
export function closeTab(state: TabsState, id: string): Step {
  const index = state.tabs.findIndex((t) => t.id === id);
  if (index < 0) return { state, probe: null };
  if (state.tabs.length === 1) return navigate(state, BUILTIN_URL, id);
  const tabs = state.tabs.filter((t) => t.id !== id);
  const wasActive = activeTab(state).id === id;
  const activeId = wasActive ? tabs[Math.max(0, index - 1)].id : activeTab(state).id;
  return { state: { tabs, activeId }, probe: null };
}

export function reloadTab(state: TabsState, id: string): TabsState {
  return replaceTab(state, id, (t) => ({ ...t, reloadKey: t.reloadKey + 1 }));
}

export function toggleMuted(state: TabsState, id: string): TabsState {
  return replaceTab(state, id, (t) => ({ ...t, muted: !t.muted }));
}

export function toggleControl(state: TabsState, id: string): TabsState {
  return replaceTab(state, id, (t) => ({ ...t, controlMode: t.controlMode === "agent" ? "user" : "agent" }));
}

export function activate(state: TabsState, id: string): TabsState {
  return state.tabs.some((t) => t.id === id) ? { ...state, activeId: id } : state;
}
