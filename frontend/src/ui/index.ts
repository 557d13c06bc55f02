// Primitives shared by the views: they know nothing of the session or of each other's views.
export * from "./icons";
export { afterHomeShown, focusAfterHome, focusHome, focusWhenShown } from "./focus";
export { Modal } from "./Modal";
export type { ModalProps } from "./Modal";
export { Popover, PopoverAnchor, popoverButton, tipUnlessOpen } from "./Popover";
export type { PopoverProps } from "./Popover";
export { usePopoverSwitch } from "./popoverSwitch";
export type { PopoverSwitch } from "./popoverSwitch";
export { Sash } from "./Sash";
export type { SashProps } from "./Sash";
export { clampWidth, sashWidth, startSashDrag } from "./sashDrag";
export type { SashSide } from "./sashDrag";
export { Switch, ToggleRow } from "./ToggleRow";
export type { ToggleRowProps } from "./ToggleRow";
export { lazyView, useShownWhenLoaded } from "./lazyView";
export type { LazyView } from "./lazyView";
