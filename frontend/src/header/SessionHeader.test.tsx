// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, type Mounted } from "../layout/testRender";
import { SessionHeader, type SessionHeaderProps } from "./SessionHeader";
import { sessionMetrics, type HeaderSession } from "./metrics";

const session: HeaderSession = {
  id: "s1",
  title: "Fix auth",
  workspaceName: "api → web1",
  branch: "frim/fix-auth",
  tokensUsed: 12345,
  costUsd: 0.456,
  durationLabel: "1m 02s",
  worktreePath: "/home/u/.frim/worktrees/api/fix-auth",
};

function props(overrides: Partial<SessionHeaderProps> = {}): SessionHeaderProps {
  return {
    session,
    remoteLabel: "SSH · web1",
    previewOpen: true,
    onTogglePreview: vi.fn(),
    onRenameSession: vi.fn(),
    onTogglePin: vi.fn(),
    onArchiveSession: vi.fn(),
    onDeleteSession: vi.fn(),
    onCopyLink: vi.fn(),
    onOpenVsCode: vi.fn(),
    ...overrides,
  };
}

let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

describe("SessionHeader", () => {
  it("names the session, its workspace and its host; one pop-over at a time; an entry closes the menu before it acts", () => {
    const p = props();
    mounted = mount(<SessionHeader {...p} />);
    const m = mounted;
    expect(m.get(".session-header-title").textContent).toBe("Fix auth");
    expect(m.get(".session-header-remote").textContent).toBe("SSH · web1");
    click(m.button("Session actions"));
    expect(m.all("[role=menuitem]").map((e) => e.textContent)).toEqual([
      "Rename session",
      "Pin session",
      "Copy session link",
      "Archive session",
      "Delete session",
    ]);
    click(m.button("Session info"));
    expect(m.all("[role=menuitem]")).toEqual([]);
    const info = m.get("[aria-label='Session Metadata']").textContent;
    expect(info).toContain("Context Tokens12,345 / 200K");
    expect(info).toContain("Session Cost$0.46");
    expect(info).toContain("/home/u/.frim/worktrees/api/fix-auth");
    click(m.button("Session actions"));
    click(m.button("Delete session"));
    expect(p.onDeleteSession).toHaveBeenCalledTimes(1);
    expect(m.all("[role=menu]")).toEqual([]);
  });

  it("names the pinned and archived states in its entries; no badge for a local session", () => {
    mounted = mount(
      <SessionHeader {...props({ remoteLabel: undefined, session: { ...session, pinned: true, archived: true } })} />,
    );
    click(mounted.button("Session actions"));
    expect(mounted.all("[role=menuitem]").map((e) => e.textContent)).toContain("Unpin session");
    expect(mounted.all("[role=menuitem]").map((e) => e.textContent)).toContain("Restore session");
    expect(mounted.all(".session-header-remote")).toEqual([]);
  });
});

describe("sessionMetrics", () => {
  it.each<[string, Partial<HeaderSession>, [string, string, string]]>([
    ["counters present", {}, ["12,345 / 200K", "$0.46", "1m 02s"]],
    [
      "counters missing",
      { tokensUsed: undefined, costUsd: undefined, durationLabel: undefined },
      ["0 / 200K", "$0.00", "0s"],
    ],
    ["counters malformed", { tokensUsed: "many" as unknown as number, costUsd: NaN }, ["0 / 200K", "$0.00", "1m 02s"]],
  ])("%s", (_n, fields, [tokens, cost, elapsed]) => {
    const m = sessionMetrics({ ...session, ...fields }, "en-US");
    expect([m.tokens, m.cost, m.elapsed]).toEqual([tokens, cost, elapsed]);
  });
});
