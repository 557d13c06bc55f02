import {
  Camera,
  Check,
  ChevronDown,
  ChevronRight,
  Copy,
  FileCode,
  FilePlus,
  LoaderCircle,
  Pencil,
  RotateCcw,
  Search,
  Terminal,
} from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { anyMarkdownDrawing, MarkdownView } from "../markdown/MarkdownView";
import { copyConfirmMs } from "../markdown/CodeBlock";
import { writeClipboard } from "../native/clipboard";
import type { ApprovalRequest, Message, Session, Step, ToolRow } from "../model/types";
import { ApprovalCard } from "./ApprovalCard";
import { isNearBottom, retryPromptFor } from "./timeline";
import { estimateHeight, messageGapPx, windowRange } from "./windowing";

export interface ConversationViewProps {
  session: Session;
  isStreaming: boolean;
  pendingApproval: ApprovalRequest | null;
  onToggleStep: (messageId: string, stepId: string) => void;
  onSelectFileTab: (fileTabId: string, openDiff: boolean) => void;
  onRetryPrompt?: (prompt: string) => void;
}

const toolIconSize = 12.5;
const durationStyle = { flexShrink: 0, fontFamily: "var(--font-mono)", fontSize: 11, color: "var(--text-tertiary)" } as const;

function ToolIcon({ row }: { row: ToolRow }) {
  const props = { size: toolIconSize, "aria-hidden": true } as const;
  if (row.status === "running") return <LoaderCircle {...props} className="spin-icon" />;
  switch (row.type) {
    case "grep":
      return <Search {...props} />;
    case "execute":
      return <Terminal {...props} />;
    case "create":
      return <FilePlus {...props} />;
    case "edit":
      return <Pencil {...props} />;
    case "screenshot":
      return <Camera {...props} />;
    default:
      return <FileCode {...props} />;
  }
}

interface Handlers {
  toggleStep: (messageId: string, stepId: string) => void;
  pressTool: (row: ToolRow) => void;
  copy: (message: Message) => void;
  retry: (prompt: string) => void;
}

function ToolRowView({ row, open, handlers }: { row: ToolRow; open: boolean; handlers: Handlers }) {
  return (
    <>
      <button
        type="button"
        className="tool-call-row"
        title="Click to inspect tool output or jump to file"
        onClick={() => handlers.pressTool(row)}
      >
        <ToolIcon row={row} />
        <span className="tool-call-label">{row.label}</span>
        <span className="tool-call-target">{row.target}</span>
        <span className="tool-call-duration" style={durationStyle}>{row.status === "running" ? "..." : `${row.durationMs}ms`}</span>
      </button>
      {open && row.output ? <pre className="tool-call-output">{row.output}</pre> : null}
    </>
  );
}

function StepView({
  messageId,
  step,
  openOutputs,
  handlers,
}: {
  messageId: string;
  step: Step;
  openOutputs: ReadonlySet<string>;
  handlers: Handlers;
}) {
  return (
    <div className="step-item">
      <button
        type="button"
        className="step-header-btn"
        aria-expanded={step.expanded}
        onClick={() => handlers.toggleStep(messageId, step.id)}
      >
        <span className={step.status === "running" ? "orange-dot pulsing" : "orange-dot"} />
        <span className="step-title">{step.title}</span>
        {step.expanded ? (
          <ChevronDown size={13} className="step-chevron" aria-hidden />
        ) : (
          <ChevronRight size={13} className="step-chevron" aria-hidden />
        )}
      </button>
      {step.expanded && (
        <div className="step-body">
          {(step.notes ?? []).map((note, i) => (
            <div key={i} className="step-note">
              {note}
            </div>
          ))}
          {step.tools.map((row) => (
            <ToolRowView key={row.id} row={row} open={openOutputs.has(row.id)} handlers={handlers} />
          ))}
        </div>
      )}
    </div>
  );
}

interface MessageViewProps {
  message: Message;
  /** The prompt Retry re-sends, when this message shows Retry. */
  retryPrompt: string | undefined;
  copied: boolean;
  openOutputs: ReadonlySet<string>;
  handlers: Handlers;
}

