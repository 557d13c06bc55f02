// Window-wide keys change what the window shows: the open session's choices, or in the
// new-session view the defaults its pills show, never the session hidden behind that view.
import { afterEach, describe, expect, it } from "vitest";
import type { AppView } from "../../model/types";
import { disposeStarted, setup } from "../../session/testing/startedController";
import { actionsOf } from ".";

afterEach(disposeStarted);

function started(view: AppView) {
  const t = setup();
  t.controller.set("activeView", view);
  const hidden = t.state.sessions.find((s) => s.id === t.state.activeSessionId)!;
  return { t, a: actionsOf(t.controller), hidden };
}

const toastsOf = (t: ReturnType<typeof setup>) => t.state.toasts.map((x) => [x.title, x.description]);
const autonomyOf = (t: ReturnType<typeof setup>, id: string) => t.state.sessions.find((s) => s.id === id)!.autonomy;

describe("Ctrl+L", () => {
  it.each<[AppView, string, string | null, string | null]>([
    // view, the default's level after, the session's level after, the toast's description
    ["new_session", "high", "medium", "Switched to HIGH"],
    ["session", "medium", "high", "Switched to HIGH"],
    ["computers", "medium", "medium", null],
  ])("in the %s view changes what that view shows", (view, defaultAfter, sessionAfter, said) => {
    const { t, a, hidden } = started(view);
    expect([t.state.settings.defaultAutonomy, hidden.autonomy]).toEqual(["medium", "medium"]);
    a.runCommand("autonomy");
    expect(t.state.settings.defaultAutonomy).toBe(defaultAfter);
    expect(autonomyOf(t, hidden.id)).toBe(sessionAfter);
    expect(toastsOf(t)).toEqual(said ? [["Autonomy updated", said]] : []);
  });
});

describe("the composer's Shift+Tab", () => {
  it("says Spec Mode ON and OFF as it flips the session's; the pill's own press says nothing", () => {
    const { t, a, hidden } = started("session");
    a.toggleSpecMode(true);
    a.toggleSpecMode(true);
    a.toggleSpecMode();
    expect(t.state.sessions.find((s) => s.id === hidden.id)!.specMode).toBe(true);
    expect(toastsOf(t)).toEqual([
      ["Spec Mode", "ON"],
      ["Spec Mode", "OFF"],
    ]);
  });
});
