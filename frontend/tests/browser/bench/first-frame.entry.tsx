// The conversation of a long session, drawn once: the first-frame benchmark's page.
import { createRoot } from "react-dom/client";
import { ConversationView } from "../../../src/conversation/ConversationView";
import type { Message, Session } from "../../../src/model/types";
import "../../../src/styles/tokens.css";
import "../../../src/styles/base.css";
import "../../../src/styles/components.css";

const count = Number(new URLSearchParams(location.search).get("messages") ?? "500");

function message(i: number): Message {
  if (i % 2 === 0)
    return {
      id: `u${i}`,
      role: "user",
      content: `Question ${i}: why does handler_${i} retry?\nIt seems slow.`,
      timestamp: "Now",
    };
  return {
    id: `a${i}`,
    role: "assistant",
    timestamp: "Now",
    content: [
      `### Answer ${i}`,
      `The **handler** retries because \`backoff(${i})\` is *exponential*; see [docs](https://example.com/${i}).`,
      "",
      "- first reason",
      "- second reason",
      "",
      "```ts",
      `export const attempt${i} = retry(() => call(${i}), { times: 3 });`,
      "```",
    ].join("\n"),
    steps: [
      {
        id: `s${i}`,
        title: `Inspecting handler_${i}.ts`,
        status: "done",
        expanded: i % 10 === 1,
        notes: ["Read the handler and its tests."],
        tools: [
          {
            id: `t${i}`,
            type: "read",
            label: "Read",
            target: `src/handler_${i}.ts`,
            status: "done",
            durationMs: 12,
            output: "export function handler() {}",
          },
        ],
      },
    ],
  };
}

const session: Session = {
  id: "sess-bench",
  title: "Bench",
  workspaceId: "home",
  workspaceName: "Home",
  workspaceKind: "local",
  branch: "main",
  status: "completed",
  updatedLabel: "Now",
  modelId: "m",
  reasoning: "medium",
  autonomy: "medium",
  specMode: false,
  tokensUsed: 0,
  costUsd: 0,
  durationLabel: "1s",
  files: [],
  diffComments: [],
  designComments: [],
  messages: Array.from({ length: count }, (_, i) => message(i)),
};

const bench = window as unknown as { __firstFrameMs: number; __allMs: number; __longTasks: number[] };
bench.__longTasks = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) bench.__longTasks.push(entry.duration);
}).observe({ type: "longtask" });

const host = document.getElementById("root")!;
host.style.cssText = "display:flex;flex-direction:column;height:100vh";
const started = performance.now();
createRoot(host).render(
  <div className="agent-pane" style={{ height: "100%" }}>
    <ConversationView
      session={session}
      isStreaming={false}
      pendingApproval={null}
      onToggleStep={() => {}}
      onSelectFileTab={() => {}}
      onRetryPrompt={() => {}}
    />
  </div>,
);
// The frame after the one that shows the first paint of the timeline.
const waitForTimeline = () => {
  if (!document.querySelector(".timeline-scroll")) return requestAnimationFrame(waitForTimeline);
  requestAnimationFrame(() => {
    bench.__firstFrameMs = performance.now() - started;
    requestAnimationFrame(waitForAll);
  });
};
// Then the frame after which the drawn window no longer changes (only the messages near the
// viewport are drawn; their measured heights may move the window once).
let lastDrawn = -1;
const waitForAll = () => {
  const drawn = document.querySelectorAll(".timeline-item").length;
  if (drawn !== lastDrawn) {
    lastDrawn = drawn;
    return requestAnimationFrame(waitForAll);
  }
  bench.__allMs = performance.now() - started;
  (bench as unknown as { __drawn: number }).__drawn = drawn;
};
requestAnimationFrame(waitForTimeline);