const MessageView = memo(function MessageView({ message, retryPrompt, copied, openOutputs, handlers }: MessageViewProps) {
  if (message.role === "user") {
    return (
      <div className="user-bubble-wrap" data-message-id={message.id}>
        <div className="user-bubble">{message.content}</div>
      </div>
    );
  }
  const steps = message.steps ?? [];
  const points = message.summaryPoints ?? [];
  return (
    <div className="assistant-block" data-message-id={message.id}>
      {steps.length > 0 && (
        <div className="step-list">
          {steps.map((step) => (
            <StepView key={step.id} messageId={message.id} step={step} openOutputs={openOutputs} handlers={handlers} />
          ))}
        </div>
      )}
      {message.content !== "" && (
        <div className="assistant-lead">
          <MarkdownView text={message.content} />
        </div>
      )}
      {message.summaryTitle && (
        <>
          <div className="assistant-lead">{message.summaryTitle}</div>
          {points.length > 0 && (
            <ol className="summary-list">
              {points.map((point, i) => (
                <li key={i}>
                  <span className="summary-lead">{point.lead}</span>{" "}
                  {point.code && (
                    <>
                      in <code className="inline-code">{point.code}</code>{" "}
                    </>
                  )}
                  {point.body}
                </li>
              ))}
            </ol>
          )}
        </>
      )}
      {!message.isStreaming && message.content !== "" && (
        <div style={{ display: "flex", gap: 4 }}>
          <button type="button" className="md-pre-copy" title="Copy response" onClick={() => handlers.copy(message)}>
            {copied ? <Check size={11} aria-hidden /> : <Copy size={11} aria-hidden />}
            {copied ? "Copied" : "Copy"}
          </button>
          {retryPrompt !== undefined && (
            <button type="button" className="md-pre-copy" title="Re-run last prompt" onClick={() => handlers.retry(retryPrompt)}>
              <RotateCcw size={11} aria-hidden />
              Retry
            </button>
          )}
        </div>
      )}
      {message.isStreaming && (
        <div className="streaming-shimmer">
          <span className="orange-dot pulsing" />
          Frim Agent is working... Press Esc to stop
        </div>
      )}
    </div>
  );
});

interface Viewport {
  top: number;
  height: number;
}

/** Scroll positions this close count as one, so a scroll draws again only every so often. */
const viewportStepPx = 200;

/** The viewport as the window of drawn messages sees it; the same object for a small scroll. */
function viewportOf(el: HTMLElement): (v: Viewport) => Viewport {
  const top = Math.floor(el.scrollTop / viewportStepPx) * viewportStepPx;
  const height = el.clientHeight + viewportStepPx;
  return (v) => (v.top === top && v.height === height ? v : { top, height });
}

function scrollBy(el: HTMLElement, px: number) {
  el.scrollTop += px;
}

const estimates = new WeakMap<Message, number>();
function estimateOf(message: Message): number {
  let h = estimates.get(message);
  if (h === undefined) estimates.set(message, (h = estimateHeight(message)));
  return h;
}

/**
 * The drawn messages and the spacers for the rest. Each drawn message's slot is measured as it
 * changes size; a change above the viewport moves the scroll position by as much, so what the
 * user is reading stays where it is (scroll anchoring is not in every engine, and is turned off
 * here so that no engine does it twice).
 */
function useWindow(
  scroller: React.RefObject<HTMLDivElement | null>,
  messages: readonly Message[],
  viewport: Viewport,
  setViewport: (update: (v: Viewport) => Viewport) => void,
  markOwnScroll: (el: HTMLElement) => void,
  followGrowth: (el: HTMLElement) => void,
) {
  // Mutated by the observer, which then asks for a render: the heights are not state of
  // their own, since a change of one does not move anything drawn, only the window.
  const [heights] = useState(() => new Map<string, number>());
  const [, setMeasured] = useState(0);
  const latest = useLatest({ messages, setViewport });
  const observerRef = useRef<ResizeObserver | null>(null);

  const onResize = useCallback(
    (entries: ResizeObserverEntry[]) => {
      const el = scroller.current;
      if (!el) return;
      const box = el.getBoundingClientRect();
      const list = latest.current.messages;
      let shift = 0;
      let changed = false;
      for (const entry of entries) {
        const node = entry.target as HTMLElement;
        if (node === el) {
          changed = true;
          continue;
        }
        const id = node.dataset.slot;
        if (!id || !node.isConnected) continue;
        const h = node.getBoundingClientRect().height;
        const index = list.findIndex((m) => m.id === id);
        const was = heights.get(id) ?? (index >= 0 ? estimateOf(list[index]) + (index > 0 ? messageGapPx : 0) : h);
        if (h === was) continue;
        heights.set(id, h);
        changed = true;
        // wholly above the viewport before the change: what is in view moved by the difference
        if (node.getBoundingClientRect().bottom - (h - was) <= box.top) shift += h - was;
      }
      if (shift !== 0) {
        scrollBy(el, shift);
        // the timeline's own move, not the user's: it must not decide whether to follow
        markOwnScroll(el);
      }
      if (changed) {
        followGrowth(el);
        latest.current.setViewport(viewportOf(el));
        setMeasured((n) => n + 1);
      }
    },
    [heights, latest, scroller, markOwnScroll, followGrowth],
  );
  const observer = useCallback((): ResizeObserver | null => {
    if (typeof ResizeObserver === "undefined") return null;
    observerRef.current ??= new ResizeObserver(onResize);
    return observerRef.current;
  }, [onResize]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setViewport(viewportOf(el));
    observer()?.observe(el);
    return () => observer()?.unobserve(el);
  }, [observer, scroller, setViewport]);

  const observe = useCallback(
    (node: HTMLDivElement | null) => {
      const o = observer();
      if (!node || !o) return;
      o.observe(node);
      return () => o.unobserve(node);
    },
    [observer],
  );

  const slot = (i: number) => heights.get(messages[i].id) ?? estimateOf(messages[i]) + (i > 0 ? messageGapPx : 0);
  const range = windowRange(messages.length, slot, viewport.top, viewport.height);
  return { range, observe };
}

