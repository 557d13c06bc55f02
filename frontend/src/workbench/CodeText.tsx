import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import { highlightCodeLine, type CodePiece } from "./highlight";

/** Pieces drawn one span each; past this many, the rest of a line is drawn as one plain span. */
const pieceBudget = 2_000;

function drawnPieces(line: string): CodePiece[] {
  const pieces = highlightCodeLine(line);
  if (pieces.length <= pieceBudget) return pieces;
  // A minified file's single line can hold a hundred thousand tokens: as many spans would stall
  // the page for seconds, so the colours end where the budget does; the text is all there.
  const head = pieces.slice(0, pieceBudget);
  let rest = "";
  for (let i = pieceBudget; i < pieces.length; i++) rest += pieces[i].text;
  head.push({ text: rest, color: "punct" });
  return head;
}

/** One line of code in the highlighter's colours; an empty line keeps its height. */
export const CodeText = memo(function CodeText({ line }: { line: string }) {
  const pieces = drawnPieces(line.endsWith("\r") ? line.slice(0, -1) : line);
  if (pieces.length === 0) return <> </>;
  return (
    <>
      {pieces.map((p, i) => (
        <span key={i} style={{ color: `var(--syn-${p.color})` }}>
          {p.text}
        </span>
      ))}
    </>
  );
});

export const lineHeightPx = 19;
const chunkSize = 120;

/**
 * Rows drawn a chunk at a time, as they come near the visible part of `scroller`: a file of ten
 * thousand lines opens with the first chunks only, and scrolling adds one chunk per frame or
 * so. Chunks not drawn yet hold their estimated height, so the scroll bar is right from the
 * start. Without IntersectionObserver (tests without a layout engine) every chunk is drawn.
 */
export function LazyRows({ count, renderRow, resetKey }: { count: number; renderRow: (index: number) => ReactNode; resetKey: unknown }) {
  const chunks = Math.ceil(count / chunkSize);
  const [drawn, setDrawn] = useState<ReadonlySet<number>>(() => new Set([0]));
  const holder = useRef<HTMLDivElement | null>(null);

  useEffect(() => setDrawn(new Set([0])), [resetKey]);

  useEffect(() => {
    const root = holder.current;
    if (!root || typeof IntersectionObserver === "undefined") return;
    const scroller = root.closest(".code-viewer");
    const observer = new IntersectionObserver(
      (entries) => {
        const seen = entries.filter((e) => e.isIntersecting).map((e) => Number((e.target as HTMLElement).dataset.chunk));
        if (seen.length > 0) setDrawn((old) => (seen.every((n) => old.has(n)) ? old : new Set([...old, ...seen])));
      },
      { root: scroller, rootMargin: "800px 0px" },
    );
    for (const el of root.querySelectorAll("[data-chunk]")) observer.observe(el);
    return () => observer.disconnect();
  }, [chunks, resetKey]);

  const all = typeof IntersectionObserver === "undefined";
  const parts: ReactNode[] = [];
  for (let c = 0; c < chunks; c++) {
    const start = c * chunkSize;
    const end = Math.min(count, start + chunkSize);
    if (all || drawn.has(c)) {
      const rows: ReactNode[] = [];
      for (let i = start; i < end; i++) rows.push(renderRow(i));
      parts.push(
        <div key={c} data-chunk={c} data-drawn="true">
          {rows}
        </div>,
      );
    } else {
      parts.push(<div key={c} data-chunk={c} style={{ height: (end - start) * lineHeightPx }} />);
    }
  }
  return <div ref={holder}>{parts}</div>;
}
