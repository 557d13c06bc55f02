import { memo, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { openExternalUrl } from "../native/commands";
import { finalBlocks, parseMarkdown, startsWithText, type Block, type ParsedMarkdown } from "./blocks";
import { CodeBlock, copiedFor, copyCode, copyConfirmMs } from "./CodeBlock";
import { parseInline, type InlineNode } from "./inline";
import { blockHtml, checkIconHtml, copyIconHtml } from "./markup";
import { refillParked, useParkedGroups } from "./parking";

function openWebLink(event: MouseEvent<Element>, href: string): void {
  // Only exact lower-case web schemes go to the desktop browser; other accepted links
  // (mail addresses, capitalised schemes) keep the webview's own new-context handling.
  if (!href.startsWith("http://") && !href.startsWith("https://")) return;
  event.preventDefault();
  openExternalUrl(href).catch(() => {});
}

function renderNodes(nodes: readonly InlineNode[]): ReactNode[] {
  return nodes.map((node, i) => {
    switch (node.kind) {
      case "text":
        return node.text;
      case "code":
        return (
          <code key={i} className="md-inline-code">
            {node.text}
          </code>
        );
      case "strong":
        return <strong key={i}>{renderNodes(node.children)}</strong>;
      case "em":
        return <em key={i}>{renderNodes(node.children)}</em>;
      case "del":
        return <del key={i}>{renderNodes(node.children)}</del>;
      case "link":
        return (
          <a
            key={i}
            className="md-link"
            href={node.href}
            target="_blank"
            rel="noopener noreferrer"
            onClick={(event) => openWebLink(event, node.href)}
          >
            {node.text}
          </a>
        );
    }
  });
}

/** The text pieces and inline elements of one line. */
export function renderInlineMarkdown(text: string): ReactNode[] {
  return renderNodes(parseInline(text));
}

/**
 * Whether two blocks draw the same. Two blocks of a growing answer's parses that share their
 * list of rows or items are a table or list still being read, whose list the later parse went
 * on with: the earlier block no longer shows what was drawn from it, so they are never the same.
 */
function sameBlock(a: Block, b: Block): boolean {
  if (a === b) return true;
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case "code":
      return b.kind === "code" && a.lang === b.lang && a.code === b.code;
    case "heading":
      return b.kind === "heading" && a.level === b.level && a.text === b.text;
    case "rule":
      return true;
    case "quote":
    case "paragraph":
      return (b as { text: string }).text === a.text;
    case "list":
      return b.kind === "list" && a.items !== b.items && a.ordered === b.ordered && sameStrings(a.items, b.items);
    case "table":
      return (
        b.kind === "table" &&
        a.rows !== b.rows &&
        sameStrings(a.header, b.header) &&
        a.rows.length === b.rows.length &&
        a.rows.every((row, i) => sameStrings(row, b.rows[i]))
      );
  }
}

function sameStrings(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((s, i) => s === b[i]);
}

