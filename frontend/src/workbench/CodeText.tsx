import { memo, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { highlightCodeLine, type CodePiece } from "./highlight";
import { drawnRange, grownRange, lineHeightPx, rowOffset, type TallRows } from "./rows";

/** Pieces drawn one span each; past this many, the rest of a line is drawn as one plain span. */
const pieceBudget = 2_000;

// Lines seen lately and their drawn pieces: a row scrolled out and back, or the same text on
// both sides of a diff, is not scanned again.
const drawnCache = new Map<string, CodePiece[]>();
const drawnCacheSize = 4_000;

function drawnPieces(line: string): CodePiece[] {
  const hit = drawnCache.get(line);
  if (hit) return hit;
  const pieces = mergedPieces(highlightCodeLine(line));
  if (drawnCache.size >= drawnCacheSize) drawnCache.clear();
  drawnCache.set(line, pieces);
  return pieces;
}

const blank = /^[ \t]*$/;

/**
 * The pieces as drawn: blanks ride along with the piece before them (a space shows no colour),
 * and neighbours of one colour become one span, so a line costs the page a third fewer nodes.
 */
function mergedPieces(all: CodePiece[]): CodePiece[] {
  const out: CodePiece[] = [];
  for (const p of all) {
    const last = out[out.length - 1];
    if (last && (last.color === p.color || blank.test(p.text))) last.text += p.text;
    else if (last && blank.test(last.text)) out[out.length - 1] = { text: last.text + p.text, color: p.color };
    else out.push({ text: p.text, color: p.color });
  }
  if (out.length <= pieceBudget) return out;
  // A minified file's single line can hold a hundred thousand tokens: as many spans would stall
  // the page for seconds, so the colours end where the budget does; the text is all there.
  const head = out.slice(0, pieceBudget);
  let rest = "";
  for (let i = pieceBudget; i < out.length; i++) rest += out[i].text;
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
      {pieces.map((p, i) =>
        // Punctuation takes the line's own colour: as bare text it costs the page no element.
        p.color === "punct" ? (
          p.text
        ) : (
          <span key={i} className={synClass[p.color]}>
            {p.text}
          </span>
        ),
      )}
    </>
  );
});

/** Rows drawn past each edge of the visible part, so a short scroll finds its rows in place. */
const overscanPx = 300;
/** The drawn range moves in steps of this many rows: most scroll events change nothing. */
const stepRows = 8;
/**
 * Rows drawn before the viewer's size is known: about half a screenful of a tall window, so the
 * first drawing is short; the rest follows in the next frame, once the size is known.
 */
const firstRows = 24;
/** Rows new to the page that one drawing brings in at most (see grownRange). */
const frameRows = 32;

interface Window {
  key: unknown;
  first: number;
  last: number;
}

const noTallRows: TallRows = [];

interface Heights {
  key: unknown;
  /** Rows whose height is not one line. */
  tall: TallRows;
}

