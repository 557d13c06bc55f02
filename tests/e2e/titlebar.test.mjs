// The real program under Xvfb, its title bar used with the real X pointer (xdotool), not
// through WebDriver: a double click maximises and restores, and pressing and moving drags
// the window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchApp, x11, sleep, waitFor } from "./harness.mjs";
import { activateWindow, frimWindows, pageDriver } from "./page.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";

let app;
let page;
let win;
before(async () => {
  app = await launchApp();
  page = pageDriver(app);
  await page.waitFor(".win-titlebar-drag");
  win = frimWindows(app.display)[0];
  assert.ok(win, "a visible window titled Frim");
  await activateWindow(app.display, win);
});
after(async () => {
  await app?.close();
});

const xdo = (...args) => x11(app.display, "xdotool", args.map(String));
const maximized = async () => (await app.invoke("get_window_state")).value.isMaximized;
const position = () => {
  const out = xdo("getwindowgeometry", win);
  const [, x, y] = /Position: (-?\d+),(-?\d+)/.exec(out);
  return { x: Number(x), y: Number(y) };
};

/** A point of the drag region's empty area, in the window's own coordinates. */
async function dragRegionPoint() {
  return app.exec(`const r = document.querySelector(".win-titlebar-drag").getBoundingClientRect();
    return { x: Math.round(r.left + r.width * 0.7), y: Math.round(r.top + r.height / 2) };`);
}

async function doubleClickTitleBar() {
  const { x, y } = await dragRegionPoint();
  xdo("mousemove", "--window", win, x, y);
  await sleep(100);
  xdo("click", "--repeat", 2, "--delay", 90, 1);
}

test("a real double click on the title bar maximises, another restores", async () => {
  assert.equal(await maximized(), false);
  await doubleClickTitleBar();
  await waitFor("the window maximised", maximized, 5000);
  await page.waitFor(".linux-caption-btn[aria-label='Restore'], .win-caption-btn[aria-label='Restore']", 5000);
  if (SHOTS) await app.screenshot(join(SHOTS, "titlebar-maximised.png"));

  await sleep(300); // the window manager settles the new size before the next click lands
  await doubleClickTitleBar();
  await waitFor("the window restored", async () => !(await maximized()), 5000);
  await page.waitFor(".linux-caption-btn[aria-label='Maximize'], .win-caption-btn[aria-label='Maximize']", 5000);
});

test("pressing on the title bar and moving drags the window", async () => {
  await sleep(300);
  const start = position();
  const { x, y } = await dragRegionPoint();
  xdo("mousemove", "--window", win, x, y);
  await sleep(100);
  xdo("mousedown", 1);
  for (let step = 1; step <= 8; step++) {
    xdo("mousemove_relative", "--", 10, 6);
    await sleep(40);
  }
  xdo("mouseup", 1);
  const moved = await waitFor(
    "the window to move",
    () => {
      const now = position();
      return now.x !== start.x || now.y !== start.y ? now : null;
    },
    5000,
  );
  assert.ok(Math.abs(moved.x - start.x) >= 40, `moved from ${JSON.stringify(start)} to ${JSON.stringify(moved)}`);
  assert.equal(await maximized(), false, "a drag does not maximise");
});
