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

// Classes rather than inline styles: a style object per span costs a property write each, and a
// long file has tens of thousands of spans.
const synClass: Record<CodePiece["color"], string> = {
  comment: "syn-comment",
  string: "syn-string",
  number: "syn-number",
  keyword: "syn-keyword",
  type: "syn-type",
  ident: "syn-ident",
  punct: "syn-punct",
};

/** One line of code in the highlighter's colours; an empty line keeps its height. */
export const CodeText = memo(function CodeText({ line }: { line: string }) {
  const pieces = drawnPieces(line.endsWith("\r") ? line.slice(0, -1) : line);
  if (pieces.length === 0) return <> </>;
  return (
    <>
      {pieces.map((p, i) => (
        <span key={i} className={synClass[p.color]}>
          {p.text}
        </span>
      ))}
    </>
  );
});

export const lineHeightPx = 19;
const chunkSize = 24;

interface ChunkProps {
  index: number;
  start: number;
  end: number;
  drawn: boolean;
  /** The height a chunk not drawn holds: what it measured when last drawn, else an estimate. */
  height: number;
  renderRow: (index: number) => ReactNode;
  /** The values a row's look depends on; the row function alone does not redraw a chunk. */
  version: readonly unknown[];
}

const Chunk = memo(
  function Chunk({ index, start, end, drawn, height, renderRow }: ChunkProps) {
    if (!drawn) return <div data-chunk={index} style={{ height }} />;
    const rows: ReactNode[] = [];
    for (let i = start; i < end; i++) rows.push(renderRow(i));
    return (
      <div data-chunk={index} data-drawn="true">
        {rows}
      </div>
    );
  },
  (a, b) =>
    a.index === b.index &&
    a.start === b.start &&
    a.end === b.end &&
    a.drawn === b.drawn &&
    a.height === b.height &&
    a.version.length === b.version.length &&
    a.version.every((v, i) => v === b.version[i]),
);

/** The chunks near the visible part, and the heights chunks had when last drawn. */
interface Near {
  key: unknown;
  set: ReadonlySet<number>;
  heights: ReadonlyMap<number, number>;
}

const startNear = (key: unknown): Near => ({ key, set: new Set([0]), heights: new Map() });

/**
 * Rows drawn a chunk at a time, only the chunks near the visible part of the scrolling viewer:
 * a file of ten thousand lines keeps a few hundred rows in the page whatever the scroll
 * position, and scrolling draws the chunks it reaches and drops the ones it leaves. A chunk
 * not drawn holds the height it had when last drawn (comments make some taller), so the scroll
 * position stays put. Without IntersectionObserver (tests without a layout engine) every
 * chunk is drawn.
 */
export function LazyRows({
  count,
  renderRow,
  resetKey,
  version,
}: {
  count: number;
  renderRow: (index: number) => ReactNode;
  /** Other rows altogether (another file): drawing starts over from the top. */
  resetKey: unknown;
  version: readonly unknown[];
}) {
  const chunks = Math.ceil(count / chunkSize);
  const [near, setNear] = useState<Near>(() => startNear(resetKey));
  const current = near.key === resetKey ? near : startNear(resetKey);
  const holder = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const root = holder.current;
    if (!root || typeof IntersectionObserver === "undefined") return;
    const scroller = root.closest(".code-viewer");
    const observer = new IntersectionObserver(
      (entries) => {
        const enter: number[] = [];
        const leave: [number, number | null][] = [];
        for (const e of entries) {
          const n = Number((e.target as HTMLElement).dataset.chunk);
          if (e.isIntersecting) enter.push(n);
          else leave.push([n, (e.target as HTMLElement).dataset.drawn ? e.boundingClientRect.height : null]);
        }
        setNear((old) => {
          const base = old.key === resetKey ? old : startNear(resetKey);
          const set = new Set(base.set);
          const heights = new Map(base.heights);
          for (const [n, height] of leave) {
            set.delete(n);
            if (height !== null) heights.set(n, height);
          }
          for (const n of enter) set.add(n);
          const same = base === old && set.size === old.set.size && [...set].every((n) => old.set.has(n)) && heights.size === old.heights.size;
          return same ? old : { key: resetKey, set, heights };
        });
      },
      { root: scroller, rootMargin: "600px 0px" },
    );
    for (const el of root.querySelectorAll("[data-chunk]")) observer.observe(el);
    return () => observer.disconnect();
  }, [chunks, resetKey]);

  const all = typeof IntersectionObserver === "undefined";
  const parts: ReactNode[] = [];
  for (let c = 0; c < chunks; c++) {
    const start = c * chunkSize;
    const end = Math.min(count, start + chunkSize);
    const height = current.heights.get(c) ?? (end - start) * lineHeightPx;
    parts.push(
      <Chunk key={c} index={c} start={start} end={end} drawn={all || current.set.has(c)} height={height} renderRow={renderRow} version={version} />,
    );
  }
  return <div ref={holder}>{parts}</div>;
}