/** Keeps a callback's identity stable while always calling its latest version. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

export function ConversationView({
  session,
  isStreaming,
  pendingApproval,
  onToggleStep,
  onSelectFileTab,
  onRetryPrompt,
}: ConversationViewProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const [openOutputs, setOpenOutputs] = useState<ReadonlySet<string>>(() => new Set());
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const latest = useLatest({ onToggleStep, onSelectFileTab, onRetryPrompt });

  const toggleStep = useCallback((messageId: string, stepId: string) => latest.current.onToggleStep(messageId, stepId), [latest]);
  const pressTool = useCallback(
    (row: ToolRow) => {
      if (row.fileTabId) latest.current.onSelectFileTab(row.fileTabId, row.type === "edit");
      if (row.output !== undefined) {
        setOpenOutputs((open) => {
          const next = new Set(open);
          if (next.has(row.id)) next.delete(row.id);
          else next.add(row.id);
          return next;
        });
      }
    },
    [latest],
  );
  const copy = useCallback((message: Message) => {
    writeClipboard(message.content);
    setCopiedId(message.id);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopiedId((id) => (id === message.id ? null : id)), copyConfirmMs);
  }, []);
  const retry = useCallback((prompt: string) => latest.current.onRetryPrompt?.(prompt), [latest]);
  const [handlers] = useState<Handlers>(() => ({ toggleStep, pressTool, copy, retry }));

  const [viewport, setViewport] = useState<Viewport>({ top: 0, height: 0 });
  /** Where the timeline's own last scroll to the bottom left it, until the user scrolls. */
  const ownScrollTop = useRef<number | null>(null);
  const markOwnScroll = useCallback((el: HTMLElement) => {
    ownScrollTop.current = el.scrollTop;
  }, []);
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    // A scroll the timeline made itself reports where it left the view, which more streamed
    // text may already have moved away from the bottom: only the user's scrolls decide.
    if (el.scrollTop !== ownScrollTop.current) {
      ownScrollTop.current = null;
      follow.current = isNearBottom(el.scrollHeight, el.scrollTop, el.clientHeight);
    }
    setViewport(viewportOf(el));
  };

  // Following happens in the next frame: reading the content height forces a layout, which the
  // frame has to do anyway; done right after React's commit it would make every streamed update
  // one long task of rendering and layout together.
  const scrollFrame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(scrollFrame.current), []);
  const messages = session.messages;
  // The answer's last text often comes in the same update that ends the turn: it is followed too.
  const wasStreaming = useRef(isStreaming);
  useLayoutEffect(() => {
    const ended = wasStreaming.current && !isStreaming;
    wasStreaming.current = isStreaming;
    if ((!isStreaming && !ended) || !follow.current || scrollFrame.current) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = 0;
      const el = scroller.current;
      if (el && follow.current) {
        el.scrollTop = el.scrollHeight;
        ownScrollTop.current = el.scrollTop;
      }
    });
  }, [messages, isStreaming]);

  // An answer draws its blocks over a few frames (see MarkdownView), during and just after the
  // turn: while blocks are still to come, and once more for the drawing that brings the last of
  // them, each measured growth is followed at once, in the frame that laid it out.
  const tailDrawing = useRef(false);
  const followGrowth = useCallback((el: HTMLElement) => {
    const drawing = anyMarkdownDrawing();
    const wasDrawing = tailDrawing.current;
    tailDrawing.current = drawing;
    if (!follow.current || !(drawing || wasDrawing)) return;
    el.scrollTop = el.scrollHeight;
    markOwnScroll(el);
  }, [markOwnScroll]);

  const retryPrompt = onRetryPrompt && !isStreaming ? retryPromptFor(messages) : undefined;
  const { range, observe } = useWindow(scroller, messages, viewport, setViewport, markOwnScroll, followGrowth);

  return (
    <div className="timeline-scroll" ref={scroller} onScroll={onScroll} data-testid="timeline">
      {range.before > 0 && <div className="timeline-spacer" data-spacer="before" style={{ height: range.before }} aria-hidden />}
      {messages.slice(range.start, range.end).map((message, k) => {
        const i = range.start + k;
        return (
          <div key={message.id} className="timeline-item" data-slot={message.id} ref={observe} style={i > 0 ? { paddingTop: messageGapPx } : undefined}>
            <MessageView
              message={message}
              retryPrompt={i === messages.length - 1 ? retryPrompt : undefined}
              copied={copiedId === message.id}
              openOutputs={openOutputs}
              handlers={handlers}
            />
          </div>
        );
      })}
      {range.after > 0 && <div className="timeline-spacer" data-spacer="after" style={{ height: range.after }} aria-hidden />}
      {pendingApproval && <ApprovalCard request={pendingApproval} />}
    </div>
  );
}
