import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { writeClipboard } from "../native/clipboard";

export const copyConfirmMs = 1400;

/** The last copy in each group of blocks: which code, and when. */
const copies = new WeakMap<Element, { code: string; at: number }>();

/**
 * Copies a code block's text and notes it against the block's group (`from` is its button):
 * the block drawn anew there just after (written as markup once it is final) still says so.
 */
export function copyCode(code: string, from: Element): void {
  writeClipboard(code);
  const group = from.closest(".md-group");
  if (group) copies.set(group, { code, at: Date.now() });
}

/** How much longer the button of `code` in `group` says "Copied" (ms); 0 when not copied lately. */
export function copiedFor(group: Element, code: string): number {
  const copy = copies.get(group);
  return copy?.code === code ? Math.max(0, copy.at + copyConfirmMs - Date.now()) : 0;
}

export function CodeBlock({ lang, code }: { lang: string; code: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = (button: Element) => {
    copyCode(code, button);
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), copyConfirmMs);
  };

  return (
    <div className="md-pre-wrap">
      <div className="md-pre-header">
        <span>{lang || "code"}</span>
        <button
          type="button"
          className="md-pre-copy"
          title="Copy code block"
          onClick={(event) => copy(event.currentTarget)}
        >
          {copied ? <Check size={11} aria-hidden /> : <Copy size={11} aria-hidden />}
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <pre className="md-pre">
        <code>{code}</code>
      </pre>
    </div>
  );
}
