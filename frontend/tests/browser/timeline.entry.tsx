// The conversation view alone, holding a long session the way the controller would: the
// windowed-timeline tests drive it through window.__timeline.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { ConversationView } from "../../src/conversation/ConversationView";
import type { Message, Session } from "../../src/model/types";
import "../../src/styles/tokens.css";
import "../../src/styles/base.css";
import "../../src/styles/components.css";

const count = Number(new URLSearchParams(location.search).get("messages") ?? "500");

/** Each message's text names it, so a test can tell which messages it has seen. */
function message(i: number): Message {
  if (i % 2 === 0)
    return { id: `m${i}`, role: "user", content: `Prompt number ${i}: why does handler_${i} retry?`, timestamp: "Now" };
  const lines = 3 + (i % 7) * 6; // answers of different heights
  return {
    id: `m${i}`,
    role: "assistant",
    timestamp: "Now",
    content: [
      `### Answer number ${i}`,
      ...Array.from({ length: lines }, (_, k) => `- line ${k} of answer ${i}, with \`code\` and **bold** text`),
    ].join("\n"),
    steps: [
      {
        id: `s${i}`,
        title: `Inspecting handler_${i}.ts`,
        status: "done",
        expanded: false,
        notes: [`Read handler_${i} and its tests.`],
        tools: [
          {
            id: `t${i}`,
            type: "read",
            label: "Read",
            target: `src/handler_${i}.ts`,
            status: "done",
            durationMs: 12,
            output: `output of tool ${i}`,
          },
        ],
      },
    ],
  };
}

const initial: Session = {
  id: "sess-long",
  title: "Long",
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

interface Driver {
  /** Starts a turn: a prompt and an empty streaming answer at the end. */
  startTurn(prompt: string): void;
  /** Appends text to the streaming answer. */
  stream(text: string): void;
  endTurn(): void;
  /** Opens another session: a prompt and a stored answer of `content`. */
  openStored(content: string): void;
  retried: string[];
}

function App() {
  const [session, setSession] = useState(initial);
  const [isStreaming, setStreaming] = useState(false);
  const driver = window as unknown as { __timeline: Driver };
  driver.__timeline ??= {
    retried: [],
    startTurn(prompt) {
      const n = Date.now();
      setStreaming(true);
      setSession((s) => ({
        ...s,
        messages: [
          ...s.messages,
          { id: `u-${n}`, role: "user", content: prompt, timestamp: "Now" },
          { id: `a-${n}`, role: "assistant", content: "", timestamp: "Now", isStreaming: true },
        ],
      }));
    },
    stream(text) {
      setSession((s) => ({
        ...s,
        messages: [...s.messages.slice(0, -1), { ...s.messages.at(-1)!, content: s.messages.at(-1)!.content + text }],
      }));
    },
    openStored(content) {
      const n = Date.now();
      setSession((s) => ({
        ...s,
        id: `sess-stored-${n}`,
        messages: [
          { id: `su-${n}`, role: "user", content: "An earlier question", timestamp: "1d" },
          { id: `sa-${n}`, role: "assistant", content, timestamp: "1d" },
        ],
      }));
    },
    endTurn() {
      setStreaming(false);
      setSession((s) => ({
        ...s,
        messages: [...s.messages.slice(0, -1), { ...s.messages.at(-1)!, isStreaming: false }],
      }));
    },
  };
  const toggleStep = (messageId: string, stepId: string) =>
    setSession((s) => ({
      ...s,
      messages: s.messages.map((m) =>
        m.id === messageId
          ? { ...m, steps: m.steps?.map((st) => (st.id === stepId ? { ...st, expanded: !st.expanded } : st)) }
          : m,
      ),
    }));
  return (
    <div className="agent-pane" style={{ height: "100%", display: "flex", flexDirection: "column" }}>
      <ConversationView
        session={session}
        isStreaming={isStreaming}
        pendingApproval={null}
        onToggleStep={toggleStep}
        onSelectFileTab={() => {}}
        onRetryPrompt={(p) => driver.__timeline.retried.push(p)}
      />
    </div>
  );
}

const host = document.getElementById("root")!;
host.style.cssText = "display:flex;flex-direction:column;height:100vh";
createRoot(host).render(<App />);
