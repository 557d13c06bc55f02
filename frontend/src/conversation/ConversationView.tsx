// The conversation of the open session: its messages, drawn in a window around the viewport
// (messageWindow.ts), each by MessageView, the approval card of a waiting tool, and the scroll
// that follows a streaming answer unless the user scrolled away.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { anyMarkdownDrawing } from "../markdown/MarkdownView";
import { copyConfirmMs } from "../markdown/CodeBlock";
import { writeClipboard } from "../native/clipboard";
import type { ApprovalRequest, Message, Session, ToolRow } from "../model/types";
import { ApprovalCard } from "./ApprovalCard";
import { isNearBottom, retryPromptFor } from "./timeline";
import { messageGapPx } from "./windowing";
import { type Handlers, MessageView } from "./MessageView";
import { type Viewport, viewportOf, useLatest, useWindow } from "./messageWindow";

export interface ConversationViewProps {
  session: Session;
  isStreaming: boolean;
  pendingApproval: ApprovalRequest | null;
  onToggleStep: (messageId: string, stepId: string) => void;
  onSelectFileTab: (fileTabId: string, openDiff: boolean) => void;
  onRetryPrompt?: (prompt: string) => void;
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

  const toggleStep = useCallback(
    (messageId: string, stepId: string) => latest.current.onToggleStep(messageId, stepId),
    [latest],
  );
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
  // Another session opens at its top, as it does the first time, and is drawn there from the
  // first render: the scroll position the last session was left at means nothing in this one.
  const [shownSession, setShownSession] = useState(session.id);
  if (shownSession !== session.id) {
    setShownSession(session.id);
    setViewport((v) => (v.top === 0 ? v : { top: 0, height: v.height }));
  }
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // Where the user left the last session says nothing about this one: it follows its stream
    // only when its top is also its end.
    follow.current = isNearBottom(el.scrollHeight, 0, el.clientHeight);
    if (el.scrollTop === 0) return;
    el.scrollTop = 0;
    // the timeline's own move, not the user's
    ownScrollTop.current = el.scrollTop;
  }, [shownSession]);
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
  const followGrowth = useCallback(
    (el: HTMLElement) => {
      const drawing = anyMarkdownDrawing();
      const wasDrawing = tailDrawing.current;
      tailDrawing.current = drawing;
      if (!follow.current || !(drawing || wasDrawing)) return;
      el.scrollTop = el.scrollHeight;
      markOwnScroll(el);
    },
    [markOwnScroll],
  );

  const retryPrompt = onRetryPrompt && !isStreaming ? retryPromptFor(messages) : undefined;
  const { range, observe } = useWindow(scroller, messages, viewport, setViewport, markOwnScroll, followGrowth);

  return (
    <div className="timeline-scroll" ref={scroller} onScroll={onScroll} data-testid="timeline">
      {range.before > 0 && (
        <div className="timeline-spacer" data-spacer="before" style={{ height: range.before }} aria-hidden />
      )}
      {messages.slice(range.start, range.end).map((message, k) => {
        const i = range.start + k;
        return (
          <div
            key={message.id}
            className="timeline-item"
            data-slot={message.id}
            ref={observe}
            style={i > 0 ? { paddingTop: messageGapPx } : undefined}
          >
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
      {range.after > 0 && (
        <div className="timeline-spacer" data-spacer="after" style={{ height: range.after }} aria-hidden />
      )}
      {pendingApproval && <ApprovalCard request={pendingApproval} />}
    </div>
  );
}
