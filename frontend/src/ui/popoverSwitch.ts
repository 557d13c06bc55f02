// A bar of buttons with a pop-over each (the composer's pills, the session header's buttons): at
// most one is open, and a second press on its button closes it again.
import { useState } from "react";

export interface PopoverSwitch {
  readonly open: boolean;
  toggle(): void;
  close(): void;
}

export function usePopoverSwitch<K extends string>(): (which: K) => PopoverSwitch {
  const [open, setOpen] = useState<K | null>(null);
  const close = () => setOpen(null);
  return (which) => ({
    open: open === which,
    toggle: () => setOpen((current) => (current === which ? null : which)),
    close,
  });
}
