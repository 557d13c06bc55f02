// For component tests under jsdom, which lays nothing out: to the Tab order every element would
// count as hidden. Between beforeAll and afterAll, an attached element that is not display:none
// has a box, as in a browser.
import { afterAll, beforeAll } from "vitest";

export function giveElementsBoxes(): void {
  const layout = Element.prototype.getClientRects;
  beforeAll(() => {
    Element.prototype.getClientRects = function (this: Element) {
      const shown = this.isConnected && getComputedStyle(this).display !== "none";
      return (shown ? [new DOMRect(0, 0, 10, 10)] : []) as unknown as DOMRectList;
    };
  });
  afterAll(() => {
    Element.prototype.getClientRects = layout;
  });
}