export const BlockView = memo(
  function BlockView({ block }: { block: Block }) {
    switch (block.kind) {
      case "code":
        return <CodeBlock lang={block.lang} code={block.code} />;
      case "heading": {
        const Tag = `h${block.level}` as const;
        return <Tag className="md-heading">{renderInlineMarkdown(block.text)}</Tag>;
      }
      case "rule":
        return <hr className="md-hr" />;
      case "quote":
        return <blockquote className="md-blockquote">{renderInlineMarkdown(block.text)}</blockquote>;
      case "table":
        return (
          <div className="md-table-wrap">
            <table className="md-table">
              <thead>
                <tr>
                  {block.header.map((cell, i) => (
                    <th key={i}>{renderInlineMarkdown(cell)}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {block.rows.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, i) => (
                      <td key={i}>{renderInlineMarkdown(cell)}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        );
      case "list": {
        const items = block.items.map((item, i) => <li key={i}>{renderInlineMarkdown(item)}</li>);
        return block.ordered ? <ol className="md-list">{items}</ol> : <ul className="md-list">{items}</ul>;
      }
      case "paragraph":
        return <p className="md-p">{renderInlineMarkdown(block.text)}</p>;
    }
  },
  (before, after) => sameBlock(before.block, after.block),
);

/** Blocks drawn as one group: a streamed chunk compares a few groups, not every block. */
const groupSize = 32;

/** The space above a block that follows `before` (px): as the blocks' own rules set it in a group. */
export function blockGap(before: Block, block: Block): number {
  if (block.kind === "heading") return 14;
  return block.kind === "code" || before.kind === "code" ? 12 : 8;
}

/**
 * Brings a group's first `count` elements in line with `blocks`: they are written as markup
 * (see markup.ts) and rewritten only from the first block that differs from what was written
 * (a text replaced rather than grown). The group's components draw the blocks after them, and
 * as those come after every written element, the components never meet one.
 */
function writeMarkup(
  group: HTMLElement,
  written: { blocks: readonly Block[] },
  blocks: readonly Block[],
  count: number,
): void {
  const old = written.blocks;
  const keep = Math.min(old.length, count);
  let same = 0;
  while (same < keep && (old[same] === blocks[same] || sameBlock(old[same], blocks[same]))) same++;
  for (let i = old.length - 1; i >= same; i--) group.children[i].remove();
  let html = "";
  for (let i = same; i < count; i++) html += blockHtml(blocks[i]);
  if (html !== "") {
    const next = group.children[same];
    if (next) next.insertAdjacentHTML("beforebegin", html);
    else group.insertAdjacentHTML("beforeend", html);
    // a code block copied while its component drew it keeps saying so
    for (let i = same; i < count; i++) {
      const block = blocks[i];
      const left = block.kind === "code" ? copiedFor(group, block.code) : 0;
      const button = left > 0 ? group.children[i].querySelector("button.md-pre-copy") : null;
      if (button) confirmCopied(button, left);
    }
  }
  written.blocks = blocks.slice(0, count);
}

/**
 * A group is its own box, redrawn only when one of its blocks changed. Its first `written`
 * blocks, those that no longer change, are markup; the last ones of a growing answer are
 * drawn by their components until they are final. Older groups are not skipped by the engine
 * while off screen: it spent more per streamed frame on skipping them (content-visibility)
 * than on drawing them, and gained nothing on a resize. Far ones are parked instead (parking.ts).
 */
const BlockGroup = memo(
  function BlockGroup({ blocks, written, gap }: { blocks: readonly Block[]; written: number; gap: number }) {
    const box = useRef<HTMLDivElement>(null);
    const [markup] = useState<{ blocks: readonly Block[] }>(() => ({ blocks: [] }));
    useLayoutEffect(() => {
      if (!box.current) return;
      // markup is written over the elements the group had, which a parked group may have given up
      refillParked(box.current);
      writeMarkup(box.current, markup, blocks, written);
    });
    return (
      <div ref={box} className="md-group" data-markup={written} style={{ marginTop: gap || undefined }}>
        {blocks.slice(written).map((block, i) => (
          <BlockView key={written + i} block={block} />
        ))}
      </div>
    );
  },
  // the view keeps a group's list while its blocks are the same (see MarkdownView)
  (before, after) => before.gap === after.gap && before.blocks === after.blocks && before.written === after.written,
);

const copyTimers = new WeakMap<Element, ReturnType<typeof setTimeout>>();

/** A written code block's button says "Copied" for `ms`, as the component's does. */
function confirmCopied(button: Element, ms: number): void {
  button.innerHTML = `${checkIconHtml}Copied`;
  clearTimeout(copyTimers.get(button));
  const restore = () => {
    button.innerHTML = `${copyIconHtml}Copy`;
  };
  copyTimers.set(button, setTimeout(restore, ms));
}

/**
 * Clicks on links and copy buttons of written blocks, which have no handlers of their own:
 * `blocks` are the view's blocks, to copy a code block's own text.
 */
function onWrittenClick(event: MouseEvent<HTMLDivElement>, blocks: readonly Block[]): void {
  const hit = event.target instanceof Element ? event.target.closest("a.md-link, button.md-pre-copy") : null;
  if (!hit) return;
  let element: Element = hit;
  while (element.parentElement && !element.parentElement.classList.contains("md-group"))
    element = element.parentElement;
  const group = element.parentElement;
  if (!group || group.parentElement !== event.currentTarget) return;
  const index = Array.prototype.indexOf.call(group.children, element) as number;
  if (index >= Number(group.dataset.markup)) return; // drawn by its component, which handles it
  if (hit instanceof HTMLAnchorElement) {
    openWebLink(event, hit.getAttribute("href") ?? "");
    return;
  }
  const g = Array.prototype.indexOf.call(event.currentTarget.children, group) as number;
  const block = blocks[g * groupSize + index];
  copyCode(block?.kind === "code" ? block.code : (element.querySelector("pre code")?.textContent ?? ""), hit);
  confirmCopied(hit, copyConfirmMs);
}

/**
 * Blocks new to the page that one drawing of a growing answer brings in; the rest come in the
 * drawings of the next frames. A streamed update can carry a few hundred lines, and drawing
 * all their blocks at once would hold one frame for tens of milliseconds (with 16 a frame, a
 * long answer's frames still went over 50 ms once the page was large). Eight a frame keeps up
 * with about 480 blocks a second, far more than a model writes; a larger backlog (an answer
 * arriving faster than that) is drawn within about `catchUpDrawings` frames instead.
 */
export const newBlocksPerDrawing = 8;
export const catchUpDrawings = 30;

/**
 * How many blocks the next drawing shows, of `total`, after `drawn`: at most the pacing's share,
 * and no more than `due` (the blocks the clock has reached, see revealSpanMs) but at least one.
 */
export function blocksToShow(drawn: number, total: number, due = total): number {
  const most = Math.max(newBlocksPerDrawing, Math.ceil((total - drawn) / catchUpDrawings));
  return Math.min(total, drawn + Math.min(most, Math.max(1, due - drawn)));
}

/**
 * A streamed answer's text arrives in updates some 90 to 100 ms apart (the live text's
 * throttle). Shown as it comes, the screen would stand still between them: while `reveal` is on,
 * each update's new text is shown over this long instead, each drawing showing the share of it
 * that the time since the update has reached, so the answer moves at every frame until the next
 * update comes (what is left then is shared out with the next update's text). The share goes by
 * the clock, not by the drawings: the engine draws as soon as the last drawing is on the screen,
 * often twice a screen refresh, and a fixed number of drawings was over in half the time, leaving
 * the screen still for the rest of it.
 */
export const revealSpanMs = 100;
/**
 * New text past this length is shown at once, and its blocks over the same span by the block
 * pacing (see blocksToShow): an update that large brings more blocks than a drawing shows, and
 * cutting its text as well would only add a parse to every drawing.
 */
export const revealMaxChars = 2_000;

/**
 * How much of a growing text of `length` the next drawing shows: `shown` is shown so far, `from`
 * was shown when the update came, `elapsedMs` ago. Each drawing shows at least one more unit.
 */
export function revealedLength(from: number, shown: number, length: number, elapsedMs: number): number {
  return Math.min(length, Math.max(shown + 1, reachedByClock(from, length, elapsedMs)));
}

/** Of what grew from `from` to `total` (text or blocks) `elapsedMs` ago, how far the clock has reached. */
const reachedByClock = (from: number, total: number, elapsedMs: number) =>
  from + Math.ceil((total - from) * Math.min(1, Math.max(0, elapsedMs) / revealSpanMs));

/** `text` cut at `length`, never between the two halves of a surrogate pair. */
function cutText(text: string, length: number): string {
  if (length >= text.length) return text;
  const code = text.charCodeAt(length - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? length + 1 : length);
}

/**
 * A text longer than this drawn for the first time (a long stored answer opened) is not drawn in
 * one task: parsing 1.4 MB of markdown and laying out all its blocks holds the window for seconds.
 * Its first `openFirstChars` are drawn at once, which fills the view from its top, and each next
 * drawing parses and draws a slice more, cut at a line's end, until the whole is there. Shorter
 * answers (nearly all) are drawn whole, so a message that comes into view while the conversation
 * is scrolled is there at once.
 */
export const openWholeChars = 48 * 1024;
export const openFirstChars = 8 * 1024;

/**
 * The slice of a text being opened that a drawing adds (chars). Laying its blocks out is most of
 * what a drawing costs, and that differs by machine, by load and by the kind of blocks: the slice
 * follows the time between the view's drawings towards `openFrameMs`, within these bounds.
 */
export const openSlice = { first: 16 * 1024, least: 2 * 1024, most: 48 * 1024 };
export const openFrameMs = 24;

/** The next slice after one of `slice` chars whose drawing took `gapMs` from frame to frame. */
export function nextOpenSlice(slice: number, gapMs: number): number {
  if (gapMs > openFrameMs * 1.2) return Math.max(openSlice.least, Math.floor((slice * openFrameMs) / gapMs));
  if (gapMs < openFrameMs * 0.8) return Math.min(openSlice.most, Math.floor(slice * 1.2));
  return slice;
}

/** Where `text` is cut to show about `length` of it: just past the line break at or after it. */
export function lineCut(text: string, length: number): number {
  if (length >= text.length) return text.length;
  const end = text.indexOf("\n", length);
  return end < 0 ? text.length : end + 1;
}

/**
 * A drawing due within this long (ms) after a key was pressed waits one frame: the frame that
 * shows the key is then not also the one that lays out new blocks. Right after a long answer
 * ends its last blocks are still being drawn, a frame's worth at a time, and every key typed in
 * that while waited for a drawing's layout before it was on the screen.
 */
export const keyYieldMs = 40;

/** When the last key was pressed in the page (performance.now()). */
let keyAt = -Infinity;
let keysHeard = false;

/** Forgets the last key pressed, as if none had been: a test's key does not reach the next test. */
export function forgetKeyPress(): void {
  keyAt = -Infinity;
}

function hearKeys(): void {
  if (keysHeard || typeof window === "undefined") return;
  keysHeard = true;
  window.addEventListener("keydown", () => void (keyAt = performance.now()), { capture: true, passive: true });
}

/** The views with blocks still to come (see anyMarkdownDrawing). */
const drawingViews = new Set<object>();

/**
 * Whether some answer of a turn still has blocks to draw in the next frames: a view that follows
 * the answer keeps following until they are all there. A stored answer drawn over frames as it
 * is opened is not followed: nothing scrolls while no turn runs. Asked at every measured change,
 * so it looks at no element.
 */
export function anyMarkdownDrawing(): boolean {
  return drawingViews.size > 0;
}

/**
 * Markdown as page elements; raw HTML in the text stays literal text. With `reveal` (an answer
 * still streaming), text that grows at its end is shown over the next frames (see revealSpanMs).
 */
export const MarkdownView = memo(function MarkdownView({ text, reveal = false }: { text: string; reveal?: boolean }) {
  // The last parse, continued when the text grows at its end (see parseMarkdown), and how many
  // blocks the last drawing showed (none yet: the first drawing shows every block, as a stored
  // answer is drawn whole); the whole text last given, how much of it was shown, and while it is
  // revealed, when its last update came and how much text (or, for an update shown at once, how
  // many blocks) was shown then (-1: not revealing that way).
  const [last] = useState<{
    parsed: ParsedMarkdown | null;
    drawn: number;
    groups: (readonly Block[])[];
    text: string;
    revealed: number;
    revealAt: number;
    revealFrom: number;
    blocksFrom: number;
    opening: boolean;
    slice: number;
    frameAt: number;
    streamed: boolean;
    yieldedTo: number;
  }>(() => ({
    parsed: null,
    drawn: -1,
    groups: [],
    text: "",
    revealed: 0,
    revealAt: 0,
    revealFrom: -1,
    blocksFrom: -1,
    opening: false,
    slice: openSlice.first,
    frameAt: 0,
    streamed: false,
    yieldedTo: -Infinity,
  }));
  const [, drawMore] = useState(0);
  const frames = typeof requestAnimationFrame === "function";
  if (reveal) last.streamed = true;
  // A long text drawn the first time is drawn over frames (see openWholeChars), from its top; so
  // is a text that replaces the one being drawn so.
  if (frames && (last.drawn < 0 ? text.length > openWholeChars : last.opening && !startsWithText(text, last.text))) {
    last.opening = true;
    last.revealed = 0;
    last.slice = openSlice.first;
    last.frameAt = 0;
  }
  const paced = last.drawn >= 0 && frames;
  const revealing = paced && reveal && !last.opening;
  const now = revealing ? performance.now() : 0;
  // Whether the text starts with the one last given, where that is known without comparing the
  // two again: the parse then goes on from the last one without a comparison of its own.
  let grew = text === last.text;
  if (!revealing) {
    last.revealFrom = -1;
    last.blocksFrom = -1;
  } else if (text !== last.text) {
    // an update: new text at its end is shown by the share of it the time since it came has
    // reached, as text when it is short, else as blocks
    grew = startsWithText(text, last.text);
    const grows = grew && last.revealed < text.length;
    const short = text.length - last.revealed <= revealMaxChars;
    last.revealAt = now;
    last.revealFrom = grows && short ? last.revealed : -1;
    last.blocksFrom = grows && !short ? last.drawn : -1;
  }
  const elapsed = now - last.revealAt;
  const revealed = last.opening
    ? lineCut(text, last.revealed + (last.revealed === 0 ? openFirstChars : last.slice))
    : last.revealFrom >= 0
      ? revealedLength(last.revealFrom, last.revealed, text.length, elapsed)
      : text.length;
  last.text = text;
  const shownText = cutText(text, revealed);
  // what was parsed last is a prefix of the text given last, so of this one when that grew
  const parsed = useMemo(
    () =>
      (last.parsed = parseMarkdown(
        shownText,
        last.parsed,
        grew && last.parsed !== null && shownText.length >= last.parsed.source.length ? true : undefined,
      )),
    [shownText, last, grew],
  );
  const blocks = parsed.blocks;
  const due = last.blocksFrom >= 0 ? reachedByClock(last.blocksFrom, blocks.length, elapsed) : blocks.length;
  // an opened text's slices are drawn whole: each is about as much as a drawing can take
  const shown = paced && !last.opening ? blocksToShow(last.drawn, blocks.length, due) : blocks.length;
  const complete = shownText.length >= text.length;
  useLayoutEffect(() => {
    last.drawn = shown;
    last.revealed = shownText.length;
    if (complete) last.opening = false;
    if (shown >= blocks.length && complete) {
      drawingViews.delete(last);
      return;
    }
    if (last.streamed) drawingViews.add(last);
    hearKeys();
    let frame = 0;
    const draw = (at: number) => {
      const sinceKey = performance.now() - keyAt;
      if (keyAt !== last.yieldedTo && sinceKey >= 0 && sinceKey < keyYieldMs) {
        last.yieldedTo = keyAt;
        last.frameAt = 0; // the frame left out is no measure of a slice
        frame = requestAnimationFrame(draw);
        return;
      }
      if (last.opening) {
        if (last.frameAt > 0) last.slice = nextOpenSlice(last.slice, at - last.frameAt);
        last.frameAt = at;
      }
      drawMore((n) => n + 1);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  });
  useLayoutEffect(() => () => void drawingViews.delete(last), [last]);
  // A group's list is kept while its blocks are the same ones: a growing answer changes only
  // its last groups, and its earlier ones are not copied again at every drawing.
  const groups: (readonly Block[])[] = [];
  for (let at = 0, g = 0; at < shown; at += groupSize, g++) {
    const end = Math.min(shown, at + groupSize);
    const kept = last.groups[g];
    const same = kept !== undefined && kept.length === end - at && kept.every((b, k) => b === blocks[at + k]);
    groups.push(same ? kept : blocks.slice(at, end));
  }
  last.groups = groups;
  const body = useRef<HTMLDivElement>(null);
  useParkedGroups(body, groups);
  // Blocks that will not change as the answer grows are written as markup.
  const written = Math.min(shown, finalBlocks(parsed));
  return (
    // Marked while blocks (or text) are still to come.
    <div
      ref={body}
      className="md-body"
      data-drawing={shown < blocks.length || !complete ? "" : undefined}
      onClick={(event) => onWrittenClick(event, blocks)}
    >
      {groups.map((group, i) => (
        <BlockGroup
          key={i}
          blocks={group}
          written={Math.max(0, Math.min(group.length, written - i * groupSize))}
          gap={i > 0 ? blockGap(blocks[i * groupSize - 1], group[0]) : 0}
        />
      ))}
    </div>
  );
});
