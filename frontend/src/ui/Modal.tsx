// A modal window over a dimming, blurring backdrop (the style sheet's "modal-scrim" and
// "modal-window"). A press on the backdrop itself, not on the window, calls `onBackdrop`.
//
// The keyboard stays in the window while it is open: it takes focus when it opens (its own
// autofocused field, else its first control), Tab and Shift+Tab wrap inside it, and focus that
// leaves it is brought back (./focusTrap, whose traps stack: a window opened over another, the
// palette over the settings, pauses the one below). The dialog element's own modal mode would do
// the same, but it moves the window into the top layer, where the style sheet's scrim and the
// stacking of toasts no longer apply.
// When the window closes, focus goes back to where it was before it opened, or to the focus
// home if that element is gone; never away from a field focused meanwhile on purpose.
import {
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { focusHome } from "./focus";
import { trapFocus } from "./focusTrap";

export interface ModalProps {
  label: string;
  width?: number;
  style?: CSSProperties;
  /** Added to the backdrop's and the window's own class names. */
  scrimClassName?: string;
  windowClassName?: string;
  /** Data attributes of the backdrop, by which tests and styles find one kind of window. */
  scrimData?: Record<`data-${string}`, string>;
  onBackdrop?: () => void;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  children: ReactNode;
}

export function Modal({
  label,
  width,
  style,
  scrimClassName,
  windowClassName,
  scrimData,
  onBackdrop,
  onKeyDown,
  children,
}: ModalProps) {
  const windowRef = useRef<HTMLDivElement>(null);
  // Read while the window is first drawn, before a field in it takes focus by autofocus.
  const [opener] = useState(() => (typeof document === "undefined" ? null : document.activeElement));

  useEffect(() => {
    const element = windowRef.current;
    if (!element) return;
    const release = trapFocus(element);
    return () => {
      // Focus the closing window held goes back to its opener, else home (a window still open
      // below takes it back from there).
      const now = document.activeElement;
      const lost = !now || now === document.body || element.contains(now);
      release();
      if (!lost) return;
      if (!(opener instanceof HTMLElement && opener.isConnected && opener !== document.body)) {
        focusHome();
        return;
      }
      opener.focus();
      // An opener disabled for the moment (a connection test that asked for this sign-in still
      // runs) cannot take focus: the home takes it meanwhile, or else the opener once enabled.
      if (document.activeElement === opener || focusHome()) return;
      const until = Date.now() + 15000;
      const retry = () => {
        const now = document.activeElement;
        if (!opener.isConnected || (now && now !== document.body) || Date.now() > until) return;
        opener.focus();
        if (document.activeElement !== opener) setTimeout(retry, 100);
      };
      setTimeout(retry, 100);
    };
  }, [opener]);

  const onScrimClick = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onBackdrop?.();
  };
  return (
    <div
      className={scrimClassName ? `modal-scrim ${scrimClassName}` : "modal-scrim"}
      {...scrimData}
      onClick={onBackdrop ? onScrimClick : undefined}
    >
      <div
        ref={windowRef}
        className={windowClassName ? `modal-window ${windowClassName}` : "modal-window"}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        style={{ width, ...style }}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
