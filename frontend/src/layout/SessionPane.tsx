// A session's pane: its header, the conversation and the composer, and the workbench beside
// them. The first frame is the new-session view, so this comes in a chunk of its own with the
// workbench (sessionViews.ts), fetched after the first frame.
import { Suspense } from "react";
import { ComposerPane } from "../composer";
import { ConversationPane } from "../conversation";
import { SessionHeaderPane } from "../header/SessionHeaderPane";
import type { WorkbenchMode } from "../model/types";
import { shallowEqual, useSessionActions, useSessionStore, type SessionState } from "../session";
import { Sash, useShownWhenLoaded, type LazyView } from "../ui";
import { workbenchModeViews } from "../workbench/modes";
import { WorkbenchHost } from "./lazyViews";
import { workbenchLimits } from "./limits";
import { PaneBoundary } from "./PaneBoundary";

const workbenchOf = (s: SessionState) => ({ open: s.previewOpen, width: s.workbenchWidth, mode: s.workbenchMode });

export const workbenchViews = (mode: WorkbenchMode | null): LazyView<never>[] =>
  mode === null ? [] : [WorkbenchHost, ...workbenchModeViews(mode)];

export function SessionPane({ sessionId }: { sessionId: string }) {
  const c = useSessionActions();
  const workbench = useSessionStore(workbenchOf, shallowEqual);
  // Opening the workbench the first time keeps the conversation as it is until the pane's code
  // has arrived, and then shows the whole pane at once.
  const workbenchOpen = useShownWhenLoaded(workbench.open ? workbench.mode : null, workbenchViews) !== null;
  return (
    <>
      <PaneBoundary name="Session header" resetKey={sessionId}>
        <SessionHeaderPane />
      </PaneBoundary>
      <div className="workspace-split">
        <section className="agent-pane">
          <PaneBoundary name="Conversation" resetKey={sessionId}>
            <ConversationPane />
          </PaneBoundary>
          <PaneBoundary name="Composer" resetKey={sessionId}>
            <ComposerPane />
          </PaneBoundary>
        </section>
        {workbenchOpen && (
          <>
            <Sash
              side="right"
              width={workbench.width}
              {...workbenchLimits}
              onWidth={(w) => c.set("workbenchWidth", w)}
            />
            <aside className="preview-pane" style={{ width: workbench.width }} data-workbench-mode={workbench.mode}>
              <PaneBoundary name="Workbench" resetKey={sessionId}>
                <Suspense fallback={null}>
                  <WorkbenchHost />
                </Suspense>
              </PaneBoundary>
            </aside>
          </>
        )}
      </div>
    </>
  );
}
