// The window's open overlays as one value: a list of tagged records, at most one of each kind.
// Several can be open at once (the palette over the settings window); Esc closes them one per
// press in `escapeOrder`. A new dialog is one new case here and one row in each order.
import type { SshSignInRequest } from "../model/types";

export type Overlay =
  | { kind: "palette" }
  | { kind: "settings" }
  | { kind: "shortcuts" }
  | { kind: "addMcp" }
  | { kind: "rename"; sessionId: string }
  | { kind: "delete"; sessionId: string }
  | { kind: "sessionMenu"; sessionId: string; x: number; y: number }
  | { kind: "sshSignIn"; request: SshSignInRequest };

export type OverlayKind = Overlay["kind"];
export type OverlayOf<K extends OverlayKind> = Extract<Overlay, { kind: K }>;

/** What Esc closes, first match first. The SSH sign-in is not closed by Esc. */
export const escapeOrder: readonly OverlayKind[] = [
  "palette",
  "settings",
  "shortcuts",
  "addMcp",
  "rename",
  "delete",
  "sessionMenu",
];

/** The order in which the window draws them, the later over the earlier. */
export const overlayOrder: readonly OverlayKind[] = [
  "palette",
  "settings",
  "sessionMenu",
  "rename",
  "delete",
  "addMcp",
  "shortcuts",
  "sshSignIn",
];

export function findOverlay<K extends OverlayKind>(overlays: readonly Overlay[], kind: K): OverlayOf<K> | undefined {
  return overlays.find((o): o is OverlayOf<K> => o.kind === kind);
}

/** The list with this overlay open, replacing an open one of the same kind. */
export function withOverlay(overlays: readonly Overlay[], overlay: Overlay): Overlay[] {
  return [...overlays.filter((o) => o.kind !== overlay.kind), overlay];
}

export function withoutOverlay(overlays: readonly Overlay[], kind: OverlayKind): Overlay[] {
  return overlays.filter((o) => o.kind !== kind);
}

/** What one Esc press closes: the first open overlay in `escapeOrder`, else the running turn. */
export function escapeTarget(overlays: readonly Overlay[], isStreaming: boolean): OverlayKind | "stop" | null {
  const kind = escapeOrder.find((k) => overlays.some((o) => o.kind === k));
  if (kind) return kind;
  return isStreaming ? "stop" : null;
}
