// The page's root: one session controller for the window's lifetime, read by the layout.
import { loadCompletionChime, playCompletionChime, prepareCompletionChime } from "./conversation/chime";
import { AppLayout } from "./layout/AppLayout";
import { PaneBoundary } from "./layout/PaneBoundary";
import { SessionControllerProvider } from "./session";

const environment = { playCompletionChime, prepareCompletionChime, loadCompletionChime };

export function App() {
  // The panes have boundaries of their own; this one keeps a failure of the frame itself from
  // leaving an empty window.
  return (
    <SessionControllerProvider env={environment}>
      <PaneBoundary name="Frim">
        <AppLayout />
      </PaneBoundary>
    </SessionControllerProvider>
  );
}