function sameValues(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

interface RowProps {
  index: number;
  resetKey: unknown;
  version: readonly unknown[];
  renderRow: (index: number) => ReactNode;
}

/**
 * A drawn row, drawn again only when `version` or the rows change: a scroll step then builds
 * only the rows it brings in. The row function is new at every drawing of the list; what the
 * row shows through it is named by `version`.
 */
const LazyRow = memo(
  function LazyRow({ index, renderRow }: RowProps) {
    // A wrapper per row holds its margins, so its height is the whole room the row takes.
    return (
      <div className="lazy-row" data-row={index}>
        {renderRow(index)}
      </div>
    );
  },
  (a, b) => a.index === b.index && a.resetKey === b.resetKey && sameValues(a.version, b.version),
);

/**
 * Rows drawn only near the visible part of the scrolling viewer: a file of ten thousand lines
 * keeps a few dozen rows in the page whatever the scroll position. Every row is one line
 * high except the few holding more (a hunk header, comments): those are measured when drawn and
 * remembered, so the space above and below the drawn rows is worked out rather than laid out
 * row by row, and the scroll position stays put. Without IntersectionObserver (tests without a
 * layout engine) every row is drawn.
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
  /** The values a row's look depends on; while they hold, a drawn row is not drawn again. */
  version: readonly unknown[];
}) {
  const all = typeof IntersectionObserver === "undefined";
  const [win, setWin] = useState<Window>(() => ({ key: resetKey, first: 0, last: Math.min(count, firstRows) }));
  const current = win.key === resetKey ? win : { key: resetKey, first: 0, last: Math.min(count, firstRows) };
  const first = all ? 0 : Math.min(current.first, count);
  const last = all ? count : Math.min(current.last, count);

  const [heights, setHeights] = useState<Heights>(() => ({ key: resetKey, tall: [] }));
  const tall = heights.key === resetKey ? heights.tall : noTallRows;

  const holder = useRef<HTMLDivElement | null>(null);
  // Where the rows start inside the scrolling viewer, and its visible height; taken when the
  // viewer changes size, so a scroll reads only the scroll position and never makes the page lay
  // itself out early.
  const origin = useRef(0);
  const viewHeight = useRef(0);

  // Works out the drawn range from the scroll position; renewed after each drawing, so it sees
  // the rows and heights just drawn.
  const place = useRef<() => void>(() => {});
  // A range drawn short of the wanted one is grown again in the next frame.
  const growing = useRef(0);
  useLayoutEffect(() => {
    place.current = () => {
      const scroller = holder.current?.closest(".code-viewer");
      if (!scroller) return;
      const top = scroller.scrollTop - origin.current;
      const request = { top, height: viewHeight.current, count, tall };
      const wanted = drawnRange({ ...request, overscan: overscanPx, step: stepRows });
      const visible = drawnRange({ ...request, overscan: 0, step: 1 });
      const next = grownRange({ first, last }, wanted, visible, frameRows);
      cancelAnimationFrame(growing.current);
      if (next.first !== wanted.first || next.last !== wanted.last)
        growing.current = requestAnimationFrame(() => place.current());
      setWin((old) =>
        old.key === resetKey && old.first === next.first && old.last === next.last ? old : { key: resetKey, ...next },
      );
    };
  });
  useLayoutEffect(() => () => cancelAnimationFrame(growing.current), []);

  // Row heights come from a ResizeObserver, which reports after the page's own layout: taking
  // them after each drawing instead would lay the page out twice a frame.
  const rowSizes = useRef<{ observer: ResizeObserver | null; seen: Set<Element> }>({ observer: null, seen: new Set() });
  useLayoutEffect(() => {
    const root = holder.current;
    const sizes = rowSizes.current;
    if (!root || all || !sizes.observer) return;
    for (const el of sizes.seen) {
      if (el.parentNode !== root) {
        sizes.observer.unobserve(el);
        sizes.seen.delete(el);
      }
    }
    for (const el of root.children) {
      if (!sizes.seen.has(el)) {
        sizes.observer.observe(el);
        sizes.seen.add(el);
      }
    }
  });

  // The key the observer's reports belong to: rows of other rows report nothing.
  const heightsKey = useRef(resetKey);
  useLayoutEffect(() => {
    heightsKey.current = resetKey;
  }, [resetKey]);

  useLayoutEffect(() => {
    const root = holder.current;
    const scroller = root?.closest(".code-viewer");
    if (!root || !scroller || all || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      origin.current =
        root.getBoundingClientRect().top -
        scroller.getBoundingClientRect().top +
        scroller.scrollTop -
        (Number.parseFloat(root.style.paddingTop) || 0);
      viewHeight.current = scroller.clientHeight;
    };
    const sizes = rowSizes.current;
    sizes.observer = new ResizeObserver((entries) => {
      const key = heightsKey.current;
      const measured: [number, number][] = [];
      for (const e of entries) {
        const i = Number((e.target as HTMLElement).dataset.row);
        if (Number.isNaN(i) || !e.target.isConnected) continue;
        measured.push([i, e.borderBoxSize?.[0]?.blockSize ?? e.contentRect.height]);
      }
      setHeights((old) => {
        const known = new Map(old.key === key ? old.tall : []);
        let changed = old.key !== key;
        for (const [i, h] of measured) {
          const tallRow = Math.abs(h - lineHeightPx) > 0.5;
          if (tallRow && Math.abs((known.get(i) ?? lineHeightPx) - h) > 0.5) {
            known.set(i, h);
            changed = true;
          } else if (!tallRow && known.has(i)) {
            known.delete(i);
            changed = true;
          }
        }
        return changed ? { key, tall: [...known].sort((x, y) => x[0] - y[0]) } : old;
      });
    });
    for (const el of root.children) {
      sizes.observer.observe(el);
      sizes.seen.add(el);
    }
    const onScroll = () => place.current();
    scroller.addEventListener("scroll", onScroll, { passive: true });
    const resized = new ResizeObserver(() => {
      measure();
      place.current();
    });
    // Its first report, after the first layout, also places the first drawn range: measuring
    // here would lay the page out inside the drawing task.
    resized.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", onScroll);
      resized.disconnect();
      sizes.observer?.disconnect();
      sizes.observer = null;
      sizes.seen.clear();
    };
  }, [all]);

  // Other rows, more or fewer of them, or other heights: the drawn range is worked out again.
  const mounted = useRef(false);
  useLayoutEffect(() => {
    if (mounted.current && !all) place.current();
    mounted.current = true;
  }, [all, count, resetKey, tall]);

  // A moved range is laid out at once, in the task that drew it: left to the next scroll event,
  // that event's read of the scroll position would lay it out in the frame's own task, beside
  // the painting of the same rows. The first drawing is left to the frame (see above).
  const laidOut = useRef<{ first: number; last: number } | null>(null);
  useLayoutEffect(() => {
    const was = laidOut.current;
    laidOut.current = { first, last };
    if (all || was === null || (was.first === first && was.last === last)) return;
    void holder.current?.closest(".code-viewer")?.scrollTop;
  }, [all, first, last]);

  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++)
    rows.push(<LazyRow key={i} index={i} resetKey={resetKey} version={version} renderRow={renderRow} />);
  const above = all ? 0 : rowOffset(first, tall);
  const below = all ? 0 : rowOffset(count, tall) - rowOffset(last, tall);
  return (
    <div ref={holder} className="lazy-rows" style={{ paddingTop: above, paddingBottom: below }}>
      {rows}
    </div>
  );
}
